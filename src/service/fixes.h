// The fixes of the warnings that have one sure fix, each checked by
// compiling the score before and after: the warning goes, and every other
// message stays as it was, at the same place in the text. Only the
// comparison of the parts' lengths and loops is left out: a fix that
// changes a note's length (a sharp read as '#' and its number, the length a
// part starts in, a tie's second note) is meant to change them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/analysis.h"
#include "service/document.h"

namespace mml2yex::service {

// The bytes [from, to) of the text replaced by `text`.
struct ByteEdit {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string text;
};

struct Fix {
  std::string title;
  std::vector<ByteEdit> edits;  // in order, apart
};

// The text with `edits` made.
std::string Apply(std::string_view text, const std::vector<ByteEdit>& edits);

// The fix of `d`, a warning of `a` (one of a.diagnostics), the analysis of
// `document`, when it has one
// and the compile of the fixed text holds it.
std::optional<Fix> FixFor(const Analysis& a, const TextDocument& document, const Diagnostic& d,
                          const Settings& settings);

// Whether the analysis `after`, of the text `document` with `fix` made,
// has the messages of `before` but `d`, each where the fix moved it.
bool FixHolds(const Analysis& before, const TextDocument& document, const Diagnostic& d,
              const Fix& fix, const Analysis& after);

}  // namespace mml2yex::service
