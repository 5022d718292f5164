#!/usr/bin/env bash
# The speed-and-memory benchmark of mml2yex.
#
#   bench/run.sh [--runs N] [--seed S] [--micro]
#
# Builds the Release compiler and the benchmark tools in build-bench/,
# generates the scores from the seed into a temporary directory, and times
# each compile side by side with the floor it is held to: `wc -l` of the same
# file (the bytes read once) for the big scores, and for the songs a durable
# write of the same number of bytes as their YEX file (bench_durable: a
# temporary file flushed to the disk, renamed into place, the directory
# flushed), with `cat` of the score beside it for information. Each
# measurement runs N rounds (default 9) after a warm-up round, the commands
# taking turns; a command of a few milliseconds runs three times a round. The
# table shows medians and their ratio. The memory figure is the compiler's
# peak resident set on a 100 MiB score over that on a 1 KiB one. When
# libsndfile is installed, a second table holds the preview's rows: yexplay's
# render speed on a ten-part song (seconds of audio per second of rendering),
# its peak resident set rendering an hour of it, and how soon yexplay --play
# is heard (bench/play_start.py, through ALSA's file plugin). When emscripten
# and node are installed, a third
# holds the playground's row: the page's step on a keystroke (the compile,
# then the drawing of the roll) in node, on the WebAssembly module the page
# loads (build-wasm/, built by scripts/web.sh --wasm), on a score of 64 KiB.
# When nlohmann-json is installed, a fourth holds the editor's rows: a
# scripted session against mml2yex --lsp on the same score (bench_lsp): the
# diagnostics after a change, a hover and the inlay hints, and the server's
# CPU time and wake-ups while nothing comes in.
# With python3, a row for midi2mml: the import of a MIDI file of 10 MB, its
# time and its peak resident set over that of a file of 1 MB.
# --micro also runs the in-process micro-benchmark (build-bench/compile_bench,
# needs libbenchmark-dev).
#
# Exit status: 0 when every target holds, 1 when one is missed or a score
# did not compile.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=9
seed=1
micro=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --micro) micro=1; shift ;;
    *) echo "usage: bench/run.sh [--runs N] [--seed S] [--micro]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$jobs" -gt 4 ]; then jobs=4; fi  # the machine is shared
export LC_ALL=C

echo "Building the Release compiler and the benchmark tools in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMML2YEX_TESTS=OFF \
  -DMML2YEX_BENCH=ON >/dev/null
targets=(mml2yex yexdump midi2mml bench_gen bench_time bench_durable)
if [ "$micro" -eq 1 ]; then targets+=(compile_bench); fi
# yexplay is there only when libsndfile is.
play=0
if grep -qw yexplay <<<"$(cmake --build "$build" --target help)"; then
  play=1
  targets+=(yexplay)
else
  echo "libsndfile not found (libsndfile1-dev): no yexplay, so no preview rows"
fi
# mml2yex --lsp and its session are there only when nlohmann-json is.
lsp=0
if grep -qw bench_lsp <<<"$(cmake --build "$build" --target help)"; then
  lsp=1
  targets+=(bench_lsp)
else
  echo "nlohmann-json not found (nlohmann-json3-dev): no mml2yex --lsp, so no editor rows"
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
mml2yex=$build/mml2yex
yexplay=$build/yexplay

