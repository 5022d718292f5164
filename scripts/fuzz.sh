#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60). Seeds: fuzz/seeds, the examples, and the shared corpus of real
# songs when it is there, as scores and compiled to YEX files, and the YEX
# files of fuzz/yex-seeds. Any finding fails the run; its input is kept in
# build-fuzz/artifacts. The preview's target (play_fuzz) is there when
# libsndfile is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$jobs" -gt 6 ]; then jobs=6; fi  # the machine is shared

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMML2YEX_FUZZ=ON \
  -DMML2YEX_TESTS=OFF -DMML2YEX_BENCH=OFF >/dev/null
targets=(compile_fuzz one_read_fuzz yexdump_fuzz midi2mml_fuzz)
if grep -qw play_fuzz <<<"$(cmake --build build-fuzz --target help)"; then
  targets+=(play_fuzz)
else
  echo "fuzz.sh: libsndfile not found (libsndfile1-dev): play_fuzz is not built" >&2
fi
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" mml2yex >/dev/null

# Scores seed the compiler's targets. Compiled, whatever their names, they
# seed yexdump's, with the YEX files of fuzz/yex-seeds (inputs that once
# took too long); and play_fuzz's, behind its two bytes of settings (the
# default clock, two loops, a fade of 1 s).
score_seeds=(fuzz/seeds examples)
corpus_dir=${MML2YEX_CORPUS_DIR:-../shared/corpus}
if [ -d "$corpus_dir" ]; then
  score_seeds+=("$corpus_dir")
else
  echo "fuzz.sh: no corpus at $corpus_dir: its songs are not among the seeds" \
    "(set MML2YEX_CORPUS_DIR=DIR to read it from elsewhere)" >&2
fi
yex_seeds=build-fuzz/yex-seeds
play_seeds=build-fuzz/play-seeds
rm -rf "$yex_seeds" "$play_seeds" && mkdir -p "$yex_seeds" "$play_seeds"
# mml2yex reads NAME.mml and writes NAME.yex: each score is copied to a
# directory of its own as s.mml, and its YEX file kept under the score's hash.
compile_seed() {  # score yex-directory
  local dir
  dir=$(mktemp -d)
  cp "$1" "$dir/s.mml"
  if ./build-fuzz/mml2yex "$dir/s" >/dev/null 2>&1 && [ -f "$dir/s.yex" ]; then
    mv "$dir/s.yex" "$2/$(sha1sum <"$1" | cut -c1-40).yex"
  fi
  rm -rf "$dir"
}
export -f compile_seed
find "${score_seeds[@]}" -maxdepth 1 -type f -print0 |
  xargs -0 -P "$jobs" -I{} bash -c 'compile_seed "$1" "$2"' _ {} "$yex_seeds"
cp fuzz/yex-seeds/*.yex "$yex_seeds/"
for yex in "$yex_seeds"/*.yex; do
  { printf '\x88\x41'; cat "$yex"; } >"$play_seeds/$(basename "$yex")"
done
# The MIDI files of fuzz/midi-seeds seed midi2mml's, behind the byte that
# chooses the grid (none).
midi_seeds=build-fuzz/midi-seeds
rm -rf "$midi_seeds" && mkdir -p "$midi_seeds"
for mid in fuzz/midi-seeds/*.mid; do
  { printf '\x00'; cat "$mid"; } >"$midi_seeds/$(basename "$mid")"
done
echo "fuzz.sh: $(find "${score_seeds[@]}" -maxdepth 1 -type f | wc -l) score seeds," \
  "$(find "$yex_seeds" -type f | wc -l) YEX seeds"

mkdir -p build-fuzz/artifacts
status=0
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  case "$target" in
    yexdump_fuzz) seeds=("$yex_seeds") ;;
    play_fuzz) seeds=("$play_seeds") ;;
    midi2mml_fuzz) seeds=("$midi_seeds") ;;
    *) seeds=("${score_seeds[@]}") ;;
  esac
  echo "== $target: $seconds s"
  if ! ./build-fuzz/"$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$target"- \
      "$corpus" "${seeds[@]}" 2>build-fuzz/"$target".log; then
    status=1
    tail -n 40 build-fuzz/"$target".log
  fi
  grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/"$target".log || true
done
exit $status
