#!/usr/bin/env bash
# Builds the commands, compiles the bundled example score, shows what the
# YEX file holds, then renders it to examples/song.wav to be heard.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(mml2yex yexdump)
if grep -q '^MML2YEX_PLAY:INTERNAL=ON' build/CMakeCache.txt; then targets+=(yexplay); fi
cmake --build build -j "$jobs" --target "${targets[@]}" >/dev/null

./build/mml2yex examples/song
echo "examples/song.mml -> examples/song.yex ($(wc -c <examples/song.yex) bytes)"
./build/yexdump --check examples/song.yex
echo
./build/yexdump examples/song.yex
echo
./build/yexdump --summary examples/song.yex
echo
if [ -x build/yexplay ] && [[ " ${targets[*]} " == *" yexplay "* ]]; then
  ./build/yexplay examples/song.yex
else
  echo "yexplay was not built (it needs pkg-config and libsndfile1-dev): no examples/song.wav"
fi
