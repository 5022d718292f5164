#include "play/voices.h"

namespace mml2yex::play {
namespace {

constexpr Operator kOff = {1, 0, {0.01, 1, 0, 0.01}};

// Ratios, levels and envelopes chosen by ear; the gains keep each voice's
// loudest sum of carriers at 1 or below.
constexpr Voice kBank[kVoiceCount] = {
    {"sine",  // one carrier alone: the clean tone of voice 0
     false,
     Algorithm::kAllSound,
     0,
     {{{1, 1, {0.004, 1.2, 0.8, 0.08}}, kOff, kOff, kOff}},
     1.0},
    {"electric piano",
     false,
     Algorithm::kTwoPairs,
     0,
     {{{1, 0.7, {0.002, 2.0, 0.3, 0.25}},
       {1, 1.2, {0.001, 0.6, 0.2, 0.2}},
       {1, 0.3, {0.002, 1.0, 0.2, 0.2}},
       {14, 0.6, {0.001, 0.15, 0, 0.1}}}},
     1.0},
    {"brass",
     false,
     Algorithm::kChain,
     0.3,
     {{{1, 1, {0.04, 0.4, 0.8, 0.12}},
       {1, 1.5, {0.06, 0.3, 0.7, 0.12}},
       {1, 0.8, {0.05, 0.5, 0.8, 0.12}},
       {1, 0.6, {0.05, 0.5, 0.8, 0.12}}}},
     1.0},
    {"square",
     true,
     Algorithm::kAllSound,
     0,
     {{{1, 1, {0.003, 0.5, 0.7, 0.05}}, kOff, kOff, kOff}},
     0.6},
    {"bass",
     false,
     Algorithm::kThreeToOne,
     0,
     {{{1, 1, {0.002, 0.8, 0.6, 0.08}},
       {1, 1.5, {0.001, 0.25, 0.3, 0.08}},
       {2, 0.5, {0.001, 0.3, 0.2, 0.08}},
       {0.5, 0.3, {0.001, 0.5, 0.4, 0.08}}}},
     1.0},
    {"organ",
     false,
     Algorithm::kAllSound,
     0,
     {{{1, 0.5, {0.004, 1, 1, 0.06}},
       {2, 0.3, {0.004, 1, 1, 0.06}},
       {3, 0.2, {0.004, 1, 1, 0.06}},
       {4, 0.15, {0.004, 1, 1, 0.06}}}},
     0.85},
    {"bell",
     false,
     Algorithm::kTwoPairs,
     0,
     {{{1, 0.7, {0.001, 3.0, 0, 0.6}},
       {3.5, 2.0, {0.001, 1.5, 0, 0.6}},
       {2, 0.3, {0.001, 1.0, 0, 0.5}},
       {7.1, 0.5, {0.001, 0.8, 0, 0.5}}}},
     1.0},
    {"strings",
     false,
     Algorithm::kThreeToOne,
     0,
     {{{1, 1, {0.12, 1.0, 0.9, 0.3}},
       {1, 0.6, {0.15, 1.0, 0.8, 0.3}},
       {2, 0.2, {0.2, 1.0, 0.8, 0.3}},
       {1.003, 0.3, {0.15, 1.0, 0.9, 0.3}}}},
     1.0},
};

}  // namespace

const Voice& VoiceOf(int timbre) {
  const int n = timbre % kVoiceCount;
  return kBank[n < 0 ? n + kVoiceCount : n];
}

}  // namespace mml2yex::play
