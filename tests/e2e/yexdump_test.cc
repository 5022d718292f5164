// The built yexdump command: its modes on the compiled example, exit
// statuses, and the messages for files it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "dump/modes.h"
#include "dump/run.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

using test::Mml2yex;
using test::Yexdump;

// The example score compiled by the built compiler, as song.yex in `dir`.
void CompileExample(const TempDir& dir) {
  // The score is copied rather than compiled in place, so the compiler's output lands in the
  // temporary directory and song.mml stays beside song.yex for tests that read it back.
  WriteFile(dir / "song.mml", ReadFile(test::SourceDir() + "/examples/song.mml"));
  // ASSERT_EQ needs a function that returns void. A failure here ends this helper only, not the
  // test that called it.
  ASSERT_EQ(Mml2yex(dir, {"song"}).status, 0);
}

// Each mode is a separate run on the same song.yex. The byte, event and tick counts below belong
// to examples/song.mml, so a change to that score means new numbers here.
TEST(Yexdump, EveryModeOnTheExample) {
  TempDir dir;
  CompileExample(dir);

  const RunResult listing = Yexdump(dir, {"song.yex"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.err, "");
  // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
  // test for a prefix. The same idiom recurs throughout these tests.
  EXPECT_EQ(listing.out.rfind("YEX file of 357 bytes;", 0), 0u) << listing.out;
  EXPECT_NE(listing.out.find("Title               \"Frere Jacques (a round in three voices)\""),
            std::string::npos);
  EXPECT_NE(listing.out.find("  A: 43 events, 1248 ticks as written\n"), std::string::npos);

  // The numbers can be checked by hand: 2016 ticks at 24 to a quarter note are 84 beats, and 84 *
  // 60 / 154.76 bpm gives 32.57 s.
  const RunResult summary = Yexdump(dir, {"--summary", "song.yex"});
  EXPECT_EQ(summary.status, 0);
  // The three voices of the round line up; parts D to J only take the shared t200.
  EXPECT_EQ(
      summary.out,
      "           as written      played once               loop\n"
      "part  events    ticks      ticks    seconds      ticks    seconds\n"
      "A         43     1248       2016      32.57\n"
      "B         43     1248       2016      32.57\n"
      "C         43     1248       2016      32.57\n"
      "D          1        0          0       0.00\n"
      "E          1        0          0       0.00\n"
      "F          1        0          0       0.00\n"
      "G          1        0          0       0.00\n"
      "H          1        0          0       0.00\n"
      "I          1        0          0       0.00\n"
      "J          1        0          0       0.00\n"
      "\n"
      "total 32.57 s: no part loops, so the song stops at its end; its last notes ring out 0.30 s "
      "more\n"
      "\n"
      "tempo    at tick  Timer B      bpm\n"
      "header         0      200   154.76\n"
      "t              0      200   154.76  parts A-J\n");

  // Here the mode follows the file, so both orders are covered. A file without faults prints
  // nothing, and the exit status alone carries the answer.
  const RunResult check = Yexdump(dir, {"song.yex", "--check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");

  // Only the XML declaration is checked here; SvgOptions looks at the picture itself.
  const RunResult svg = Yexdump(dir, {"--svg", "song.yex"});
  EXPECT_EQ(svg.status, 0);
  EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u);

  // The MML compiles back to the same file.
  const RunResult mml = Yexdump(dir, {"--mml", "song.yex"});
  EXPECT_EQ(mml.status, 0);
  // The score gets a name of its own so that compiling it writes again.yex. Under the name song it
  // would replace song.yex, and the comparison would hold a file against itself.
  WriteFile(dir / "again.mml", mml.out);
  ASSERT_EQ(Mml2yex(dir, {"again"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "again.yex"), ReadFile(dir / "song.yex"));
}

// Changes two bytes that no part offset depends on, so the file still parses but breaks the
// format's rules. Such a file is listed with status 0, while --check and --mml each end with
// status 1.
TEST(Yexdump, FaultsAndWhatCannotBeMml) {
  TempDir dir;
  CompileExample(dir);
  std::string yex = ReadFile(dir / "song.yex");
  // The header opens with ten two-byte part offsets, A to J, in bytes 0 to 19, so this byte comes
  // right after them.
  yex[20] = 1;              // the reserved byte
  // The example is 357 bytes long, so its last byte is at offset 356, the one named in the
  // messages below.
  yex[yex.size() - 1] = 9;  // the user timbre area
  WriteFile(dir / "bad.yex", yex);
  // For --check the faults are the result asked for, so they go to standard output and standard
  // error stays empty.
  const RunResult check = Yexdump(dir, {"--check", "bad.yex"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "bad.yex: offset 20: the reserved byte is 1, not 0\n"
            "bad.yex: offset 356: the user timbre area holds 9, not 0\n");
  EXPECT_EQ(check.err, "");
  // Other modes still show such a file.
  EXPECT_EQ(Yexdump(dir, {"bad.yex"}).status, 0);
  // For --mml the same faults are errors. They go to standard error, and standard output must stay
  // empty so that a redirected score is never half written.
  const RunResult mml = Yexdump(dir, {"--mml", "bad.yex"});
  EXPECT_EQ(mml.status, 1);
  EXPECT_EQ(mml.out, "");
  EXPECT_EQ(mml.err,
            "bad.yex: offset 20: cannot be written as MML: the reserved byte is 1, not 0\n"
            "bad.yex: offset 356: cannot be written as MML: the user timbre area holds 9, not 0\n");
}

TEST(Yexdump, FilesThatCannotBeReadOrAreNoYexFiles) {
  TempDir dir;
  // A directory passes the open and fails only at the read, which gives it a different message
  // from the missing file.
  ASSERT_EQ(::mkdir((dir / "folder.yex").c_str(), 0755), 0);
  WriteFile(dir / "short.yex", std::string(10, '\0'));
  // Offsets are stored high byte first, so setting the odd byte of a pair is enough for values
  // below 256. Parts C to J keep offset 0, which is below 25, the lowest start: a 24-byte header
  // plus the 0 that ends an empty title.
  std::string outside(60, '\0');
  outside[1] = 30;                      // part A at 30
  // 200 does not fit a signed char, hence the explicit cast; the byte stored still reads as 200.
  outside[3] = static_cast<char>(200);  // part B at 200, past the end
  // 59 is the last offset inside the 60-byte file.
  outside[23] = 59;                     // user timbre area
  WriteFile(dir / "outside.yex", outside);
  const std::pair<const char*, const char*> cases[] = {
      {"missing.yex", "missing.yex: error: cannot open the file: No such file or directory\n"},
      {"folder.yex", "folder.yex: error: cannot read the file: Is a directory\n"},
      {"short.yex",
       "short.yex: error: not a YEX file: the file is 10 bytes long, shorter than the 24-byte "
       "header\n"},
      {"outside.yex",
       "outside.yex: error: not a YEX file: the start of part B is 200, past the end of the file "
       "(60 bytes)\n"
       "outside.yex: error: not a YEX file: the start of part C is 0; nothing can start before "
       "offset 25, after the header and the title's 0\n"},
  };
  for (const auto& [file, message] : cases) {
    // Taking the modes from the table means that a mode added there is tested here without a
    // change.
    for (const DumpMode& m : DumpModes()) {
      const std::string mode = *m.flag ? m.flag : "--";  // the listing has no flag
      const RunResult r = Yexdump(dir, {mode, file});
      EXPECT_EQ(r.status, 1) << file << " " << mode;
      EXPECT_EQ(r.out, "") << file << " " << mode;
      // Only the start of the output is compared, because more lines may follow: in outside.yex,
      // parts D to J start at 0 just as part C does.
      EXPECT_EQ(r.err.substr(0, std::string(message).size()), message) << file << " " << mode;
    }
  }
}

// A score given in place of its YEX file gets one line that says so, in
// every mode; a YEX file under a score's name is still a YEX file.
TEST(Yexdump, ScoreGivenForAYexFile) {
  TempDir dir;
  CompileExample(dir);
  const std::string example = ReadFile(dir / "song.mml");
  // At 13 bytes this is shorter than the header, yet it must be recognised as a score and not
  // reported as a short file.
  WriteFile(dir / "melody.mml", "T\n150\nA cdef\n");
  WriteFile(dir / "song.txt", example);
  // Blanks where the header's offsets are, so that the bytes parse as one.
  std::string wide = std::string(24, ' ') + "Wide\n 150\n";
  while (wide.size() < 9000) wide += "A cdefgab\n";
  // Two blanks read as the offset 0x2020, or 8224, so the text is grown to at least 9000 bytes to
  // put that offset inside the file. The header's offsets then give no reason to refuse it, and
  // only its look as a score does.
  WriteFile(dir / "wide", wide);
  WriteFile(dir / "copy.mml", ReadFile(dir / "song.yex"));
  // Plain text that is no score must still get the ordinary message about its length.
  WriteFile(dir / "notes.txt", "shopping\nlist\n");
  // The commands in parentheses are expected only for names ending in .mml, where dropping the
  // ending gives the name to pass to mml2yex.
  const std::string compile_first =
      ": error: this looks like an MML score, not a YEX file: compile it with mml2yex first";
  const std::pair<const char*, std::string> cases[] = {
      {"melody.mml", "melody.mml" + compile_first + " (mml2yex melody, then yexdump melody.yex)\n"},
      {"song.mml", "song.mml" + compile_first + " (mml2yex song, then yexdump song.yex)\n"},
      {"song.txt", "song.txt" + compile_first + "\n"},
      {"wide", "wide" + compile_first + "\n"},
      {"notes.txt",
       "notes.txt: error: not a YEX file: the file is 14 bytes long, shorter than the 24-byte "
       "header\n"},
  };
  for (const auto& [file, message] : cases) {
    for (const DumpMode& m : DumpModes()) {
      const std::string mode = *m.flag ? m.flag : "--";
      const RunResult r = Yexdump(dir, {mode, file});
      EXPECT_EQ(r.status, 1) << file << " " << mode;
      EXPECT_EQ(r.out, "") << file << " " << mode;
      // The whole of standard error is compared here, so one extra line would fail the test.
      EXPECT_EQ(r.err, message) << file << " " << mode;
    }
  }
  const RunResult copy = Yexdump(dir, {"copy.mml"});
  EXPECT_EQ(copy.status, 0);
  // Equal output also shows that the listing does not mention the name of the file.
  EXPECT_EQ(copy.out, Yexdump(dir, {"song.yex"}).out);
}

// None of the files named below is created, so these messages show that the arguments are judged
// before a file is opened.
TEST(Yexdump, CommandLine) {
  TempDir dir;
  const RunResult help = Yexdump(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: yexdump [MODE] FILE.yex\n", 0), 0u);
  // The number depends on the build, so only the prefix is checked; UsageAndVersionInProcess
  // checks a number it passes in itself.
  EXPECT_EQ(Yexdump(dir, {"--version"}).out.rfind("yexdump ", 0), 0u);
  // 479 is one below the lowest width. The other refused widths, 8e2, 0x320 and 800 with a blank,
  // all amount to 800, which is in range: they are refused for how they are written.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{}, "yexdump: no YEX file given\n"},
      {{"a.yex", "b.yex"}, "yexdump: give one YEX file only\n"},
      {{"--svg", "--mml", "a.yex"}, "yexdump: give one mode only\n"},
      {{"--list", "a.yex"}, "yexdump: unknown option --list\n"},
      {{"--lanes", "a.yex"}, "yexdump: --lanes goes with --svg\n"},
      {{"--mml", "--bar", "48", "a.yex"}, "yexdump: --bar goes with --svg\n"},
      {{"--svg", "--width"}, "yexdump: --width needs a value: --width PX\n"},
      {{"--svg", "--width", "479", "a.yex"},
       "yexdump: --width takes a number of pixels from 480 to 100000, not '479'\n"},
      {{"--svg", "--width=8e2", "a.yex"},
       "yexdump: --width takes a number of pixels from 480 to 100000, not '8e2'\n"},
      {{"--svg", "--width", " 800", "a.yex"},
       "yexdump: --width takes a number of pixels from 480 to 100000, not ' 800'\n"},
      {{"--svg", "--width", "800 ", "a.yex"},
       "yexdump: --width takes a number of pixels from 480 to 100000, not '800 '\n"},
      {{"--svg", "--width", "0x320", "a.yex"},
       "yexdump: --width takes a number of pixels from 480 to 100000, not '0x320'\n"},
      {{"--svg", "--bar", "0", "a.yex"},
       "yexdump: --bar takes a number of ticks from 1 to 65535, not '0'\n"},
      {{"--svg", "--lanes=yes", "a.yex"}, "yexdump: --lanes takes no value\n"},
  };
  for (const auto& [args, message] : bad) {
    const RunResult r = Yexdump(dir, args);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.err, std::string(message) + "Try 'yexdump --help'.\n");
  }
}

// The Timer B values about a tempo, and the one to write; no file.
TEST(Yexdump, TimerBForATempo) {
  TempDir dir;
  // The rows fit about 8666.7 / (256 - value) bpm. For 120, value 183 is 1.28 bpm too slow and 184
  // only 0.37 too fast, so 184 gets the mark.
  const RunResult r = Yexdump(dir, {"--bpm", "120"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Timer B      bpm\n"
            "    183   118.72\n"
            "    184   120.37  <- the nearest to 120 bpm: t184, or 184 on line 2\n");
  // Beyond what Timer B can play: the end of its range.
  EXPECT_EQ(Yexdump(dir, {"--bpm", "20"}).out,
            "Timer B      bpm\n"
            "      0    33.85  <- the nearest to 20 bpm: t0, or 0 on line 2\n");
  // The tempo it reads as is what the lint suggests.
  WriteFile(dir / "song.mml", "T\n200\nA t150 c\n");
  // In the score, t150 is a Timer B value and not 150 bpm. The lint offers t198 for that reading,
  // and --bpm 150 must name the same value.
  const RunResult lint = Mml2yex(dir, {"--lint", "song"});
  EXPECT_NE(lint.err.find("for 150 bpm write 't198'"), std::string::npos) << lint.err;
  EXPECT_NE(Yexdump(dir, {"--bpm", "150"}).out.find("198   149.43  <- the nearest"),
            std::string::npos);
  // 0 is just below the range, while 1e2 would be 100 and is refused for its form.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--bpm"}, "yexdump: --bpm needs a value: --bpm N\n"},
      {{"--bpm", "0"},
       "yexdump: --bpm takes a number of beats per minute from 1 to 10000, not '0'\n"},
      {{"--bpm", "1e2"},
       "yexdump: --bpm takes a number of beats per minute from 1 to 10000, not '1e2'\n"},
      {{"--bpm", "120", "song.yex"}, "yexdump: --bpm takes no file and no other option\n"},
  };
  for (const auto& [args, message] : bad) {
    const RunResult b = Yexdump(dir, args);
    EXPECT_EQ(b.status, 1) << message;
    EXPECT_EQ(b.err, std::string(message) + "Try 'yexdump --help'.\n");
  }
}

// The options of --svg, in any order around the mode and the file, reach
// the picture.
TEST(Yexdump, SvgOptions) {
  TempDir dir;
  CompileExample(dir);
  // Without options the width is 2480, so a width of 800 below can only come from --width.
  const RunResult plain = Yexdump(dir, {"--svg", "song.yex"});
  EXPECT_NE(plain.out.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2480\""),
            std::string::npos);
  // The two lists differ in order and in how values are attached, by a blank or by =. In the
  // second the options come before --svg, so whether they fit the mode can be judged only once all
  // arguments are read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--svg", "--lanes", "--width", "800", "--bar", "48", "song.yex"},
        std::vector<std::string>{"song.yex", "--bar=48", "--width=800", "--lanes", "--svg"}}) {
    const RunResult r = Yexdump(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\""),
              std::string::npos);
    EXPECT_NE(r.out.find(">96 ticks to a whole note, 48 to a bar<"), std::string::npos);
    // Three matches parts A, B and C, the only ones with any ticks in the example's summary.
    EXPECT_EQ(test::CountOf(r.out, "font-size=\"14\""), 3);  // the lanes' letters
  }
}