work=$(mktemp -d "${TMPDIR:-/tmp}/mml2yex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- The scores -------------------------------------------------------------

gen() {  # shape size seed name
  "$build/bench_gen" "$1" "$2" "$3" "$work/$4.mml"
}
echo "Generating the scores (seed $seed) in $work"
gen sparse 20M "$seed" sparse
gen notes-scattered 10M "$seed" notes-scattered
gen short-lines 20M "$seed" short-lines
gen dense 20M "$seed" dense
gen dense-shuffled 20M "$seed" dense-shuffled
gen comments 20M "$seed" comments
gen song-too-big 10M "$seed" refused
gen song 3K "$seed" song-a
gen song 6K "$((seed + 1))" song-b
cp "$root/examples/song.mml" "$work/example.mml"
gen sparse 1K "$seed" memory-1k
gen sparse 100M "$seed" memory-100m
gen playground 64K "$seed" playground
names=(sparse notes-scattered short-lines dense dense-shuffled comments example song-a song-b
  memory-1k memory-100m playground)

# The preview's song: ten parts that all play all the time, each in a voice
# of its own (@0 to @7, then @0 and @1 again), eighth notes up and down an
# octave. "ten" plays it 60 times, 186 s; "hour" puts it after an 'L', so that
# 20 times round is past an hour, and --max-time cuts it there.
ten_parts() {  # what-comes-before-the-loop
  local p i
  echo "Ten parts"
  echo 200
  echo "t200"
  for p in A B C D E F G H I J; do
    i=$(($(printf '%d' "'$p") - 65))
    echo "$p @$((i % 8)) v12 p3 o$((2 + i % 5)) l8 $1[ c d e f g a b > c < b a g f e d c r ]60"
  done
}
if [ "$play" -eq 1 ]; then
  ten_parts "" >"$work/ten.mml"
  ten_parts "L " >"$work/hour.mml"
  names+=(ten hour)
fi

# The plan's worst files: a few KB of YEX file (most near the 65536 bytes a
# file may hold) whose songs last an hour or more, made of the loops that
# would take longest to walk. yexdump --summary plans each.
plan_nested() {  # the 329-byte song that took 18.7 s, grown to the most a file holds
  echo "Ten parts of loops nested four deep, 255 times each, after a tempo change"
  echo 200
  echo t254
  echo "[[[["
  local i j line
  for i in 1 2 3 4; do
    line=""
    for j in $(seq 1 160); do line+="v1v2p1p2c%1"; done
    echo "$line"
  done
  echo "]255]255]255]255"
}
plan_deep() {
  echo "Loops nested 255 deep in every part, each level with its events and its count"
  echo 200
  local p l tempo
  for p in A B C D E F G H I J; do
    for l in $(seq 1 255); do
      tempo=""
      if [ "$p" = A ] && [ $((l % 7)) = 0 ]; then tempo="t$((200 + l % 56))"; fi
      echo "$p [ v$((l % 16)) c%$((l % 3 + 1)) p$((l % 4)) @$((l % 8)) r%1 $tempo"
    done
    for l in $(seq 1 255); do echo "$p r%$((l % 5)) v$((l % 16)) ]$((l * 7 % 254 + 2))"; done
  done
}
plan_tempo_loops() {  # "in step": each part's loops go round together with the others'
  echo "Every part changing the tempo twice a round, in loops that go round in step"
  echo 200
  local p g n=0
  for p in A B C D E F G H I J; do
    n=$((n + 1))
    for g in $(seq 1 320); do
      echo "$p [[[ t$((200 + (g + n) % 56)) c%$((g % 2 + 1)) t254 r%$((g % 3 + 1)) ]$((g % 250 + 5))]3]2"
    done
  done
}
plan_endless() {
  echo "Endless loops of different lengths and many events, the tempo changing in one"
  echo 200
  local p i n=0 tempo
  for p in A B C D E F G H I J; do
    n=$((n + 1))
    echo "$p c%$n $([ $((n % 2)) = 0 ] && echo L) ["
    for i in $(seq 1 420); do
      tempo=""
      if [ "$p" = C ]; then tempo="t$((200 + i % 50))"; fi
      echo "$p v$((i % 16)) c%$(((i + n) % 4 + 1)) [ r%$n $tempo ]$((i % 200 + 2))"
    done
    echo "$p [[ c%1 ]255]255 ]$([ $((n % 2)) = 0 ] && echo 1 || echo 0)"
  done
}
# Parts that change the tempo against each other, every tick or two, in
# loops that never go round together: the song's time is summed 't' by 't'.
plan_against() {
  echo "Ten parts changing the tempo against each other, in rounds of 3 to 21 ticks"
  echo 200
  local p i=0
  for p in A B C D E F G H I J; do
    i=$((i + 1))
    echo "$p [[[ t$((200 + i)) c%$i t254 r%$((i + 1)) ]255]255]255"
  done
}
plan_against_loops() {
  echo "Every part changing the tempo twice a round, in loops out of step"
  echo 200
  local p g n=0
  for p in A B C D E F G H I J; do
    n=$((n + 1))
    for g in $(seq 1 320); do
      echo "$p [[[ t$((200 + (g + n) % 56)) c%$((g % 2 + 1)) t254 r%$(((g + n) % 3 + 1)) ]$((g % 250 + 5))]3]2"
    done
  done
}
plan_names=(nested deep tempo_loops endless)
against_names=(against against_loops)
for name in "${plan_names[@]}" "${against_names[@]}"; do
  "plan_$name" >"$work/plan-$name.mml"
  names+=("plan-$name")
done

# Every score must compile, silently, into a YEX file within the format's limit.
for name in "${names[@]}"; do
  if ! said=$("$mml2yex" "$work/$name" 2>&1) || [ -n "$said" ]; then
    echo "error: $name.mml did not compile silently:" >&2
    printf '%s\n' "$said" | head -5 >&2
    exit 1
  fi
  yex_size=$(wc -c <"$work/$name.yex")
  if [ "$yex_size" -gt 65536 ]; then
    echo "error: $name.yex is $yex_size bytes, over 65536" >&2
    exit 1
  fi
done
# The song too big for its file is refused, as the passes refuse it: status
# 1, the one message, and no YEX file.
status=0
said=$("$mml2yex" "$work/refused" 2>&1) || status=$?
refusal="^$work/refused.mml: error: the YEX file would be [0-9]* bytes long, over the 65536 bytes"
refusal+=" its header can address (part [A-J] passes the limit)\$"
if [ "$status" -ne 1 ] || ! grep -q "$refusal" <<<"$said" || [ "$(wc -l <<<"$said")" -ne 1 ] ||
  [ -e "$work/refused.yex" ]; then
  echo "error: refused.mml was not refused for its size alone (status $status):" >&2
  printf '%s\n' "$said" | head -5 >&2
  exit 1
fi
printf '%-20s %12s %10s\n' score bytes 'YEX bytes'
for name in "${names[@]}"; do
  printf '%-20s %12s %10s\n' "$name.mml" "$(wc -c <"$work/$name.mml")" \
    "$(wc -c <"$work/$name.yex")"
done
printf '%-20s %12s %10s\n' refused.mml "$(wc -c <"$work/refused.mml")" \
  "$(sed -n 's/.* would be \([0-9]*\) bytes long.*/\1/p' <<<"$said")"
echo

# --- The measurements -------------------------------------------------------

# Runs bench_time on commands separated by "::" and sets `compiled`, `floor`
# and `third` to its figures for the first, the second and the third; stops
# on a failed run.
pair() {  # what command... :: command... [:: command...]
  local what=$1 result
  shift
  result=$("$build/bench_time" "$runs" "$@")
  compiled=$(sed -n 1p <<<"$result")
  floor=$(sed -n 2p <<<"$result")
  third=$(sed -n 3p <<<"$result")
  if awk '{ if ($8 != 0) bad = 1 } END { exit !bad }' <<<"$result"; then
    echo "error: a run of the $what measurement failed" >&2
    exit 1
  fi
}
# The compile of score `name` against a floor command on the same file. The
# floor is cheap, and noisy for it: it runs three times a round.
measure() {  # name floor-command...
  local name=$1
  shift
  pair "$name" "$mml2yex" "$work/$name" :: -x3 "$@" "$work/$name.mml"
}

rows=()
missed=0
# A table row from the figures of bench_time: name, the two lines, the value
# column (1: median time, 6: median peak RSS), the target ("" for none).
row() {
  local result
  result=$(awk -v name="$1" -v a="$2" -v b="$3" -v col="$4" -v target="$5" '
    function fmt_time(ns) { ms = ns / 1e6; return sprintf(ms < 10 ? "%.3f ms" : "%.1f ms", ms) }
    function spread(f) { return f[1] > 0 ? sprintf("%.0f%%", 100 * (f[3] - f[2]) / f[1]) : "-" }
    BEGIN {
      split(a, x, " "); split(b, y, " ")
      ratio = x[col] / y[col]
      if (col == 1) { va = fmt_time(x[1]); vb = fmt_time(y[1]); noise = spread(x) " / " spread(y) }
      else { va = x[col] " KiB"; vb = y[col] " KiB"; noise = "-" }
      if (target == "") { t = "-"; verdict = "info" }
      else { t = "<= " target; verdict = ratio <= target + 0 ? "PASS" : "MISS" }
      printf "%-26s %12s %12s %8.2f %8s %6s   %s\n", name, va, vb, ratio, t, verdict, noise
    }')
  rows+=("$result")
  case "$result" in *MISS*) missed=$((missed + 1)) ;; esac
}

echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r)"
echo "Timing ($runs rounds after a warm-up, medians; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
measure sparse wc -l
row "sparse / wc -l" "$compiled" "$floor" 1 3
measure notes-scattered wc -l
row "notes scattered / wc -l" "$compiled" "$floor" 1 3
measure short-lines wc -l
row "short lines / wc -l" "$compiled" "$floor" 1 3
measure dense wc -l
row "dense / wc -l" "$compiled" "$floor" 1 3
measure dense-shuffled wc -l
row "dense, shuffled / wc -l" "$compiled" "$floor" 1 4
measure comments wc -l
row "comments only / wc -l" "$compiled" "$floor" 1 1.5
# The refusal is the compile's status 1, as checked above.
pair refused -s1 "$mml2yex" "$work/refused" :: -x3 wc -l "$work/refused.mml"
row "refused / wc -l" "$compiled" "$floor" 1 3
# A song against a durable write of its YEX file's bytes, and `cat` of it:
# the three take turns, each three times a round.
for name in example song-a song-b; do
  pair "$name" -x3 "$mml2yex" "$work/$name" :: \
    -x3 "$build/bench_durable" "$(wc -c <"$work/$name.yex")" "$work/durable-$name.yex" :: \
    -x3 cat "$work/$name.mml"
  row "song $name / durable write" "$compiled" "$floor" 1 1.2
  row "song $name / cat" "$compiled" "$third" 1 ""
