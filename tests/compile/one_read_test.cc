// The one-read compiler against the passes over the lines, which it must
// match byte for byte and message for message: every short line, as the
// dispatcher compiles it, as its records are counted and within a whole
// score; lines across the 64-byte blocks the summaries look at and across
// the windows of the read; random scores of the table's commands; the
// scores it must leave to the passes, and those it refuses for their size;
// a score read from a file and from a FIFO; the state one command hands on
// to the next, listed; and the facts of the commands that the masks rest
// on.
#include "compile/one_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compile/compiler.h"
#include "compile/line_summary.h"
#include "mml/dispatch.h"
#include "mml/line_source.h"
#include "mml/translator.h"
#include "output/writer.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;

// A compilation by the passes, and what it told.
struct Passes {
  Bytes bytes;
  bool stopped = false;
  std::string stop;
  test::CollectingReporter reporter;
  bool Quiet() const {
    return !stopped && reporter.out.empty() && reporter.diagnostics.empty() &&
           reporter.err_text.empty();
  }
};

Passes ByPasses(const std::string& score) {
  Passes p;
  StringLineSource source(score);
  try {
    p.bytes = CompileScoreByPasses(source, "song.mml", p.reporter);
  } catch (const CompileError& e) {
    p.stopped = true;
    p.stop = FormatDiagnostic(e.diagnostic);
  }
  return p;
}

ReadOnce Once(const std::string& score, OneReadOptions options = {}) {
  StringLineSource source(score);
  return CompileScoreOnce(source, options);
}

// The stop of the compile entry, which refuses a file too large from the
// one read.
std::string StopOfCompile(const std::string& score) {
  StringLineSource source(score);
  test::CollectingReporter reporter;
  try {
    CompileScore(source, "song.mml", reporter);
  } catch (const CompileError& e) {
    return FormatDiagnostic(e.diagnostic);
  }
  return "";
}

// The other ways to read once: with the plain loops, and with every record
// made again in the second read.
OneReadOptions Plain() {
  OneReadOptions o;
  o.vector = false;
  return o;
}
OneReadOptions RemakeEveryRecord() {
  OneReadOptions o;
  o.remake_every_record = true;
  return o;
}

// The lines taken from the masks a block at a time from the first window on.
OneReadOptions FirstTierWithFeeds() {
  OneReadOptions o;
  o.first_tier_with_feeds = true;
  return o;
}

// The score compiles read once, with the vector loops and with the plain
// ones, and with its lines in bulk from the first window on, to the bytes
// of the passes, which tell nothing; or is refused for
// its size as the passes refuse it, after they told nothing else; or it is
// left to the passes. Gives whether it was read once (compiled or refused).
bool ExpectAgree(const std::string& score) {
  const Passes passes = ByPasses(score);
  const ReadOnce once = Once(score);
  if (once.image) {
    EXPECT_TRUE(passes.Quiet()) << "the passes tell something about\n" << score;
    EXPECT_TRUE(*once.image == passes.bytes) << "other bytes for\n" << score;
  }
  if (once.oversize) {
    EXPECT_FALSE(once.image);
    EXPECT_TRUE(passes.stopped && passes.reporter.out.empty() &&
                passes.reporter.diagnostics.empty() && passes.reporter.err_text.empty())
        << "the passes tell more about\n"
        << score.substr(0, 200);
    EXPECT_EQ(StopOfCompile(score), passes.stop);
    const std::string part = std::string("(part ") + PartLetter(once.oversize->part);
    EXPECT_NE(passes.stop.find(std::to_string(once.oversize->file_size) + " bytes long"),
              std::string::npos)
        << passes.stop;
    EXPECT_NE(passes.stop.find(part), std::string::npos) << passes.stop;
  }
  EXPECT_EQ(Once(score, Plain()), once) << "the plain loops differ on\n" << score;
  EXPECT_EQ(Once(score, RemakeEveryRecord()), once) << "the second read differs on\n" << score;
  EXPECT_EQ(Once(score, FirstTierWithFeeds()), once) << "the lines in bulk differ on\n" << score;
  return once.image || once.oversize;
}

const std::string kHead = "Song\n120\n";
constexpr int kEmptyFileSize = 24 + 4 + 1 + 20 + 1;  // of kHead's title

// Lines gathered into scores as large as the file allows, each compiled both
// ways; a score that differs is taken apart into its entries to name the one
// that does.
class Batch {
 public:
  // `lines` compile read once (alone, after kHead) to `records` records.
  void Add(const std::string& lines, int records) {
    if (records_ + records > kMaxRecords) Flush();
    entries_.push_back(lines);
    records_ += records;
  }
  void Flush() {
    if (entries_.empty()) return;
    std::string score = kHead;
    for (const std::string& e : entries_) score += e;
    const Passes passes = ByPasses(score);
    const ReadOnce once = Once(score);
    if (!once.image || !passes.Quiet() || *once.image != passes.bytes ||
        Once(score, RemakeEveryRecord()) != once || Once(score, FirstTierWithFeeds()) != once) {
      ADD_FAILURE() << "a score of " << entries_.size() << " entries differs";
      for (const std::string& e : entries_) {
        ExpectAgree(kHead + e);
        if (::testing::Test::HasFailure()) break;
      }
    }
    entries_.clear();
    records_ = 0;
  }

 private:
  static constexpr int kMaxRecords = 30000;
  std::vector<std::string> entries_;
  int records_ = 0;
};

