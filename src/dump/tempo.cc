/*
 * Steps up through the Timer B values, whose tempo rises with the value, until the next would pass
 * the requested tempo, then prints that pair.
 */
#include "dump/tempo.h"

#include <cstdio>

#include "common/c_number.h"
#include "output/timer_b.h"

namespace mml2yex {

std::string TimerBForTempo(double bpm) {
  const auto tempo = [](int nb) { return BeatsPerMinute(nb, kDefaultClockHz); };
  // The last value at or below the tempo, and the first above it.
  int below = -1;
  while (below < 255 && tempo(below + 1) <= bpm) ++below;
  const int nearest = NearestTimerB(bpm, kDefaultClockHz);
  std::string out = "Timer B      bpm\n";
  for (int nb = below; nb <= below + 1; ++nb) {
    // Below the slowest tempo `below` stays -1, and from the fastest up it is 255, so one row is
    // printed.
    if (nb < 0 || nb > 255) continue;
    char row[64];
    std::snprintf(row, sizeof row, "%7d  %7.2f", nb, tempo(nb));
    out += row;
    if (nb == nearest) {
      out += "  <- the nearest to " + PlainNumber(bpm) + " bpm: t" + std::to_string(nb) + ", or " +
             std::to_string(nb) + " on line 2";
    }
    out += "\n";
  }
  return out;
}

}  // namespace mml2yex