done
# Start-up alone, for reading the song rows: the command that does nothing
# but print its version, against the same floor.
pair start-up -x3 "$mml2yex" --version :: -x3 cat "$work/example.mml"
row "start-up (--version) / cat" "$compiled" "$floor" 1 ""
# Memory: the two compiles take turns; the ratio is of their peak resident sets.
pair memory "$mml2yex" "$work/memory-100m" :: "$mml2yex" "$work/memory-1k"
row "memory 100 MiB / 1 KiB" "$compiled" "$floor" 6 1.2

# The plan: yexdump --summary of each worst file; the row gives the slowest.
plan_rows=()
plan_times() {  # names...
  local name details="" slowest=0 ns
  for name in "$@"; do
    timed "plan of $name" "$runs" -x3 "$build/yexdump" --summary "$work/plan-$name.yex"
    ns=$(awk '{ print $1 }' <<<"$result")
    details+="$name $(awk -v ns="$ns" 'BEGIN { printf "%.1f", ns / 1e6 }') ms, "
    if [ "$ns" -gt "$slowest" ]; then slowest=$ns; fi
  done
  plan_slowest=$slowest
  plan_details=${details%, }
}

# The preview: yexplay's own figures against their targets.
preview=()
preview_row() {  # name value target verdict detail
  preview+=("$(printf '%-26s %20s %14s %6s   %s' "$@")")
  if [ "$4" = MISS ]; then missed=$((missed + 1)); fi
}
# Runs yexplay once, for its report, and gives the seconds of the file
# written: the song's and its tail's.
audio_seconds() {  # yexplay-arguments...
  local report seconds
  report=$("$yexplay" "$@" 2>/dev/null)
  seconds=$(sed -n 's/^.*: \([0-9.]*\) s\( and a \([0-9.]*\) s tail\)\{0,1\}, parts ABCDEFGHIJ, .*$/\1 \3/p' \
    <<<"$report" | awk 'NF { print $1 + $2 }')
  if [ -z "$seconds" ]; then
    echo "error: yexplay $* did not render the ten parts: $report" >&2
    exit 1
  fi
  echo "$seconds"
}
timed() {  # what bench_time-arguments...
  local what=$1
  shift
  result=$("$build/bench_time" "$@")
  if awk '{ if ($8 != 0) bad = 1 } END { exit !bad }' <<<"$result"; then
    echo "error: a run of the $what measurement failed" >&2
    exit 1
  fi
}
if [ "$play" -eq 1 ]; then
  # Render speed: the ten-part song into a WAV file, as a user renders it.
  wav=$work/ten.wav
  seconds=$(audio_seconds "$work/ten.yex" -o "$wav")
  timed "render speed" "$runs" "$yexplay" "$work/ten.yex" -o "$wav"
  rm -f "$wav"
  IFS=$'\t' read -r value target verdict detail < <(awk -v s="$seconds" '{
      speed = s / ($1 / 1e9)
      printf "%.1fx real time\t>= 200\t%s\t%.2f s of audio in %.3f s, IQR/median %.0f%%\n",
        speed, (speed >= 200 ? "PASS" : "MISS"), s, $1 / 1e9, 100 * ($3 - $2) / $1
    }' <<<"$result")
  preview_row "render speed, ten parts" "$value" "$target" "$verdict" "$detail"
  # Memory: an hour of the same song, its peak resident set; once, after the
  # warm-up, as it takes a while. The WAV file is 635 MB at 44100 Hz: on a
  # disk without that much room, 8000 Hz instead.
  rate=44100
  name="one-hour render memory"
  if [ "$(df -Pk "$work" | awk 'NR == 2 { print $4 }')" -lt $((1536 * 1024)) ]; then
    rate=8000
    name="one-hour render memory (8 kHz)"
  fi
  wav=$work/hour.wav
  timed "$name" 1 "$yexplay" --rate "$rate" --loops 20 --max-time 3600 "$work/hour.yex" -o "$wav"
  # The file must hold the hour, at two channels of two bytes a frame, and
  # no more than its header besides.
  bytes=$(wc -c <"$wav")
  rm -f "$wav"
  if [ "$bytes" -lt $((3600 * rate * 4)) ] || [ "$bytes" -gt $((3600 * rate * 4 + 65536)) ]; then
    echo "error: the one-hour render wrote $bytes bytes, not an hour" >&2
    exit 1
  fi
  IFS=$'\t' read -r value target verdict detail < <(awk -v rate="$rate" -v bytes="$bytes" '{
      printf "%d KiB\t< 20480 KiB\t%s\t%.1f s of audio, %d bytes of WAV\n",
        $7, ($7 < 20480 ? "PASS" : "MISS"), bytes / (4 * rate), bytes
    }' <<<"$result")
  preview_row "$name" "$value" "$target" "$verdict" "$detail"