// Adds `lines` to the batch when they compile read once alone; else the
// passes must tell something about them. Gives whether they were read once.
bool TryLines(Batch& batch, const std::string& lines) {
  const ReadOnce once = Once(kHead + lines);
  if (!once.image) {
    EXPECT_FALSE(ByPasses(kHead + lines).Quiet()) << "left to the passes:\n" << lines;
    return false;
  }
  batch.Add(lines, static_cast<int>(once.image->size() - kEmptyFileSize) / 2);
  return true;
}

// Calls `f` with every string of 1 to `longest` characters of `alphabet`.
void ForEachString(const std::string& alphabet, int longest,
                   const std::function<void(const std::string&)>& f) {
  for (int length = 1; length <= longest; ++length) {
    std::vector<std::size_t> digits(static_cast<std::size_t>(length), 0);
    std::string s(static_cast<std::size_t>(length), alphabet[0]);
    for (;;) {
      f(s);
      std::size_t i = 0;
      while (i < digits.size() && ++digits[i] == alphabet.size()) {
        digits[i] = 0;
        s[i] = alphabet[0];
        ++i;
      }
      if (i == digits.size()) break;
      s[i] = alphabet[digits[i]];
    }
  }
}

// The commands that carry state and what they take ("%", ".", the digits of
// the length forms and octaves up to 8, which is 7), and a note, whose code
// and length come from the state: the whole of the summaries' machine within
// a line, and the step from the dispatcher's part of a line to the state
// commands after it. The other commands write a record from their own text
// alone.
const std::string kStateAlphabet = "ol<>%.12368c";

// One line compiled by the passes' own dispatcher, from a state.
struct Dispatched {
  test::Records records;
  CarriedState after;
  bool told = false;  // printed something or stopped
};

class Dispatcher {
 public:
  Dispatcher() : translator_(writer_, reporter_, "song.mml") {}
  Dispatched Compile(const std::string& line, CarriedState before) {
    translator_.octnum = before.octnum;
    translator_.defnotelength = translator_.notelength = before.defnotelength;
    reporter_.out.clear();
    reporter_.diagnostics.clear();
    writer_.filepos = kHeaderSize;
    writer_.Seek(kHeaderSize);
    Dispatched d;
    try {
      translator_.CompileLine(line, 3);
    } catch (const CompileError&) {
      d.told = true;
    }
    d.told = d.told || !reporter_.out.empty() || !reporter_.diagnostics.empty();
    for (int at = kHeaderSize; at < writer_.filepos; at += kRecordSize) {
      d.records.emplace_back(writer_.image()[at], writer_.image()[at + 1]);
    }
    d.after = {translator_.octnum, translator_.defnotelength};
    return d;
  }

 private:
  YexWriter writer_;
  test::CollectingReporter reporter_;
  Translator translator_;
};

TEST(OneRead, EveryShortLineSummedUpAsTheDispatcherCompilesIt) {
  // Every line of up to six characters of the state alphabet, compiled by
  // the dispatcher from each of the eight octaves with a default length
  // that no form gives, and summed up: the same records, the same state
  // after, and a line left to the passes exactly when the dispatcher tells
  // something. (All the commands, in scores, are in the next test; six
  // characters of all of them would take hours.)
  Dispatcher dispatcher;
  const LineSummariser vector(true), plain(false);
  std::vector<RecordRecipe> recipes, plain_recipes;
  int quiet = 0;
  int silent = 0;
  ForEachString(kStateAlphabet, 6, [&](const std::string& commands) {
    // A line of part A, so that the dispatcher compiles it whatever its
    // first character.
    const std::string line = "A " + commands;
    const LineText text{reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                        line.size()};
    recipes.clear();
    plain_recipes.clear();
    const LineSummary summary = vector.Summarise(text, 3, &recipes);
    const LineSummary plain_summary = plain.Summarise(text, 3, &plain_recipes);
    ASSERT_TRUE(summary.quiet == plain_summary.quiet && summary.change == plain_summary.change &&
                summary.records == plain_summary.records)
        << "the plain loops differ on " << line;
    if (summary.quiet) {
      ++quiet;
      ASSERT_EQ(recipes.size(), static_cast<std::size_t>(summary.records)) << line;
    }
    // A line taken for silent, whose summary may never be worked out, must
    // be, and its change is its one run's.
    if (vector.Silent(text) || plain.Silent(text)) {
      ASSERT_TRUE(summary.quiet && summary.records == 0) << "not silent: " << line;
      ASSERT_EQ(vector.Silent(text), plain.Silent(text)) << line;
      ASSERT_EQ(vector.SilentChange(text, 3), summary.change) << line;
      ++silent;
    }
    // Counted alone, the same records and quiet.
    for (const LineSummariser* s : {&vector, &plain}) {
      const LineSummary counted = s->Count(text, 3);
      ASSERT_TRUE(counted.quiet == summary.quiet &&
                  (!summary.quiet || counted.records == summary.records))
          << "counted otherwise: " << line;
    }
    for (std::uint8_t octave = 0; octave < kOctaves; ++octave) {
      const CarriedState before{octave, 77};
      const Dispatched d = dispatcher.Compile(line, before);
      ASSERT_EQ(d.told, !summary.quiet) << line;
      if (d.told) break;
      test::Records made;
      for (const RecordRecipe& r : recipes) {
        std::uint8_t code, param;
        r.Make(before, &code, &param);
        made.emplace_back(code, param);
      }
      ASSERT_EQ(made, d.records) << line << " from octave " << int{octave};
      ASSERT_EQ(summary.change.Apply(before), d.after) << line << " from octave " << int{octave};
    }
  });
  EXPECT_GT(quiet, 1000000);
  EXPECT_GT(silent, 100000);
}

