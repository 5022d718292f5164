// The playground's highlighter (web/src/mml.js) reads a line's characters
// as the compiler does: its sets of command characters, notes, rests and
// ties, and commands whose number is a value, held to the dispatcher itself.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "mml/dispatch.h"
#include "mml/translator.h"
#include "test_support.h"

namespace mml2yex {
namespace {

// The string constants `const NAME = '...';` of the highlighter.
std::map<std::string, std::string> HighlighterSets() {
  const std::string js = test::ReadFile(std::string(MML2YEX_SOURCE_DIR) + "/web/src/mml.js");
  std::map<std::string, std::string> sets;
  const std::regex constant(R"(const ([A-Z]+) = '([^'\\]*)';)");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), constant); it != std::sregex_iterator();
       ++it) {
    sets[(*it)[1]] = (*it)[2];
  }
  return sets;
}

std::set<char> SetOf(const std::string& text) { return std::set<char>(text.begin(), text.end()); }

TEST(Highlighter, KnowsTheCommandsAsTheDispatcherReadsThem) {
  std::map<std::string, std::string> js = HighlighterSets();
  for (const char* name : {"COMMANDS", "NOTES", "RESTS", "VALUED"}) {
    ASSERT_TRUE(js.count(name)) << "web/src/mml.js has no const " << name;
  }
  // What the dispatcher makes of every character, first on a line and as a
  // command followed by "4".
  std::set<char> commands, notes, rests, valued;
  YexWriter writer;
  test::CollectingReporter reporter;
  Translator t(writer, reporter, "song.mml");
  for (int c = 1; c < 256; ++c) {
    if (SelectLine(c, 0).keepgoing && !IsPartLetter(c)) commands.insert(static_cast<char>(c));
  }
  for (const char c : commands) {
    const int before_records = writer.filepos;
    const int before_length = 77;  // a length that no form gives
    t.defnotelength = t.notelength = before_length;
    LineScan s = t.SetLine(std::string(1, c) + "4");
    s.Read();
    Dispatch(t, s);
    const bool wrote = writer.filepos != before_records;
    const int code = writer.last_record.code;
    const bool length = (wrote && HasLengthParam(code)) || t.defnotelength != before_length;
    if (wrote && IsNoteCode(code)) notes.insert(c);
    if (wrote && HasLengthParam(code) && !IsNoteCode(code)) rests.insert(c);
    if (s.mmlstringpos > 2 && !length) valued.insert(c);  // it took the "4"
  }
  EXPECT_EQ(SetOf(js["COMMANDS"]), commands);
  EXPECT_EQ(SetOf(js["NOTES"]), notes);
  EXPECT_EQ(SetOf(js["RESTS"]), rests);
  EXPECT_EQ(SetOf(js["VALUED"]), valued);
}

}  // namespace
}  // namespace mml2yex