fi

# Play: how soon yexplay --play is heard, from its start to the first sound
# that reaches the device, through ALSA's file plugin into a FIFO.
if [ "$play" -eq 1 ] && command -v python3 >/dev/null; then
  IFS=$'\t' read -r median low high < <(python3 "$root/bench/play_start.py" "$yexplay" \
    "$work/ten.yex" "$runs")
  IFS=$'\t' read -r value target verdict detail < <(awk -v m="$median" -v l="$low" -v h="$high" \
    'BEGIN { printf "%.1f ms\t< 100 ms\t%s\tthe ten-part song; %.1f to %.1f ms\n",
      m, (m < 100 ? "PASS" : "MISS"), l, h }')
  preview_row "--play, first sound" "$value" "$target" "$verdict" "$detail"
fi

# The import: midi2mml on a MIDI file of 10 MB (bench/midi_gen.py), its
# time and peak resident set, and the set of one of 1 MB beside it. Its
# memory is flat when the 10 MB file's peak is within 1.2 times the 1 MB
# file's, as the compiler's is on its scores: the row holds only when both
# targets do.
imports=()
if command -v python3 >/dev/null; then
  python3 "$root/bench/midi_gen.py" 10 "$work/big.mid"
  python3 "$root/bench/midi_gen.py" 1 "$work/small.mid"
  timed "import of 10 MB" "$runs" "$build/midi2mml" "$work/big.mid" -o "$work/big.mml"
  big=$result
  timed "import of 1 MB" "$runs" "$build/midi2mml" "$work/small.mid" -o "$work/small.mml"
  IFS=$'\t' read -r value target verdict detail < <(awk -v small="$(awk '{ print $7 }' <<<"$result")" \
    -v bytes="$(wc -c <"$work/big.mid")" '{
      ratio = $7 / small
      printf "%.3f s, %.2fx\t< 1 s, <= 1.2x\t%s\t%d bytes, peak %d KiB over %d KiB for 1 MB, IQR/median %.0f%%\n",
        $1 / 1e9, ratio, ($1 < 1e9 && ratio <= 1.2 ? "PASS" : "MISS"), bytes, $7, small,
        100 * ($3 - $2) / $1
    }' <<<"$big")
  imports+=("$(printf '%-26s %20s %14s %6s   %s' "import, 10 MB MIDI" "$value" "$target" "$verdict" "$detail")")
  if [ "$verdict" = MISS ]; then missed=$((missed + 1)); fi