TEST(OneRead, EveryLengthFormSummedUpAsTheDispatcherCompilesIt) {
  // An "l" and every text of up to five digits, ".", "%" and a blank, after
  // it: the default length the dispatcher leaves, or its stop, and the
  // summary's.
  Dispatcher dispatcher;
  const LineSummariser summariser;
  ForEachString("0123456789.% ", 5, [&](const std::string& form) {
    for (const std::string& line : {"A l" + form, "A c l" + form}) {
      const LineText text{reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                          line.size()};
      const LineSummary summary = summariser.Summarise(text, 3);
      const Dispatched d = dispatcher.Compile(line, {4, 77});
      ASSERT_EQ(d.told, !summary.quiet) << line;
      if (summariser.Silent(text)) {
        ASSERT_TRUE(summary.quiet && summary.records == 0) << line;
      }
      if (!d.told) {
        ASSERT_EQ(summary.change.Apply({4, 77}), d.after) << line;
      }
    }
  });
}

// The facts of the state commands that the summaries' masks rest on (see
// BlockMasks, compile/block_masks.h), each held to the dispatcher itself.

// Dispatches the command at column 1 of `line` in `t`; false when it stops.
bool DispatchFirst(Translator& t, const std::string& line, LineScan* s) {
  *s = t.SetLine(line);
  s->Read();
  try {
    Dispatch(t, *s);
  } catch (const CompileError&) {
    return false;
  }
  return true;
}

class StateCommands : public ::testing::Test {
 protected:
  YexWriter writer_;
  test::CollectingReporter reporter_;
  Translator translator_{writer_, reporter_, "song.mml"};
  // Nothing written, nothing told.
  bool Untouched() const { return writer_.filepos == 0 && reporter_.out.empty(); }
};

TEST_F(StateCommands, OTakesAnyOneByte) {
  // Every byte a line may hold after an "o" is taken, and nothing after it.
  for (int b = 1; b < 256; ++b) {
    LineScan s;
    ASSERT_TRUE(DispatchFirst(translator_, std::string("o") + static_cast<char>(b) + "o1", &s));
    EXPECT_EQ(s.mmlstringpos, 3) << "o then byte " << b;
  }
  LineScan s;
  ASSERT_TRUE(DispatchFirst(translator_, "o", &s));  // and at the end of a line, the end
  EXPECT_EQ(s.mmlstringpos, 3);
  EXPECT_TRUE(Untouched());
}

TEST_F(StateCommands, LTakesOnlyDigitsDotsAndPercents) {
  // An "l", every text of up to three digits, "." and "%", then every byte:
  // whatever the "l" takes (when it does not stop) is of those characters.
  ForEachString("0123456789.%", 3, [&](const std::string& form) {
    for (int b = 1; b < 256; ++b) {
      const std::string line = "l" + form + static_cast<char>(b) + "c";
      LineScan s;
      if (!DispatchFirst(translator_, line, &s)) continue;
      for (int column = 2; column < s.mmlstringpos; ++column) {
        const char c = line[static_cast<std::size_t>(column - 1)];
        ASSERT_TRUE(IsDigit(c) || c == '.' || c == '%') << line << " takes column " << column;
      }
    }
  });
  EXPECT_TRUE(Untouched());
}

TEST_F(StateCommands, OnlyAnLThatReachesAPercentStops) {
  // Every line of up to five of "o", "l", ">", "<" and what they may take:
  // none prints, and the only stops are those of an "l" at a "%".
  ForEachString("ol<>%.19x", 5, [&](const std::string& line) {
    try {
      translator_.CompileLine("A " + line, 3);
    } catch (const CompileError& e) {
      const std::string& m = e.diagnostic.message;
      ASSERT_TRUE(m.rfind("'l%' needs", 0) == 0 || m.rfind("'%' right after the length 'l", 0) == 0)
          << line << ": " << m;
    }
    ASSERT_TRUE(reporter_.out.empty() && reporter_.diagnostics.empty()) << line;
  });
  EXPECT_TRUE(Untouched());
}

TEST_F(StateCommands, StepsHoldTheOctaveTo0To7) {
  for (int octave = 0; octave <= kMaxOctave; ++octave) {
    for (const char* step : {">", "<"}) {
      translator_.octnum = static_cast<std::uint8_t>(octave);
      translator_.CompileLine(std::string("A ") + step, 3);
      const int by = step[0] == '>' ? 1 : -1;
      EXPECT_EQ(translator_.octnum, std::clamp(octave + by, 0, kMaxOctave)) << octave << step;
    }
  }
}

// The facts that let a line's records be counted from the masks (see
// BlockMasks), each held to the dispatcher itself.

// The characters a command may be followed by, in the tests of them.
const std::string kArgumentChars = "0123456789.%+- x";

class Commands : public StateCommands {
 protected:
  // The records `line` writes dispatched from column 1, and whether the
  // passes told anything (printed or stopped).
  int RecordsOfFirst(const std::string& line, bool* told, LineScan* s) {
    writer_.filepos = 0;
    writer_.Seek(0);
    reporter_.out.clear();
    reporter_.diagnostics.clear();
    *told = !DispatchFirst(translator_, line, s) || !reporter_.out.empty() ||
            !reporter_.diagnostics.empty();
    return writer_.filepos / kRecordSize;
  }
};

