// The built mml2yex command, run in a temporary directory: file names,
// messages, exit statuses, and what is left on disk after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::FileExists;
using test::kStale;
using test::ListDir;
using test::ReadFile;
using test::Run;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

using test::Mml2yex;

TEST(Command, CompilesTheScoreSilently) {
  TempDir dir;
  WriteFile(dir / "song.mml", "Song\n200\nA c\n");
  const RunResult r = Mml2yex(dir, {"song"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string yex = ReadFile(dir / "song.yex");
  // An ASSERT, because the substr below throws when the file is shorter than 24 bytes.
  ASSERT_EQ(yex.size(), 52u);
  // The length 5 is given so that the zero byte after the title is compared too; without it the
  // string would end at "Song".
  EXPECT_EQ(yex.substr(24, 5), std::string("Song\0", 5));
  // The whole listing is compared, so a temporary file left in the directory would fail the test.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.mml", "song.yex"}));
}

TEST(Command, FileNamesFollowTheArgument) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\n0\n");
  WriteFile(dir / "\tx.mml", "T\n0\n");
  // A name that already ends in ".mml" is read as it is, and ".yex" is added to the whole of it,
  // not put in place of ".mml".
  EXPECT_EQ(Mml2yex(dir, {"song.mml"}).status, 0);
  EXPECT_TRUE(FileExists(dir / "song.mml.yex"));
  // Leading spaces are dropped from the argument: "  song" reads song.mml and writes song.yex.
  EXPECT_EQ(Mml2yex(dir, {"  song", "ignored"}).status, 0);
  EXPECT_TRUE(FileExists(dir / "song.yex"));
  // A leading tab is not dropped as spaces are; it stays part of both file names.
  EXPECT_EQ(Mml2yex(dir, {"\tx"}).status, 0);
  EXPECT_TRUE(FileExists(dir / "\tx.yex"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "song.yex").c_str(), &st), 0);
  // The mode is that of a file created in the ordinary way: with a umask of 022 it is 0644.
  // Writing through a mkstemp file, which starts as 0600, would fail here unless the mode were set
  // afterwards.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~test::CurrentUmask());
}

// No argument, an empty one and one of spaces alone count as the same case. The message goes to
// standard output and standard error stays empty, though the status is 1.
TEST(Command, NoInputFile) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{""},
        std::vector<std::string>{"   "}}) {
    TempDir dir;
    const RunResult r = Mml2yex(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No input file\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

TEST(Command, HelpAndVersion) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    const RunResult r = Mml2yex(dir, {flag});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("usage: mml2yex SCORE\n", 0), 0u) << r.out;
  }
  const RunResult v = Mml2yex(dir, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("mml2yex ", 0), 0u);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// The line "Can't open file NAME" stays as scripts know it; the reason
