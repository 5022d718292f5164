#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60). Seeds: fuzz/seeds, the examples, and the shared corpus of real
# songs when it is there. Any finding fails the run; its input is kept in
# build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMML2YEX_FUZZ=ON \
  -DMML2YEX_TESTS=OFF -DMML2YEX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target compile_fuzz yexdump_fuzz mml2yex >/dev/null

# Scores seed the compiler's target; their YEX files seed yexdump's.
score_seeds=(fuzz/seeds examples)
[ -d ../shared/corpus ] && score_seeds+=(../shared/corpus)
yex_seeds=build-fuzz/yex-seeds
rm -rf "$yex_seeds" && mkdir -p "$yex_seeds"
for score in fuzz/seeds/*.mml examples/*.mml; do
  cp "$score" "$yex_seeds/$(basename "$score")"
  ./build-fuzz/mml2yex "$yex_seeds/$(basename "$score")" >/dev/null 2>&1 || true
  rm "$yex_seeds/$(basename "$score")"
done

mkdir -p build-fuzz/artifacts
status=0
for target in compile_fuzz yexdump_fuzz; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  if [ "$target" = yexdump_fuzz ]; then seeds=("$yex_seeds"); else seeds=("${score_seeds[@]}"); fi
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