TEST_F(Commands, TakeOnlyFormCharsSaveOStarAndV) {
  // Every command, every text of up to two of the characters a command may
  // take and others, then every byte: what the command takes past its
  // character is digits, ".", "%", "+" and "-", but an "o", "*" or "V"
  // takes the one byte after it, whatever it is, and no more.
  for (const char* c = kCommandChars; *c; ++c) {
    const bool takes_one = *c == 'o' || *c == '*' || *c == 'V';
    ForEachString(kArgumentChars, 2, [&](const std::string& text) {
      for (int b = 1; b < 256; ++b) {
        const std::string line = std::string(1, *c) + text + static_cast<char>(b) + "c";
        LineScan s;
        bool told;
        RecordsOfFirst(line, &told, &s);
        if (takes_one) {
          ASSERT_EQ(s.mmlstringpos, 3) << line;
          continue;
        }
        for (int column = 2; column < s.mmlstringpos; ++column) {
          const char t = line[static_cast<std::size_t>(column - 1)];
          ASSERT_TRUE(IsDigit(t) || t == '.' || t == '%' || t == '+' || t == '-')
              << line << " takes column " << column;
        }
      }
    });
  }
}

TEST_F(Commands, OneRecordEachUnlessTold) {
  // Every command and every text of up to three characters after it: one
  // record where the passes tell nothing, none from "o", "l", ">" and "<".
  for (const char* c = kCommandChars; *c; ++c) {
    const bool state = *c == 'o' || *c == 'l' || *c == '>' || *c == '<';
    ForEachString(kArgumentChars, 3, [&](const std::string& text) {
      LineScan s;
      bool told;
      const int records = RecordsOfFirst(std::string(1, *c) + text, &told, &s);
      if (!told) {
        ASSERT_EQ(records, state ? 0 : 1) << *c << text;
      }
    });
  }
}

// Whether `commands` has what a quiet line needs by the masks: each "@",
// "#", "t", "v", "p", "!", "*", "V" and "%" followed by a digit, each "%"
// right after an "l" or a command that writes a record, and no NUL.
bool LooksQuiet(const std::string& commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const char c = commands[i];
    const bool digit_after = i + 1 < commands.size() && IsDigit(commands[i + 1]);
    if (c == '\0') return false;
    if (std::string("@#tvp!*V%").find(c) != std::string::npos && !digit_after) return false;
    const char before = i > 0 ? commands[i - 1] : ' ';
    const bool writes =
        IsCommandChar(before) && std::string("ol<>").find(before) == std::string::npos;
    if (c == '%' && before != 'l' && !writes) return false;
  }
  return true;
}

TEST_F(Commands, ADigitAfterEachIsQuiet) {
  // Every line of up to four characters of the commands and some of what
  // they take that looks quiet by the masks compiles without a word.
  std::string alphabet = kCommandChars;
  alphabet += "05.%-+ ";
  int looked = 0;
  ForEachString(alphabet, 4, [&](const std::string& commands) {
    if (!LooksQuiet(commands)) return;
    ++looked;
    reporter_.out.clear();
    reporter_.diagnostics.clear();
    try {
      translator_.CompileLine("A " + commands, 3);
    } catch (const CompileError& e) {
      FAIL() << commands << ": " << e.diagnostic.message;
    }
    ASSERT_TRUE(reporter_.out.empty() && reporter_.diagnostics.empty()) << commands;
  });
  EXPECT_GT(looked, 100000);
}

TEST(OneRead, EveryShortLineCountedAsTheDispatcherCompilesIt) {
  // Every line of up to four characters of all the commands and what they
  // take, after a part's letter (the first of them goes with it) and, after
  // a command, as a line of every part: counted from the masks (with the
  // vector and the plain loops), the records and quiet of the dispatcher.
  std::string alphabet = kCommandChars;
  alphabet += "05.%-+ A";
  Dispatcher dispatcher;
  const LineSummariser vector(true), plain(false);
  ForEachString(alphabet, 4, [&](const std::string& commands) {
    for (int start : {3, 1}) {
      if (start == 1 && !IsCommandChar(static_cast<unsigned char>(commands[0]))) continue;
      const std::string line = start == 3 ? "A" + commands : commands;
      const LineText text{reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                          line.size()};
      const Dispatched d = dispatcher.Compile(line, {4, 77});
      for (const LineSummariser* s : {&vector, &plain}) {
        const LineSummary counted = s->Count(text, start);
        ASSERT_EQ(counted.quiet, !d.told) << line;
        if (!d.told) {
          ASSERT_EQ(counted.records, static_cast<int>(d.records.size())) << line;
        }
      }
    }
  });
}

// Parts A to H in octaves 0 to 7, each with a default length of its own, so
// that the line of every part after them meets every octave.
const std::string kEveryOctave =
    "A o0l1\nB o1l2\nC o2l4\nD o3l8\nE o4l16\nF o5l32\nG o6l3\nH o7l6\n";
// A note in every part, which shows the state the line before it left.
const std::string kShowState = "c\n";

TEST(OneRead, EveryShortLineInAScore) {
  // Each line in two scores, compiled both ways: as a line of every part
  // (when it starts with a command) after kEveryOctave, and as a line of one
  // part, a different one each time; kShowState after both.
  struct Set {
    std::string alphabet;
    int longest;
  };
  std::string every_command = kCommandChars;
  every_command += "0123456789.%-+ A";
  const Set sets[] = {{kStateAlphabet, 4}, {every_command, 3}};
  Batch batch;
  int n = 0;
  for (const Set& set : sets) {
    int read_once = 0;
    int left = 0;
    ForEachString(set.alphabet, set.longest, [&](const std::string& text) {
      if (IsCommandChar(static_cast<unsigned char>(text[0]))) {
        ++(TryLines(batch, kEveryOctave + text + "\n" + kShowState) ? read_once : left);
      }
      const std::string part_line = std::string(1, static_cast<char>('A' + n++ % 10)) + " " + text;
      ++(TryLines(batch, part_line + "\n" + kShowState) ? read_once : left);
    });
    // Most lines of the state alphabet compile silently; of all the
    // commands many need a number.
    EXPECT_GT(read_once, set.alphabet == kStateAlphabet ? 2 * left : left / 2) << set.alphabet;
  }
  batch.Flush();
}

