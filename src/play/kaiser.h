// The Kaiser window's Bessel function, for the filters that are sincs under it.
#pragma once

namespace mml2yex::play {

constexpr double kPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function.
inline double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

}  // namespace mml2yex::play
