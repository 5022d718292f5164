// What the documents say in figures is what the tools compute: the tempo
// tables of the README, the dialect page and the manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "output/timer_b.h"
#include "test_support.h"

namespace mml2yex {
namespace {

struct TempoRow {
  int bpm;
  int timer_b;
  std::string plays_at;
};

// The rows of the tempo table in `text`: every line from `from` to `to`
// made of numbers alone (and the bars of a Markdown table), three by three.
std::vector<TempoRow> TempoRows(const std::string& text, const std::string& from,
                                const std::string& to) {
  const std::size_t begin = text.find(from);
  const std::size_t end = text.find(to, begin);
  EXPECT_NE(begin, std::string::npos) << from;
  std::vector<TempoRow> rows;
  if (begin == std::string::npos) return rows;
  for (const std::string& line : test::Lines(text.substr(begin, end - begin))) {
    std::string words = line;
    for (char& c : words) c = c == '|' ? ' ' : c;
    std::istringstream in(words);
    std::vector<std::string> numbers;
    bool only_numbers = true;
    for (std::string word; in >> word;) {
      only_numbers = only_numbers && word.find_first_not_of("0123456789.") == std::string::npos;
      numbers.push_back(word);
    }
    if (!only_numbers || numbers.empty() || numbers.size() % 3 != 0) continue;
    for (std::size_t i = 0; i < numbers.size(); i += 3) {
      rows.push_back({std::stoi(numbers[i]), std::stoi(numbers[i + 1]), numbers[i + 2]});
    }
  }
  return rows;
}

TEST(Documents, TempoTablesAreTheNearestTimerBValues) {
  const std::string dir = test::SourceDir();
  const struct {
    std::string file, from, to;
  } tables[] = {
      {"/README.md", "### Tempo", "## Coming from"},
      {"/doc/dialect.md", "Tempo table", "Values of 253"},
      {"/doc/mml2yex.1", ".SH TEMPO", ".SH EXIT STATUS"},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    std::vector<TempoRow> rows = TempoRows(test::ReadFile(dir + t.file), t.from, t.to);
    std::sort(rows.begin(), rows.end(),
              [](const TempoRow& a, const TempoRow& b) { return a.bpm < b.bpm; });
    std::vector<int> tempi;
    for (const TempoRow& row : rows) {
      tempi.push_back(row.bpm);
      EXPECT_EQ(row.timer_b, NearestTimerB(row.bpm, kDefaultClockHz)) << row.bpm;
      char plays_at[32];
      std::snprintf(plays_at, sizeof plays_at, "%.2f",
                    BeatsPerMinute(row.timer_b, kDefaultClockHz));
      EXPECT_EQ(row.plays_at, plays_at) << row.bpm;
    }
    std::vector<int> every_ten;
    for (int bpm = 60; bpm <= 240; bpm += 10) every_ten.push_back(bpm);
    EXPECT_EQ(tempi, every_ten);
  }
}

}  // namespace
}  // namespace mml2yex
