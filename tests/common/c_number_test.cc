/*
 * Pins down the plain decimal notation that ReadPlainNumber accepts and PlainNumber writes, each
 * through a table of cases.
 */
#include "common/c_number.h"

#include <gtest/gtest.h>

namespace mml2yex {
namespace {

// `whole` asks for digits alone, so "2.5" stands in the table twice: read without it, refused with
// it. A point needs digits on both sides.
TEST(PlainNumber, OnlyDigitsAndAPointAreANumber) {
  struct Case {
    const char* text;
    bool whole;
    bool read;
    double value;
  } cases[] = {
      {"44100", true, true, 44100}, {"0", true, true, 0},        {"007", true, true, 7},
      {"2.5", false, true, 2.5},    {"600", false, true, 600},   {"0.125", false, true, 0.125},
      {"2.5", true, false, 0},      {"44100.0", true, false, 0}, {"", true, false, 0},
      {" 8000", true, false, 0},    {"8000 ", true, false, 0},   {"+8000", true, false, 0},
      {"-1", false, false, 0},      {"0x2000", true, false, 0},  {"8e3", true, false, 0},
      {"0x1p1", false, false, 0},   {"inf", false, false, 0},    {"nan", false, false, 0},
      {"2.", false, false, 0},      {".5", false, false, 0},     {"1.2.3", false, false, 0},
      {"1,5", false, false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a call that returns true without storing a number is caught.
    double value = -1;
    EXPECT_EQ(ReadPlainNumber(c.text, c.whole, &value), c.read) << "'" << c.text << "'";
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(PlainNumber, WrittenAsAPersonWritesIt) {
  // 100000000 guards against an exponent, as the %g format would give 1e+08.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},     {600, "600"},   {100000000, "100000000"},
      {0.5, "0.5"}, {2.25, "2.25"}, {86400, "86400"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(PlainNumber(value), text);
}

}  // namespace
}  // namespace mml2yex