// and what the name may have meant follow it.
TEST(Command, ScoreThatCannotBeOpened) {
  // The usage text is taken from the command itself, since the message for an unknown option ends
  // with all of it; a change to the help then needs no change here.
  TempDir usage_dir;
  const std::string usage = Mml2yex(usage_dir, {"--help"}).out;
  struct Case {
    std::string argument;
    std::string err;
  };
  // Each case is an argument and the exact standard error it must give. The reasons after the file
  // names are the system's own error texts, so they depend on the platform's wording.
  std::vector<Case> cases = {
      {"song", "Can't open file song.mml\nsong.mml: No such file or directory\n"},
      {"folder", "Can't open file folder.mml\nfolder.mml: Is a directory\n"},
      {"plain.mml/song",
       "Can't open file plain.mml/song.mml\nplain.mml/song.mml: Not a directory\n"},
      {"UP.MML",
       "Can't open file UP.MML.mml\n"
       "UP.MML.mml: No such file or directory\n"
       "UP.MML.mml: note: only a lower-case \".mml\" ending is kept as it is, so \"UP.MML\" was "
       "read as \"UP.MML.mml\"\n"},
      {"Up.Mml",
       "Can't open file Up.Mml.mml\n"
       "Up.Mml.mml: No such file or directory\n"
       "Up.Mml.mml: note: only a lower-case \".mml\" ending is kept as it is, so \"Up.Mml\" was "
       "read as \"Up.Mml.mml\"\n"},
      {"--bogus",
       "Can't open file --bogus.mml\n"
       "--bogus.mml: No such file or directory\n"
       "mml2yex: '--bogus' is no option of mml2yex\n" +
           usage},
  };
  if (::geteuid() != 0) {  // permissions do not bind root
    cases.push_back({"locked", "Can't open file locked.mml\nlocked.mml: Permission denied\n"});
  }
  for (const Case& c : cases) {
    TempDir dir;
    // The same files are laid out for every case, each making one kind of failure: a directory
    // where the score should be, a plain file used as a directory, an upper-case ending, and a
    // score without permissions.
    ASSERT_EQ(::mkdir((dir / "folder.mml").c_str(), 0755), 0);
    WriteFile(dir / "plain.mml", "T\n0\n");
    WriteFile(dir / "UP.MML", "T\n0\n");  // there, but not what is read
    WriteFile(dir / "locked.mml", "T\n0\n");
    ASSERT_EQ(::chmod((dir / "locked.mml").c_str(), 0), 0);
    // For "plain.mml/song" no YEX file can be put beside the score, because plain.mml is a file
    // and not a directory.
    const bool beside = c.argument.find('/') == std::string::npos;
    // An earlier YEX file must survive the failure with its bytes unchanged.
    if (beside) WriteFile(dir / (c.argument + ".yex"), kStale);
    // Listed after the stale file is written, so that the comparison at the end shows only what
    // the command itself added or removed.
    const std::vector<std::string> before = ListDir(dir.path());
    const RunResult r = Mml2yex(dir, {c.argument});
    EXPECT_EQ(r.status, 1) << c.argument;
    EXPECT_EQ(r.out, "") << c.argument;
    EXPECT_EQ(r.err, c.err) << c.argument;
    if (beside) {
      EXPECT_EQ(ReadFile(dir / (c.argument + ".yex")), kStale) << c.argument;
    }
    EXPECT_EQ(ListDir(dir.path()), before) << c.argument;
  }
}