TEST(OneRead, LinesAcrossTheBlocks) {
  // The summaries look at a line 64 bytes at a time: short lines of the
  // state alphabet after fillers of every length up to past two blocks, so
  // that each lands across a block's edge; fillers of blanks, of a run of
  // "o"s (every other one takes the next), of steps, and of length forms.
  const std::string fillers[] = {" ", "o", "<>", "l8", "l%1", "c"};
  std::vector<std::string> lines;
  ForEachString(kStateAlphabet, 3, [&lines](const std::string& s) { lines.push_back(s); });
  Batch batch;
  int read_once = 0;
  for (const std::string& filler : fillers) {
    for (int length = 0; length <= 140; ++length) {
      std::string before;
      while (static_cast<int>(before.size()) < length) before += filler;
      before.resize(static_cast<std::size_t>(length));
      for (std::size_t i = static_cast<std::size_t>(length) % 7; i < lines.size(); i += 7) {
        const std::string line = "A " + before + lines[i] + " o5<l%200<" + lines[i] + "\n";
        read_once += TryLines(batch, "A o3l8\n" + line + "A c\n");
      }
    }
  }
  batch.Flush();
  EXPECT_GT(read_once, 10000);
}

TEST(OneRead, LongRunsReadFromTheirEnd) {
  // A run of state commands over several blocks is read from its end back:
  // its octave from its last "o" and the steps after it, its length from
  // its last "l" that sets one, wherever those lie. Runs of 1 to 5 blocks
  // whose settings stand at their start, in their middle or nowhere, with
  // fillers of steps that drive the octave to its ends or hold it within
  // them, of "o"s that take an "l" or a step (across the blocks' edges too),
  // of "l"s that set nothing, and of "%"s that stop or do not; each run
  // before a note, which shows the state it left, and once more at the end
  // of its line.
  const std::string settings[] = {"", "o2", "l%7", "o6l8.", "oo1", "ol4"};
  const std::string fillers[] = {">",  "<",  "> <", "<>>", " ",   "o<", "ol",
                                 "l ", "o>", "l%3", "l%",  "<l4", "o1>"};
  const int lengths[] = {60, 63, 64, 65, 127, 129, 200, 300};
  Batch batch;
  int read_once = 0;
  for (const std::string& setting : settings) {
    for (const std::string& filler : fillers) {
      for (const int length : lengths) {
        for (const std::string& at : {std::string("start"), std::string("middle")}) {
          std::string run;
          while (static_cast<int>(run.size()) < length) run += filler;
          run.resize(static_cast<std::size_t>(length));
          run = at == "start" ? setting + run : run.insert(run.size() / 2, setting);
          read_once += TryLines(batch, "A o3l8\nA " + run + "c" + run + "\nA c\n");
          read_once += TryLines(batch, "A " + run + "c\n" + run + "\nA c\nB c\n");
        }
      }
    }
  }
  batch.Flush();
  EXPECT_GT(read_once, 800);
}

TEST(OneRead, NotesAnywhereAlongTheLongestLines) {
  // Lines of up to the longest length, of state commands with a note or two
  // in any of their blocks, at a block's first, middle or last byte, or with
  // none: each note must be found wherever it stands, and a line without one
  // taken for silent, however far along it lies. Fillers with and without
  // "o" and "l", whose octave then comes from the steps alone.
  const std::string fillers[] = {"o4 l8 > ", "> < l16 ", "<>> ", "l%7 o2 <"};
  Batch batch;
  int read_once = 0;
  for (const std::string& filler : fillers) {
    for (const int length : {1500, 2044}) {
      std::string run;
      while (static_cast<int>(run.size()) < length) run += filler;
      run.resize(static_cast<std::size_t>(length));
      std::string lines = "A " + run + "\nA c\n";  // no note
      for (int block = 0; block * 64 < length; ++block) {
        for (const int bit : {0, 31, 63}) {
          const int at = block * 64 + bit - 2;  // the line's byte 2 starts its block 0
          if (at < 0 || at >= length) continue;
          std::string line = run;
          line[static_cast<std::size_t>(at)] = 'c';
          if (block % 5 == 2) line[static_cast<std::size_t>(length - 1)] = 'd';
          lines += "A " + line + "\nA c\n";
        }
      }
      read_once += TryLines(batch, lines);
    }
  }
  batch.Flush();
  EXPECT_EQ(read_once, 8);
}

// The tokens of the random scores: every command of the table with an
// argument, and characters that select none. Arguments of one to three
// digits seldom stop; a command goes without one in a mostly quiet score
// only where the passes compile it so without a word.
class Tokens {
 public:
  Tokens() {
    for (const char* c = kCommandChars; *c; ++c) {
      commands_.push_back({*c, ByPasses(kHead + "A " + *c + " \n").Quiet()});
    }
  }

