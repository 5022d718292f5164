#!/usr/bin/env bash
# The playground: builds the library as WebAssembly (build-wasm/, with
# Debian's emscripten), the page (web/dist/, with the npm packages of
# web/package-lock.json), and serves it on http://127.0.0.1:8000.
#   scripts/web.sh           build, then serve until Ctrl-C
#   scripts/web.sh --build   build only
#   scripts/web.sh --wasm    build the WebAssembly only (the benchmark runs it in node)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$jobs" -gt 6 ]; then jobs=6; fi  # the machine may be shared
port=${PORT:-8000}

for tool in emcmake node npm python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "web.sh: $tool is missing (Debian: apt-get install emscripten nodejs npm python3)" >&2
    exit 1
  fi
done
# Debian's emscripten runs its JavaScript tools with the Debian node
# modules it depends on (node-acorn), which a node from elsewhere does not
# look for by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

echo "== WebAssembly (build-wasm/)"
emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release -DMML2YEX_TESTS=OFF \
  -DMML2YEX_STATIC=OFF >/dev/null
cmake --build build-wasm --target playground -j "$jobs"
if [ "${1:-}" = "--wasm" ]; then exit 0; fi

echo "== the page (web/dist/)"
# npm ci again only when the lock file changed since the last install.
if ! cmp -s web/package-lock.json web/node_modules/.installed-lock.json 2>/dev/null; then
  (cd web && npm ci --no-audit --no-fund)
  cp web/package-lock.json web/node_modules/.installed-lock.json
fi
(cd web && WASM_DIR=../build-wasm node build.mjs)

if [ "${1:-}" = "--build" ]; then exit 0; fi
echo "== serving web/dist/ on http://127.0.0.1:$port (Ctrl-C stops)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory web/dist
