// The language service as the page asks it: the score being typed, its
// analysis, which is also the song that the page's compile gives, and the
// service's answers with every place in them as the compiler counts it (a
// 1-based line and byte column). The page maps those onto its editor's text
// however it holds the score, decoded or a byte a character, and its lines
// are the compiler's: only a line feed ends one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/service.h"
#include "wasm/playground.h"

namespace mml2yex::web {

class PageService {
 public:
  PageService();

  // Takes `score` as the text, analyses it and makes its song that of
  // `song`, messages and all: true when it gives a YEX file.
  bool Edit(std::string_view score, Playground& song);

  // The service's answers, as JSON, with {"line", "column"} for each place:
  // the hover at a place (null for none); the inlay hints and the checked
  // quick fixes of lines `first` to `last`.
  std::string Hover(int line, int column);
  std::string InlayHints(int first, int last);
  std::string CodeActions(int first, int last);
  // The semantic tokens of lines `first` to `last`, four numbers a token:
  // line, column, end column and its type, an index into Legend()'s
  // "tokenTypes"; in order, none across a line's end.
  const std::vector<std::int32_t>& Tokens(int first, int last);
  const std::vector<std::int32_t>& tokens() const { return tokens_; }  // the last
  static std::string Legend();

 private:
  // The compiler's line and column of an editor's place.
  service::Json Place(const service::Position& p) const;
  // `j` with each of its places {"line", "character"} given as Place does.
  service::Json Placed(service::Json j) const;
  service::Position At(int line, int column) const;

  service::ScoreService service_;
  std::vector<std::int32_t> tokens_;
  std::string text_;  // the last answer
};

}  // namespace mml2yex::web