// The command line run in the process: the usage text offers every mode of
// the table and every option of each, and the version is the one given.
TEST(Yexdump, UsageAndVersionInProcess) {
  // Calling RunYexdump directly lets the test choose the version and receive the output as
  // separate lines.
  test::CollectingReporter help;
  const char* const help_args[] = {"yexdump", "--help"};
  EXPECT_EQ(RunYexdump(2, help_args, "9.9", help), 0);
  EXPECT_EQ(help.err_text, "");
  for (const DumpMode& mode : DumpModes()) {
    // The listing has an empty flag and so no line of its own to look for.
    if (!*mode.flag) continue;
    // The trailing blank keeps a flag from matching a longer one that begins the same way. Modes
    // are indented by two blanks and their options by four, so neither can be taken for the other.
    const std::string line = std::string("  ") + mode.flag + " ";
    const bool offered = std::any_of(help.out.begin(), help.out.end(),
                                     [&](const std::string& l) { return l.rfind(line, 0) == 0; });
    EXPECT_TRUE(offered) << mode.flag;
    for (const DumpOption& option : mode.options) {
      const std::string option_line = std::string("    ") + option.flag + " ";
      EXPECT_TRUE(std::any_of(help.out.begin(), help.out.end(), [&](const std::string& l) {
        return l.rfind(option_line, 0) == 0;
      })) << option.flag;
    }
  }
  test::CollectingReporter version;
  const char* const version_args[] = {"yexdump", "--version"};
  EXPECT_EQ(RunYexdump(2, version_args, "9.9", version), 0);
  // Comparing the whole vector also proves that nothing but this one line is printed.
  EXPECT_EQ(version.out, std::vector<std::string>{"yexdump 9.9"});
}

}  // namespace
}  // namespace mml2yex
