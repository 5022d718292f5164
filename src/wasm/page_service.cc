/*
 * Answers the page's questions about the score last given to Edit, by asking the language service
 * and translating places both ways. A line and column from the page become a service position
 * through At; places in the answers go back through Placed, or one token at a time in Tokens. Edit
 * has to come before the queries, since they read the document that it sets.
 */
#include "wasm/page_service.h"

#include <utility>

namespace mml2yex::web {

using service::Json;
using service::Position;

namespace {

// A score's strings need not be UTF-8 (see playground.cc).
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Bytes are the unit in which the page and the compiler meet.
PageService::PageService() : service_("score.mml", service::Encoding::kUtf8) {}

bool PageService::Edit(std::string_view score, Playground& song) {
  service_.SetText(std::string(score));
  const service::Analysis& a = service_.analysis();
  const Json diagnostics = service_.Diagnostics();
  std::vector<std::pair<int, int>> ends;
  // The two lists are paired by index, the JSON giving the end place of the same entry in `a`; the
  // loop stops at the shorter one.
  for (std::size_t i = 0; i < a.diagnostics.size() && i < diagnostics.size(); ++i) {
    const Json end = Place(service::PositionFrom(diagnostics[i]["range"]["end"]));
    ends.emplace_back(end["line"].get<int>(), end["column"].get<int>());
  }
  return song.Adopt(a, ends);
}

Json PageService::Place(const Position& p) const {
  const service::TextDocument& d = service_.document();
  const auto [line, column] = d.LineColumnOf(d.Offset(p, service_.encoding()));
  return {{"line", line}, {"column", column}};
}

Json PageService::Placed(Json j) const {
  // An object with more than these two keys is searched within instead, so a range has its start
  // and end rewritten separately.
  if (j.is_object() && j.size() == 2 && j.contains("line") && j.contains("character")) {
    return Place(service::PositionFrom(j));
  }
  if (j.is_structured()) {
    for (Json& each : j) each = Placed(std::move(each));
  }
  return j;
}

Position PageService::At(int line, int column) const {
  return service_.document().PositionOf(line, column, service_.encoding());
}

std::string PageService::Hover(int line, int column) {
  text_ = Text(Placed(service_.Hover(At(line, column))));
  return text_;
}

std::string PageService::InlayHints(int first, int last) {
  // The column just past the last byte, so that the range takes in the whole line: 5 bytes give 6.
  const int end = static_cast<int>(service_.document().Line(last).size()) + 1;
  text_ = Text(Placed(service_.InlayHints({At(first, 1), At(last, end)})));
  return text_;
}

std::string PageService::CodeActions(int first, int last) {
  const int end = static_cast<int>(service_.document().Line(last).size()) + 1;
  text_ = Text(Placed(service_.CodeActions({At(first, 1), At(last, end)}, "score")));
  return text_;
}

const std::vector<std::int32_t>& PageService::Tokens(int first, int last) {
  const std::vector<int> data = service_.SemanticTokenData(first, last);
  const service::TextDocument& d = service_.document();
  tokens_.clear();
  tokens_.reserve(data.size() / 5 * 4);
  Position at;
  for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
    // Places are relative to the token before: the character adds up on the same line and restarts
    // from 0 on a new one. Data 0 4 2 1 0, then 0 3 1 2 0, gives characters 4 and 7.
    const int line_delta = data[i];
    at.line += line_delta;
    at.character = (line_delta ? 0 : at.character) + data[i + 1];
    const std::size_t from = d.Offset(at, service_.encoding());
    const auto [line, column] = d.LineColumnOf(from);
    tokens_.push_back(line);
    tokens_.push_back(column);
    tokens_.push_back(column + data[i + 2]);  // bytes, as the places
    tokens_.push_back(data[i + 3]);
  }
  return tokens_;
}

std::string PageService::Legend() { return service::SemanticTokensLegend().dump(); }

}  // namespace mml2yex::web
