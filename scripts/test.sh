#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a
# short while (FUZZ_SECONDS, default 60), the server's protocol tests, the
# playground in a headless browser, and the VS Code extension.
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

echo "== the language server's protocol tests"
# A client made for the protocol (vscode-jsonrpc, locked in
# tests/lsp/package-lock.json) drives build/mml2yex --lsp. It needs node and
# npm, which .ci/run installs; on a machine without them it is skipped, but
# never in CI.
if { ! command -v node >/dev/null || ! command -v npm >/dev/null; } && [ -z "${CI:-}" ]; then
  protocol="protocol tests skipped: node or npm is not installed (Debian: nodejs npm)"
  echo "$protocol"
else
  # npm ci again only when the lock file changed since the last install.
  if ! cmp -s tests/lsp/package-lock.json tests/lsp/node_modules/.installed-lock.json 2>/dev/null; then
    (cd tests/lsp && npm ci --no-audit --no-fund)
    cp tests/lsp/package-lock.json tests/lsp/node_modules/.installed-lock.json
  fi
  MML2YEX="$PWD/build/mml2yex" node --test-reporter=tap tests/lsp/protocol.mjs | tee build/protocol.log
  protocol="protocol tests: $(sed -n 's/^# pass \([0-9]*\)$/\1/p' build/protocol.log) passed"
  rm -f build/protocol.log
fi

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

echo "== the VS Code extension"
# Packaged with its npm packages, then its grammar and the extension itself
# against build/mml2yex; skipped without node and npm, but never in CI.
if { ! command -v node >/dev/null || ! command -v npm >/dev/null; } && [ -z "${CI:-}" ]; then
  vscode="VS Code extension skipped: node and npm not installed (Debian: nodejs npm)"
  echo "$vscode"
else
  scripts/vscode.sh --test | tee build/vscode.log
  vscode="VS Code extension: $(sed -n 's/^editors\/vscode\/mml2yex.vsix: \(.*\)$/packaged (\1)/p' build/vscode.log), its test and its grammar's passed"
  rm -f build/vscode.log
fi

# One line that says what ran and what was skipped, and why.
python3 scripts/verdict.py --suite "tests=build/ctest-results.xml" \
  --suite "tests under the sanitizers=build-asan/ctest-results.xml" \
  --stage "fuzz targets $fuzzed: no finding in ${FUZZ_SECONDS:-60} s each" --stage "$protocol" \
  --stage "$browser" --stage "$vscode"
