// Tempo in beats per minute, and the Timer B values that give it: a 't' and
// line 2 of a score are Timer B values, not tempi.
#pragma once

#include <string>

namespace mml2yex {

// The tempi that yexdump --bpm takes.
constexpr double kMinBpm = 1;
constexpr double kMaxBpm = 10000;

// The Timer B values whose tempi lie on either side of `bpm`, with their
// tempi, and the nearest of them marked: what yexdump --bpm prints.
std::string TimerBForTempo(double bpm);

}  // namespace mml2yex
