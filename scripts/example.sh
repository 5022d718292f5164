#!/usr/bin/env bash
# Builds mml2yex and yexdump, compiles the bundled example score, then shows
# what the YEX file holds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target mml2yex yexdump >/dev/null

./build/mml2yex examples/song
echo "examples/song.mml -> examples/song.yex ($(wc -c <examples/song.yex) bytes)"
./build/yexdump --check examples/song.yex
echo
./build/yexdump examples/song.yex
echo
./build/yexdump --summary examples/song.yex