else
  echo "python3 not found: no import row"
fi

plan_times "${plan_names[@]}"
IFS=$'\t' read -r value verdict < <(awk -v ns="$plan_slowest" 'BEGIN {
    printf "%.1f ms\t%s\n", ns / 1e6, (ns < 50e6 ? "PASS" : "MISS") }')
plan_rows+=("$(printf '%-26s %12s %10s %6s   %s' "summary, worst files" "$value" "< 50 ms" \
  "$verdict" "$plan_details")")
if [ "$verdict" = MISS ]; then missed=$((missed + 1)); fi
plan_times "${against_names[@]}"
plan_rows+=("$(printf '%-26s %12s %10s %6s   %s' "summary, tempo against" \
  "$(awk -v ns="$plan_slowest" 'BEGIN { printf "%.1f ms", ns / 1e6 }')" "-" info \
  "$plan_details")")

# The playground: the page's step on a keystroke in node, on the module the
# page loads.
page=()
if command -v emcmake >/dev/null && command -v node >/dev/null; then
  echo "Building the playground's WebAssembly in build-wasm/"
  if ! "$root/scripts/web.sh" --wasm >"$work/wasm.log" 2>&1; then
    echo "error: the WebAssembly did not build:" >&2
    tail -5 "$work/wasm.log" >&2
    exit 1
  fi
  IFS=$'\t' read -r compile draw step first < <(node "$root/bench/playground_step.mjs" \
    "$root/build-wasm" "$work/playground.mml" "$runs")
  IFS=$'\t' read -r value target verdict detail < <(awk -v c="$compile" -v d="$draw" -v s="$step" \
    -v f="$first" 'BEGIN {
      printf "%.1f ms\t<= 20 ms\t%s\tthe compile %.1f ms, the roll %.1f ms; a whole roll %.0f ms\n",
        s, (s <= 20 ? "PASS" : "MISS"), c, d, f
    }')
  page+=("$(printf '%-26s %20s %14s %6s   %s' "keystroke, 64 KiB (node)" "$value" "$target" "$verdict" "$detail")")
  if [ "$verdict" = MISS ]; then missed=$((missed + 1)); fi