// Arguments after the score are ignored, as they always were, and named.
TEST(Command, ArgumentsAfterTheScoreAreIgnoredWithAWarning) {
  TempDir dir;
  WriteFile(dir / "melody.mml", "T\n0\nA c\n");
  // The comma operator runs the command first and reads its output second. These bytes, from a run
  // with the score alone, are what each case below must write again.
  const std::string yex = (Mml2yex(dir, {"melody"}), ReadFile(dir / "melody.yex"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The note about --lint appears only in the second case, where the option was not also given
  // before the score. In the third it was, so the lint count follows the warning.
  const Case cases[] = {
      {{"melody", "trio"}, "mml2yex: warning: arguments after the score are ignored: 'trio'\n"},
      {{"melody", "--lint", "x y"},
       "mml2yex: warning: arguments after the score are ignored: '--lint' 'x y'\n"
       "mml2yex: note: --lint goes before the score: mml2yex --lint melody\n"},
      {{"--lint", "melody", "--lint"},
       "mml2yex: warning: arguments after the score are ignored: '--lint'\n"
       "melody.mml: 0 warnings\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Mml2yex(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(dir / "melody.yex"), yex) << c.err;
  }
}

TEST(Command, ErrorExitKeepsAnEarlierYexFileAndLeavesNothingBehind) {
  TempDir dir;
  // The first part line is good and the second is not, so the failure comes after part of the
  // score has been read. The column is that of the character after '#': in "A e #x" the x is the
  // 6th, and the caret has five blanks before it.
  WriteFile(dir / "song.mml", "T\n0\nA c d\nA e #x\n");
  WriteFile(dir / "song.yex", kStale);
  const RunResult r = Mml2yex(dir, {"song"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error\n");
  EXPECT_EQ(r.err,
            "song.mml:4:6: error: '#' needs a number of 1 to 3 digits, found 'x'\n"
            "A e #x\n"
            "     ^\n");
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.mml", "song.yex"}));
}

TEST(Command, FlagWithoutDigitWarnsAndSucceeds) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\n0\n*x c\n");
  const RunResult r = Mml2yex(dir, {"song"});
  EXPECT_EQ(r.status, 0);
  std::string ten;
  // This one warning puts "error" on standard output ten times, while the status stays 0 and the
  // YEX file is written.
  for (int i = 0; i < 10; ++i) ten += "error\n";
  EXPECT_EQ(r.out, ten);
  EXPECT_EQ(
      r.err,
      "song.mml:3:2: warning: '*' needs a digit, found 'x'; it is written as *0 [flag-digit]\n"
      "*x c\n"
      " ^\n");
  EXPECT_TRUE(FileExists(dir / "song.yex"));

  // Its kind is one that -Wno- turns off, as every kind in brackets is; the
  // "error" lines that scripts look for stay.
  const RunResult quiet = Mml2yex(dir, {"--lint", "-Wno-flag-digit", "song"});
  // With the kind turned off, the warning is gone from standard error and from the count, but
  // standard output is the same as before.
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, ten);
  EXPECT_EQ(quiet.err, "song.mml: 0 warnings\n");

  // And every kind that an unknown one is told of is taken.
  const RunResult bogus = Mml2yex(dir, {"--lint", "-Wno-bogus", "song"});
  // Unlike an unknown word after the score, an unknown kind is an error and ends the run with
  // status 1.
  EXPECT_EQ(bogus.status, 1);
  const std::string known = "no warning is of the kind 'bogus'; the kinds are ";
  const std::size_t at = bogus.err.find(known);
  // An ASSERT, since the substr below relies on the position being a real one.
  ASSERT_NE(at, std::string::npos) << bogus.err;
  std::string kinds = bogus.err.substr(at + known.size());
  kinds = kinds.substr(0, kinds.find('\n'));
  EXPECT_NE(kinds.find("flag-digit"), std::string::npos) << kinds;
  // Walks the list separated by ", ". For "a, b" the first comma is at 1, giving "a" and from = 3;
  // then find gives npos, which min turns into the size 4, giving "b" and from = 6, which ends the
  // loop.
  for (std::size_t from = 0; from < kinds.size();) {
    const std::size_t comma = std::min(kinds.find(", ", from), kinds.size());
    const std::string kind = kinds.substr(from, comma - from);
    EXPECT_EQ(Mml2yex(dir, {"--lint", "-Wno-" + kind, "song"}).status, 0) << kind;
    from = comma + 2;
  }
}

TEST(Command, YexFileThatCannotBeCreated) {
  TempDir dir;
  // The score's name fits the file system, the YEX file's does not.
  const std::string name = std::string(251, 'n') + ".mml";
  // The name has 251 + 4 = 255 bytes, the longest that common Linux file systems take; with ".yex"
  // added it has 259.
  WriteFile(dir / name, "T\n0\n");
  const RunResult too_long = Mml2yex(dir, {name});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err,
            "Can't open file " + name + ".yex\n" + name + ".yex: File name too long\n");
  // The score is still there and nothing else is, so no part of an output file was left under
  // another name.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{name}));

  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  WriteFile(dir / "out/song.mml", "T\n0\n");
  // Here the name is fine but a directory already has it, so the failure comes from what is on
  // disk and not from the name's length.
  ASSERT_EQ(::mkdir((dir / "out/song.yex").c_str(), 0755), 0);  // in the way
  const RunResult in_the_way = Mml2yex(dir, {"out/song"});
  EXPECT_EQ(in_the_way.status, 1);
  EXPECT_EQ(in_the_way.err, "Can't open file out/song.yex\nout/song.yex: Is a directory\n");
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"song.mml", "song.yex"}));
}

TEST(Command, LineTooLongAndFileTooLargeAreRefused) {
  TempDir dir;
  // A comment counts as any line does.
  WriteFile(dir / "long.mml", "T\n0\nA c\n; " + std::string(4998, 'x') + "\n");
  WriteFile(dir / "long.yex", kStale);
  const RunResult r = Mml2yex(dir, {"long"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "long.mml:4: error: line 4 is 5000 bytes long; a line holds at most 2046 bytes, "
            "comment lines too\n");
  EXPECT_EQ(ReadFile(dir / "long.yex"), kStale);

  // Two lines of 2000 bytes each stay below the line limit of 2046, so it is the size of the
  // output that is refused and not a line.
  WriteFile(dir / "big.mml", "T\n0\n" + std::string(2000, 'r') + "\n" + std::string(2000, 'r'));
  const RunResult big = Mml2yex(dir, {"big"});
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("big.mml: error: the YEX file would be 80047 bytes long"),
            std::string::npos)
      << big.err;
  // No YEX file was there before this run, so its absence shows that no shortened one was written.
  EXPECT_FALSE(FileExists(dir / "big.yex"));
}

