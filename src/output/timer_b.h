// How long a tick lasts: one tick per overflow of the sound chip's Timer B,
// which counts from the value NB up to 256 at the chip's clock over 1152.
// The header's Timer B byte and every 't' record set NB.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "output/event_codes.h"

namespace mml2yex {

constexpr double kDefaultClockHz = 3993600.0;
constexpr int kTimerBPrescale = 1152;  // clock cycles per Timer B count
constexpr int kTicksPerQuarter = kTicksPerWholeNote / 4;

// Seconds per tick for the Timer B value `nb` (0 to 255).
inline double TickSeconds(int nb, double clock_hz) {
  return (256 - nb) * static_cast<double>(kTimerBPrescale) / clock_hz;
}

// Beats per minute at a quarter note of 24 ticks.
inline double BeatsPerMinute(int nb, double clock_hz) {
  return 60.0 / (kTicksPerQuarter * TickSeconds(nb, clock_hz));
}

// The Timer B value whose tempo comes nearest `bpm`; of two as near, the
// lower.
inline int NearestTimerB(double bpm, double clock_hz) {
  int best = 0;
  for (int nb = 1; nb < 256; ++nb) {
    if (std::fabs(BeatsPerMinute(nb, clock_hz) - bpm) <
        std::fabs(BeatsPerMinute(best, clock_hz) - bpm)) {
      best = nb;
    }
  }
  return best;
}

// A tempo in beats per minute with two decimals, as the summary and the
// messages give it: "120.37".
inline std::string BpmText(double bpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", bpm);
  return text;
}

}  // namespace mml2yex