else
  echo "emscripten or node not found: no playground row"
fi

# The editor: a scripted session against mml2yex --lsp on the 64 KiB score,
# a note typed and taken away again round after round.
editor=()
editor_row() {  # name value target verdict detail
  editor+=("$(printf '%-30s %16s %18s %6s   %s' "$@")")
  if [ "$4" = MISS ]; then missed=$((missed + 1)); fi
}
if [ "$lsp" -eq 1 ]; then
  IFS=$'\t' read -r diag slowest hover inlay at_once cpu wakeups idle < <("$build/bench_lsp" \
    "$mml2yex" "$work/playground.mml" $((runs * 5)) 3)
  verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "PASS" : "MISS") }'; }
  editor_row "diagnostics after a change" "$diag ms" "<= 20 ms" "$(verdict "$diag" 20)" \
    "median of $((runs * 5)) changes; the slowest $slowest ms"
  editor_row "hover" "$hover ms" "<= 5 ms" "$(verdict "$hover" 5)" \
    "a keystroke's pause after the change"
  editor_row "inlay hints, 61 lines" "$inlay ms" "<= 5 ms" "$(verdict "$inlay" 5)" \
    "a keystroke's pause after the change"
  editor_row "hover at once after a change" "$at_once ms" "-" info \
    "from the change: the diagnostics, the song's times, the hover"
  idle_verdict=MISS
  if [ "$cpu" = 0 ] && [ "$wakeups" = 0 ]; then idle_verdict=PASS; fi
  editor_row "idle, ${idle} s" "$cpu ms CPU" "0 ms, 0 wake-ups" "$idle_verdict" \
    "$wakeups wake-ups (context switches of the server)"