  std::string Random(std::mt19937& random, bool mostly_quiet) const {
    static const char* const kQuietArguments[] = {"1",  "4",  "8.", "16", "3",
                                                  "32", "12", "0",  "255"};
    static const char* const kOtherArguments[] = {"",  "",   "-", "+4", "-8",
                                                  "%", "%7", ".", "x",  "4%"};
    static const char* const kQuietOthers[] = {" ", "  ", ";", "1", ".", "A", "x"};
    static const char* const kOthers[] = {"%", "%2", "-", "+"};
    const auto pick = [&random](const auto& list) {
      return std::string(list[random() % std::size(list)]);
    };
    if (random() % 5 == 0) return pick(kQuietOthers);
    if (!mostly_quiet && random() % 10 == 0) return pick(kOthers);
    const Command& command = commands_[random() % commands_.size()];
    std::string token(1, command.c);
    if (!mostly_quiet && random() % 2 == 0) return token + pick(kOtherArguments);
    if (command.bare_is_quiet && random() % 2 == 0) return token;
    return token + pick(kQuietArguments);
  }

 private:
  struct Command {
    char c;
    bool bare_is_quiet;  // compiles silently with nothing after it
  };
  std::vector<Command> commands_;
};

// A random score: lines of one part, of every part and comments, of random
// tokens, long and short.
std::string RandomScore(std::mt19937& random, const Tokens& tokens, bool mostly_quiet,
                        const std::string& head = kHead) {
  std::string score = head;
  const int lines = static_cast<int>(random() % 60);
  for (int i = 0; i < lines; ++i) {
    const int kind = static_cast<int>(random() % 6);
    std::string line;
    if (kind == 0) line = ";";
    if (kind == 1) line = std::string(1, static_cast<char>('A' + random() % 10)) + " ";
    const int length = static_cast<int>(random() % (random() % 8 == 0 ? 400 : 40));
    while (static_cast<int>(line.size()) < length || line.empty()) {
      line += tokens.Random(random, mostly_quiet);
    }
    score += line.substr(0, 2046) + "\n";
  }
  return score;
}

TEST(OneRead, RandomScores) {
  std::mt19937 random(20250612);
  const Tokens tokens;
  int read_once = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string score = RandomScore(random, tokens, i % 3 != 0);
    read_once += ExpectAgree(score);
    if (HasFailure()) return;
  }
  EXPECT_GT(read_once, 1500);
}

TEST(OneRead, LeavesToThePassesWhatTheyTell) {
  // Scores the passes tell something about, and scores that look like them
  // but compile silently, read once.
  const std::string long_line = "A " + std::string(2045, 'r');
  const std::string full_part = test::RestScore(32745);  // 65536 bytes
  const std::string over = test::RestScore(32746);
  struct Case {
    std::string score;
    bool read_once;
  };
  const Case cases[] = {
      {kHead + "A c*\n", false},                              // "*" without a digit
      {kHead + "V\n", false},                                 // "V" at the end of a line
      {kHead + "B @\n", false},                               // a missing number
      {kHead + "c l4%\n", false},                             // "%" after a length form
      {kHead + "J ooo l%x\n", false},                         // "l%" without a digit, in a run
      {kHead + long_line + "\n", false},                      // a line too long
      {std::string(2047, 'T') + "\n0\n", false},              // a title too long
      {"T\n" + std::string(2047, '1') + "\n", false},         // a line 2 too long
      {kHead + "A c" + std::string(1, '\0') + "d\n", false},  // a NUL byte
      {kHead + std::string("A\0 c\n", 5), false},             // after the part's letter
      // A NUL that no command runs: taken by an "o" after a run short or
      // long, or by a "*", or after the line's last command.
      {kHead + std::string("A co\0c\n", 7), false},
      {kHead + "A c" + std::string(150, '>') + std::string("o\0c\n", 4), false},
      {kHead + std::string("A c*\0\n", 6), false},
      {kHead + std::string("A c l8\0\n", 9), false},
      {over, true},                                     // over the format's limit: refused
      {full_part, true},                                // at the format's limit
      {kHead + "A c*1\nV0\n", true},                    // with their digits
      {std::string("So\0ng\n1\0 2\nA c\n", 15), true},  // NULs in the title and the Timer B line
      {kHead + std::string("; \0 c*\n A c@\n", 13), true},  // in comments
      {kHead + "A\nA*\nc", true},                           // nothing compiled after the letter
      {kHead + "J o2 l%255 c\no\n<c l16 >>> o9 c- c+\n", true},
      {"", true},
      {"T", true},
      // As many lines as bytes, and lines of one command each, in every
      // block of the read.
      {std::string(3000, '\n'), true},
      {kHead + std::string(5000, '\n') + "A c\n", true},
      {[] {
         std::string score = kHead;
         for (int i = 0; i < 3000; ++i) score += i % 3 ? "c\n" : "\n";
         return score;
       }(),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectAgree(c.score), c.read_once) << c.score.substr(0, 80);
  }
  // The same through the compile entry as through the passes.
  for (const Case& c : cases) {
    test::CollectingReporter reporter;
    StringLineSource source(c.score);
    Bytes bytes;
    std::string stop;
    try {
      bytes = CompileScore(source, "song.mml", reporter);
    } catch (const CompileError& e) {
      stop = FormatDiagnostic(e.diagnostic);
    }
    const Passes passes = ByPasses(c.score);
    EXPECT_EQ(bytes, passes.bytes);
    EXPECT_EQ(stop, passes.stop);
    EXPECT_EQ(reporter.out, passes.reporter.out);
    EXPECT_EQ(reporter.diagnostics.size(), passes.reporter.diagnostics.size());
  }
}

// Comment lines of about `bytes` bytes, of lengths from 0 to 99.
std::string Comments(std::mt19937& random, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "; " + std::string(random() % 98, 'x') + "\n";
  return text;
}

// Two lines of every part that write 40000 records: past the file's limit.
const std::string kPastTheLimit =
    kHead + std::string(2000, 'c') + "\n" + std::string(2000, 'd') + "\n";

