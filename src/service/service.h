// The language service: what an editor asks about a score, answered from
// the compiler and the playback model (service/analysis.h). A document's
// bytes go in, whole or by the editor's changes; the answers come out as
// the JSON values of the Language Server Protocol (diagnostics, hover,
// inlay hints, symbols, semantic tokens, folding ranges, code actions), in
// the editor's way of counting characters. The server (lsp/) and the
// playground's WebAssembly call the same functions.
#pragma once

#include <climits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "service/analysis.h"
#include "service/document.h"

namespace mml2yex::service {

using Json = nlohmann::json;

// The protocol's Position and Range, from their JSON and back.
Position PositionFrom(const Json& j);
Range RangeFrom(const Json& j);
Json ToJson(const Position& p);
Json ToJson(const Range& r);

// The legend of SemanticTokens(): {"tokenTypes", "tokenModifiers"}.
Json SemanticTokensLegend();

class ScoreService {
 public:
  // `name` stands for the score in messages ("song.mml:3:2: ...").
  explicit ScoreService(std::string name = "score.mml", Encoding encoding = Encoding::kUtf16);

  const std::string& name() const { return name_; }
  void set_encoding(Encoding encoding) { encoding_ = encoding; }
  Encoding encoding() const { return encoding_; }
  // {"noWarn": ["skipped", ...], "inlayHints": false}; what is left out
  // stays as it was. Returns the kind names it does not know.
  std::vector<std::string> Configure(const Json& settings);
  const Settings& settings() const { return settings_; }

  void SetText(std::string text);
  // The protocol's content changes, in order: each with a "range" replaces
  // that range, one without replaces the whole text.
  void Change(const Json& changes);
  const TextDocument& document() const { return document_; }

  // The compiler's reading of the text as it is now: compiled when first
  // asked for after a change.
  const Analysis& analysis();
  bool analyzed() const { return analysis_ != nullptr; }
  // Works out the playback model's times of the analysis, which hover and
  // inlay hints read, ahead of their asking.
  void Prepare() { analysis().timing(); }

  // Diagnostic[]; `uri` names the document in their related information.
  Json Diagnostics(const std::string& uri = "");
  // Hover, or null where there is nothing to tell.
  Json Hover(Position at);
  // InlayHint[] for the lines in `range`.
  Json InlayHints(Range range);
  // DocumentSymbol[].
  Json DocumentSymbols();
  // {"data": [...]}, in the legend's types.
  Json SemanticTokens();
  // Those numbers, of the compiler's lines `first` to `last` alone.
  std::vector<int> SemanticTokenData(int first = 1, int last = INT_MAX);
  // FoldingRange[].
  Json FoldingRanges();
  // CodeAction[] for the diagnostics in `range`: only the fixes that,
  // compiled, take their warning away and change nothing else.
  Json CodeActions(Range range, const std::string& uri);

  // yexdump --svg --lanes of the song; empty when the score gives no song.
  std::string RollSvg();
  // The song's length as yexdump --summary tells it: {"seconds", "total"
  // (its line), "loops", "cut"}; null when the score gives no song.
  Json Summary();

 private:
  void Forget();
  Range RangeOf(const Diagnostic& d);
  Json DiagnosticJson(const Diagnostic& d, const std::string& uri);

  std::string name_;
  Encoding encoding_;
  Settings settings_;
  TextDocument document_;
  std::unique_ptr<Analysis> analysis_;
  std::unique_ptr<Analysis> previous_;  // the last one, for the room the next needs
};

}  // namespace mml2yex::service
