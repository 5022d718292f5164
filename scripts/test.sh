#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a
# short while (FUZZ_SECONDS, default 60), and the playground in a headless
# browser.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== tests"
# The benchmark tools too, so that they keep compiling and the score
# generator's tests (bench_tests) run.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMML2YEX_TESTS=ON -DMML2YEX_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" \
  --output-junit "$PWD/build/ctest-results.xml"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMML2YEX_SANITIZE=ON \
  -DMML2YEX_TESTS=ON -DMML2YEX_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" \
  --output-junit "$PWD/build-asan/ctest-results.xml"

echo "== fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}" | tee build/fuzz-summary.log
fuzzed=$(sed -n 's/^== \([a-z0-9_]*\): .*/\1/p' build/fuzz-summary.log | paste -sd, - | sed 's/,/, /g')
rm -f build/fuzz-summary.log

echo "== playground in the browser"
# It needs emscripten, Chromium, node and npm, which .ci/run installs; on a
# machine without them it is skipped, but never in CI.
missing=""
for tool in emcmake chromium node npm python3; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -n "$missing" ] && [ -z "${CI:-}" ]; then
  browser="browser test skipped: not installed:$missing (Debian: emscripten chromium nodejs npm)"
  echo "$browser"
else
  scripts/web.sh --build
  (cd web && node test/e2e.mjs) | tee build/browser.log
  browser="browser test: $(sed -n 's/^playground: \([0-9]* passed, [0-9]* failed\)$/\1/p' build/browser.log)"
  rm -f build/browser.log
fi

# One line that says what ran and what was skipped, and why.
python3 scripts/verdict.py --suite "tests=build/ctest-results.xml" \
  --suite "tests under the sanitizers=build-asan/ctest-results.xml" \
  --stage "fuzz targets $fuzzed: no finding in ${FUZZ_SECONDS:-60} s each" --stage "$browser"