TEST(OneRead, RefusesAFileTooLargeFromItsRead) {
  // Past the limit the read only counts the records, to the end: the size
  // and the part that passes the limit are told as the passes tell them,
  // and whatever the passes would tell before them is left to them.
  std::string part_c = kHead + "A c\n";
  for (int i = 0; i < 17; ++i) part_c += "C " + std::string(2000, 'r') + "\n";
  struct Case {
    std::string score;
    bool refused;
  };
  const Case cases[] = {
      {test::RestScore(32746), true},  // by one record, in part A
      {part_c, true},                  // in part C
      {kPastTheLimit, true},
      {kPastTheLimit + "B o5 l8 c d e @1 v12 p3 t200 #5 !3 !-4 *1 V0 [ c4 ]2 L l%5 c%12 > <\n",
       true},
      {kPastTheLimit + "A ococ oc\nJ l4.c8.&8 r%3 ]\n", true},  // an "o" takes a note
      {std::string(2000, 'T') + "\n0\n" + test::RestScore(31746).substr(3), true},  // the title
      {kPastTheLimit + "B @\n", false},                               // a stop after it
      {kPastTheLimit + "A c*\n", false},                              // "error", then the size
      {kPastTheLimit + std::string("A c\0d\n", 6), false},            // a NUL byte
      {kPastTheLimit + "A " + std::string(2045, 'r') + "\n", false},  // a line too long
      {kPastTheLimit + "J l4%\n", false},                             // a stop in a length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectAgree(c.score), c.refused) << c.score.substr(0, 80);
    EXPECT_EQ(StopOfCompile(c.score), ByPasses(c.score).stop) << c.score.substr(0, 80);
  }
  // Random lines past the limit, some across the windows of the read.
  std::mt19937 random(20250613);
  const Tokens tokens;
  int refused = 0;
  for (int i = 0; i < 600; ++i) {
    std::string head = kPastTheLimit;
    if (i % 3 == 0) head += Comments(random, 12000 + random() % 30000);
    refused += ExpectAgree(RandomScore(random, tokens, i % 4 != 0, head));
    if (HasFailure()) return;
  }
  EXPECT_GT(refused, 200);
}

TEST(OneRead, EveryByteAtALineStartAndWithinALine) {
  // The masks look bytes up by their nibbles: every byte value (those of
  // 128 and more too) first on a line, after a part's letter, and among
  // the commands, in a score that is compiled and in one past the limit,
  // whose records are only counted; from the vector and the plain loops
  // alike, and as the passes compile them.
  for (const std::string& head : {kHead, kPastTheLimit}) {
    std::string score = head;
    for (int b = 1; b < 256; ++b) {
      if (b == '\n') continue;
      const std::string c(1, static_cast<char>(b));
      // (A digit after each, as a command may need one.)
      score += c + "2 c d\n" + "A" + c + "e f\n" + "B c" + c + "4d\n";
      score += c + "2" + std::string(b % 70, 'c') + "\n";  // lines across the blocks' edges
    }
    EXPECT_TRUE(ExpectAgree(score)) << "left to the passes";
  }
}

TEST(OneRead, LinesAcrossTheWindows) {
  // The read looks at its bytes a window at a time, from the start of a
  // line: lines of every kind at every place around the end of the first
  // window, as the passes read them, and counted past the limit.
  const std::string lines =
      "A o3 l8 c d e\nB l%24 >> c\nc o5\n; a comment\nC ooc l16. d\nJ r4 o2 l1\nlo4 c\nA c\n";
  std::mt19937 random(7);
  int read_once = 0;
  for (const std::string& head : {kHead, kPastTheLimit}) {
    for (std::size_t before = 16300; before < 16500; ++before) {
      // Comments to `before` bytes, then the lines.
      std::string score = head + Comments(random, before - head.size() - 110);
      score += "; " + std::string(before - score.size() - 3, 'y') + "\n";
      read_once += ExpectAgree(score + lines + Comments(random, 300) + lines);
    }
  }
  EXPECT_EQ(read_once, 400);
}