fi

echo
printf '%-26s %12s %12s %8s %8s %6s   %s\n' measurement compiler floor ratio target result \
  'IQR/median (compiler / floor)'
printf '%s\n' "${rows[@]}"
echo
printf '%-26s %12s %10s %6s   %s\n' 'plan (yexdump)' 'slowest' target result \
  'median of each (YEX files of up to 64 KiB, songs of an hour)'
printf '%s\n' "${plan_rows[@]}"
if [ "${#preview[@]}" -gt 0 ]; then
  echo
  printf '%-26s %20s %14s %6s   %s\n' 'preview (yexplay)' value target result detail
  printf '%s\n' "${preview[@]}"
fi
if [ "${#imports[@]}" -gt 0 ]; then
  echo
  printf '%-26s %20s %14s %6s   %s\n' 'import (midi2mml)' value target result detail
  printf '%s\n' "${imports[@]}"
fi
if [ "${#page[@]}" -gt 0 ]; then
  echo
  printf '%-26s %20s %14s %6s   %s\n' 'playground (WebAssembly)' value target result detail
  printf '%s\n' "${page[@]}"
fi
if [ "${#editor[@]}" -gt 0 ]; then
  echo
  printf '%-30s %16s %18s %6s   %s\n' 'editor (mml2yex --lsp, 64 KiB)' value target result detail
  printf '%s\n' "${editor[@]}"
fi
echo
echo "Load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$missed" -eq 0 ]; then
  echo "All targets hold."
else
  echo "$missed target(s) missed."
fi

if [ "$micro" -eq 1 ]; then
  echo
  echo "In-process compile of the scores held in memory (bytes/s are score bytes):"
  "$build/compile_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi

[ "$missed" -eq 0 ]
