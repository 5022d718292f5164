// The playground colours a score by the language service's semantic tokens
// (web/src/language.js): those tokens must read each character as the
// dispatcher does, and the page must have a colour for every type of token
// that the service gives.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mml/command_chars.h"
#include "mml/dispatch.h"
#include "mml/translator.h"
#include "service/service.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using service::Json;

// The token types that the page's TOKEN_STYLES gives a colour.
std::set<std::string> PageStyles() {
  const std::string js = test::ReadFile(std::string(MML2YEX_SOURCE_DIR) + "/web/src/language.js");
  const std::size_t from = js.find("export const TOKEN_STYLES = {");
  const std::size_t to = js.find("\n};", from);
  EXPECT_NE(from, std::string::npos) << "web/src/language.js has no TOKEN_STYLES";
  std::set<std::string> types;
  if (from == std::string::npos || to == std::string::npos) return types;
  const std::string table = js.substr(from, to - from);
  const std::regex entry(R"(\n  ([A-Za-z]+): \{)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
       it != std::sregex_iterator(); ++it) {
    types.insert((*it)[1]);
  }
  return types;
}

TEST(Highlighter, ThePageColoursEveryTypeOfToken) {
  const Json legend_json = service::SemanticTokensLegend();
  std::set<std::string> legend;
  for (const Json& type : legend_json["tokenTypes"]) legend.insert(type);
  EXPECT_EQ(PageStyles(), legend);
}

// The types of the tokens at the byte columns of line 3 of `score`, "" where none.
std::vector<std::string> TypesOnLine3(const std::string& score, int columns) {
  service::ScoreService s("song.mml", service::Encoding::kUtf8);
  s.SetText(score);
  const std::vector<int> data = s.SemanticTokenData(3, 3);
  const Json legend = service::SemanticTokensLegend()["tokenTypes"];
  std::vector<std::string> types(static_cast<std::size_t>(columns) + 1);
  int character = 0;
  for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
    character = (data[i] ? 0 : character) + data[i + 1];
    for (int c = character; c < character + data[i + 2] && c < columns; ++c) {
      types[static_cast<std::size_t>(c) + 1] = legend[static_cast<std::size_t>(data[i + 3])];
    }
  }
  return types;
}

TEST(Highlighter, TheTokensReadEveryCharacterAsTheDispatcherDoes) {
  YexWriter writer;
  test::CollectingReporter reporter;
  Translator t(writer, reporter, "song.mml");
  for (int c = 1; c < 256; ++c) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    const std::string what = "the character " + std::to_string(c);
    // What the dispatcher makes of it, followed by "4", in a part's line.
    const int before_records = writer.filepos;
    t.defnotelength = t.notelength = 77;  // a length that no form gives
    t.octnum = 3;
    LineScan scan = t.SetLine(std::string(1, static_cast<char>(c)) + "4");
    scan.Read();
    const bool command = SelectLine(c, 0).keepgoing && !IsPartLetter(c);
    if (command) Dispatch(t, scan);
    const bool wrote = writer.filepos != before_records;
    const int code = writer.last_record.code;
    const bool timed = wrote && HasLengthParam(code);
    const bool took_four = scan.mmlstringpos > 2;
    const bool state = !wrote && (t.octnum != 3 || t.defnotelength != 77);

    const std::vector<std::string> types =
        TypesOnLine3("T\n200\nA " + std::string(1, static_cast<char>(c)) + "4\n", 4);
    if (!command) {
      EXPECT_EQ(types[3], "skipped") << what;
      continue;
    }
    if (timed) {
      // A note, a rest or a tie, and its length.
      EXPECT_EQ(types[3], "variable") << what;
      EXPECT_EQ(types[4], "number") << what;
    } else {
      EXPECT_EQ(types[3], state ? "keyword" : "macro") << what;
      // A number that the command takes is the command's.
      if (took_four) {
        EXPECT_EQ(types[4], types[3]) << what;
      }
    }
  }
}

}  // namespace
}  // namespace mml2yex