TEST(OneRead, WindowsOfShortLinesTakenInBulk) {
  // Windows of short lines, whose lines the read takes from the masks a
  // window at a time: silent lines of the parts and of every part (more in
  // a window than the read holds back at once), lines that look loud and
  // write no record, notes, comments and blank lines, in random order;
  // before the limit and past it, where a "%" or a "v" without a digit
  // leaves a line to the dispatcher.
  const std::string kinds[] = {"A o4 l8 >", "B l16. <<", "J l%12 o2", "o5 l4",   "l8 >",
                               "C o3 %5",   "; c d e",   "",          "  c d e", "D c8 o5",
                               "E c %x",    "F v9 c",    "G l8 c%3",  "H o%",    "I c v"};
  std::mt19937 random(5);
  int read_once = 0, left = 0;
  for (const std::string& head : {kHead, kPastTheLimit}) {
    for (int round = 0; round < 24; ++round) {
      std::string score = head;
      // Silent lines alone, or with lines that look loud and write no
      // record, or every kind.
      const std::size_t kinds_used = round % 3 == 0 ? std::size(kinds) : round % 3 == 1 ? 5 : 6;
      while (score.size() < 60000 + 997 * static_cast<std::size_t>(round)) {
        score += kinds[random() % kinds_used] + "\n";
      }
      ++(ExpectAgree(score + "A c\n") ? read_once : left);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(read_once, left);
}

TEST(OneRead, FindsALineTooLongWhereverItBegins) {
  // A line of the longest length and one a byte longer, a comment and a
  // part's line, from every byte of a block, near the start and across the
  // end of the first window, before the limit and past it: the longer is
  // left to the passes, whatever lines were read before it.
  std::mt19937 random(11);
  for (const std::string& head : {kHead, kPastTheLimit}) {
    for (const std::size_t before : {std::size_t{5000}, std::size_t{15500}}) {
      for (std::size_t shift = 0; shift < kBlock; ++shift) {
        std::string score = head + "A c\n" + Comments(random, before + shift - head.size());
        for (const bool part : {false, true}) {
          for (const std::size_t length : {kMaxLineLength, kMaxLineLength + 1}) {
            const std::string line =
                part ? "B " + std::string(length - 2, 'r') : "; " + std::string(length - 2, 'x');
            EXPECT_EQ(ExpectAgree(score + line + "\nC c\n"), length == kMaxLineLength)
                << "a line of " << length << " bytes at " << score.size() << ", part " << part;
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

TEST(OneRead, ReadsAFileTwiceAndNeverAFifo) {
  test::TempDir dir;
  std::string score = kHead;
  // Past a few buffers, with records at both ends and lines across the
  // buffer's edges.
  std::mt19937 random(7);
  while (score.size() < 3 * FileLineSource::kBufferSize) {
    score += random() % 50 == 0 ? "B l8 c d e f g" : "; " + std::string(random() % 90, 'x');
    score += random() % 7 == 0 ? "\n>o5<\n" : "\n";
  }
  score += "J r2 c";  // no line feed
  test::WriteFile(dir / "song.mml", score);
  std::unique_ptr<FileLineSource> file = FileLineSource::Open(dir / "song.mml");
  ASSERT_TRUE(file);
  const std::optional<Bytes> from_file = CompileScoreOnce(*file).image;
  ASSERT_TRUE(from_file);
  EXPECT_EQ(*from_file, ByPasses(score).bytes);
  // The line reading starts again at the top after the bytes.
  test::CollectingReporter reporter;
  EXPECT_EQ(CompileScoreByPasses(*file, "song.mml", reporter), *from_file);

  // A FIFO cannot be read twice: the passes read it, and tell why they
  // cannot read it again.
  ASSERT_EQ(::mkfifo((dir / "fifo.mml").c_str(), 0600), 0);
  const int run =
      test::Start({test::Mml2yexBinary(), "fifo"}, dir.path(), dir / "out", dir / "err");
  // It opens for writing without blocking once the compiler has it open.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 20000; ++tries) {
    fd = ::open((dir / "fifo.mml").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ::usleep(1000);
  }
  if (fd >= 0) {
    const std::string small = "T\n0\nA c\n";
    EXPECT_EQ(::write(fd, small.data(), small.size()), static_cast<ssize_t>(small.size()));
    ::close(fd);
  } else {
    ::kill(run, SIGKILL);
  }
  EXPECT_EQ(test::Wait(run).status, 1);
  EXPECT_EQ(test::ReadFile(dir / "err"),
            "fifo.mml: error: cannot read the score again from its start: Illegal seek\n");
}

// The state one command hands on to the next, as the translator holds it:
// the list that the summaries know about.
CarriedState CarriedStateOf(const Translator& t) { return {t.octnum, t.defnotelength}; }
void SetCarriedState(Translator& t, CarriedState s) {
  t.octnum = s.octnum;
  t.defnotelength = t.notelength = s.defnotelength;
}
static_assert(sizeof(CarriedState) == 2, "the summaries carry the octave and the default length");

TEST(OneRead, OnlyTheOctaveAndTheDefaultLengthAreCarried) {
  // Every command with a few arguments, after every other: compiled in one
  // translator, line after line, and again in a fresh translator that was
  // handed only the carried state. A command that reads anything else
  // another command left (a new setting that notes follow, say) gives other
  // records or other words here, until the list above and the summaries
  // carry it.
  std::vector<std::string> commands;
  for (const char* c = kCommandChars; *c; ++c) {
    for (const char* argument : {"", "1", "12", "5.", "-3", "%40", "x"}) {
      commands.push_back(std::string(1, *c) + argument);
    }
  }
  YexWriter writer;
  test::CollectingReporter reporter;
  auto compile = [&](Translator& t, const std::string& line) {
    writer.filepos = kHeaderSize;
    writer.Seek(kHeaderSize);
    reporter.out.clear();
    reporter.diagnostics.clear();
    std::string stop;
    try {
      t.CompileLine(line, 4);
    } catch (const CompileError& e) {
      stop = e.diagnostic.message;
    }
    std::vector<std::string> told = reporter.out;
    for (const Diagnostic& d : reporter.diagnostics) told.push_back(FormatDiagnostic(d));
    told.push_back(stop);
    told.emplace_back(writer.image().begin() + kHeaderSize,
                      writer.image().begin() + std::max(writer.filepos, kHeaderSize));
    return told;
  };
  for (const std::string& first : commands) {
    for (const std::string& second : commands) {
      Translator carried(writer, reporter, "song.mml");
      compile(carried, "c o2 l8 " + first);
      const CarriedState state = CarriedStateOf(carried);
      const std::vector<std::string> after = compile(carried, second);
      Translator fresh(writer, reporter, "song.mml");
      SetCarriedState(fresh, state);
      ASSERT_EQ(compile(fresh, second), after) << "after " << first << ": " << second;
      ASSERT_EQ(CarriedStateOf(fresh), CarriedStateOf(carried)) << first << ", " << second;
    }
  }
}

}  // namespace
}  // namespace mml2yex