TEST(Command, ArgumentTooLongForItsBuffer) {
  TempDir dir;
  // One byte over the limit; the run below, with 2043 bytes, is the longest name that passes.
  const RunResult r = Mml2yex(dir, {std::string(2044, 'a')});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the score name is 2044 bytes long; names of at most 2043 bytes"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ListDir(dir.path()).empty());
  // 2043 bytes fit: the name is tried (and here, too long for the file system).
  const RunResult fits = Mml2yex(dir, {"  " + std::string(2043, 'a')});
  // The argument was 2045 bytes with its two leading spaces, so they are dropped before the length
  // is counted. The error now comes from opening the file, which shows that the length check let
  // the name through.
  const std::string name = std::string(2043, 'a') + ".mml";
  EXPECT_EQ(fits.err, "Can't open file " + name + "\n" + name + ": File name too long\n");
}

}  // namespace
}  // namespace mml2yex

namespace mml2yex {
namespace {

// The real songs written for other MML tools, read from where they are kept.
std::vector<std::string> CorpusFiles() {
  const std::string dir = test::CorpusDir();
  std::vector<std::string> files;
  for (const std::string& name : ListDir(dir)) {
    // SOURCES.md lies among the songs but is not a score.
    if (name != "SOURCES.md") files.push_back(dir + "/" + name);
  }
  return files;
}

TEST(Lint, ChangesNeitherTheFileNorTheStatus) {
  std::vector<std::string> scores = CorpusFiles();
  // Added so that the loop has a score to compile even when the corpus directory holds no songs.
  scores.push_back(test::SourceDir() + "/examples/song.mml");
  for (const std::string& path : scores) {
    // Two directories keep the runs apart: in a shared one the second run would write over the
    // first one's YEX file and the comparison would mean nothing.
    TempDir plain_dir;
    TempDir lint_dir;
    // Only the last part of the path is kept and ".mml" is added even to a name that has it:
    // "a/b.mml" becomes "b.mml.mml". Since the argument then ends in ".mml", the output is this
    // name with ".yex".
    const std::string name = path.substr(path.rfind('/') + 1) + ".mml";  // any extension compiles
    WriteFile(plain_dir / name, ReadFile(path));
    WriteFile(lint_dir / name, ReadFile(path));
    const RunResult plain = Mml2yex(plain_dir, {name});
    const RunResult lint = Mml2yex(lint_dir, {"--lint", name});
    // Scores that do not compile count as well: the test asks for equal results, not for success.
    EXPECT_EQ(lint.status, plain.status) << name;
    EXPECT_EQ(lint.out, plain.out) << name;
    EXPECT_EQ(ReadFile(lint_dir / (name + ".yex")), ReadFile(plain_dir / (name + ".yex"))) << name;
    EXPECT_EQ(FileExists(lint_dir / (name + ".yex")), FileExists(plain_dir / (name + ".yex")));
    // Every line the plain run printed is there, and the count ends the output.
    std::size_t from = 0;
    // Takes the plain run's messages line by line and looks for each anywhere in the lint output,
    // so lint may add lines between them. Their order is not checked.
    for (std::size_t nl; (nl = plain.err.find('\n', from)) != std::string::npos; from = nl + 1) {
      EXPECT_NE(lint.err.find(plain.err.substr(from, nl - from)), std::string::npos) << name;
    }
    EXPECT_NE(lint.err.rfind(name + ": "), std::string::npos) << name;
    EXPECT_EQ(lint.err.back(), '\n');
  }
}

TEST(Lint, EveryErrorInOneRunTheFirstAsWithoutIt) {
  TempDir dir;
  // Each part line holds something to report: the first is where the plain run stops, and lint has
  // to go on through the other two.
  WriteFile(dir / "song.mml", "T\n200\nA c d #x\nA e v\nB *x f# g\n");
  WriteFile(dir / "song.yex", kStale);
  const RunResult plain = Mml2yex(dir, {"song"});
  const RunResult lint = Mml2yex(dir, {"--lint", "song"});
  EXPECT_EQ(lint.status, 1);
  EXPECT_EQ(lint.out, plain.out);  // "error", once: the stop's
  EXPECT_EQ(plain.out, "error\n");
  // The plain run's message must come first and unchanged. "A e v" has five characters, so the
  // missing volume is reported at column 6, just past the end. The closing count is of errors and
  // warnings; the note is not in it.
  EXPECT_EQ(lint.err,
            plain.err +
                "song.mml:4:6: error: 'v' needs a volume of 1 or 2 digits, found the end of the "
                "line\n"
                "A e v\n"
                "     ^\n"
                "song.mml:5:4: warning: '*' needs a digit, found 'x'; it is written as *0 "
                "[flag-digit]\n"
                "B *x f# g\n"
                "   ^\n"
                "song.mml:5:8: error: '#' needs a number of 1 to 3 digits, found a blank\n"
                "B *x f# g\n"
                "       ^\n"
                "song.mml:5:8: note: '#' right after 'f' is no sharp but a driver command, which "
                "needs a number; a sharp is '+', as in 'f+'\n"
                "song.mml: 3 errors, 1 warning\n");
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.mml", "song.yex"}));
}

TEST(Lint, CountEndsTheOutput) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\nx\nABC c\n");
  const RunResult r = Mml2yex(dir, {"--lint", "song"});
  EXPECT_EQ(r.status, 0);
  // Compares only the end of the output, so what the two warnings say is left open here; the point
  // is that the count is the last line.
  EXPECT_EQ(r.err.substr(r.err.size() - std::string("song.mml: 2 warnings\n").size()),
            "song.mml: 2 warnings\n");
  // An option alone is no score, so this ends as a run without arguments does.
  EXPECT_EQ(Mml2yex(dir, {"--lint"}).out, "No input file\n");
}

TEST(Lint, NoiseControlOnARealSong) {
  const std::string path = test::CorpusDir() + "/ctrmml_idk.mml";
  if (!FileExists(path)) GTEST_SKIP() << "no corpus song at " << path;
  TempDir dir;
  // The song goes through PartLinesOnly first, as the test needs status 0 from the runs below.
  WriteFile(dir / "idk.mml", test::PartLinesOnly(ReadFile(path)));
  const RunResult all = Mml2yex(dir, {"--lint", "idk"});
  EXPECT_EQ(all.status, 0);
  // Of each kind, 20 shown and one line for the rest; the count is of all.
  std::map<std::string, int> shown;
  std::size_t from = 0;
  for (std::size_t nl; (nl = all.err.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = all.err.substr(from, nl - from);
    // Lines without ": warning: ", such as quoted source lines, are not counted.
    if (line.find(": warning: ") == std::string::npos) continue;
    // The key runs from the last '[' to the end of the line, as in "[flag-digit]". The last one is
    // used because the message may quote a '[' of its own; a warning without a kind would make
    // substr throw.
    ++shown[line.substr(line.rfind('['))];
  }
  // 20 is the most shown of one kind, and this song has more than that of both kinds.
  EXPECT_EQ(shown["[skipped]"], 20);
  EXPECT_EQ(shown["[leftover]"], 20);
  EXPECT_NE(all.err.find("idk.mml: and "), std::string::npos);
  EXPECT_NE(all.err.find(" more [skipped]\n"), std::string::npos);

  const RunResult quiet = Mml2yex(dir, {"--lint", "-Wno-skipped", "-Wno-leftover", "idk"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err.find("[skipped]"), std::string::npos);
  EXPECT_EQ(quiet.err.find("[leftover]"), std::string::npos);
  // Turning kinds off changes only what is printed; the song is still compiled.
  EXPECT_FALSE(ReadFile(dir / "idk.yex").empty());

  const RunResult bogus = Mml2yex(dir, {"--lint", "-Wno-bogus", "idk"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_NE(bogus.err.find("no warning is of the kind 'bogus'; the kinds are "), std::string::npos);
}

}  // namespace
}  // namespace mml2yex
