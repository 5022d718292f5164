#include "service/fixes.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "common/c_number.h"

namespace mml2yex::service {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where a message stands, as a byte offset of its text; npos for the whole file.
std::size_t OffsetOf(const TextDocument& d, const Diagnostic& m) {
  if (m.line <= 0) return std::string::npos;
  return d.OffsetOf(m.line, std::max(m.column, 1));
}

// The offset after the edits of a byte before them; a byte they replaced
// goes to the start of its replacement.
std::size_t Moved(std::size_t offset, const std::vector<ByteEdit>& edits) {
  if (offset == std::string::npos) return offset;
  std::ptrdiff_t shift = 0;
  for (const ByteEdit& e : edits) {
    if (offset < e.from) break;
    if (offset < e.to) return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.from) + shift);
    shift +=
        static_cast<std::ptrdiff_t>(e.text.size()) - static_cast<std::ptrdiff_t>(e.to - e.from);
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

// The parts' lengths and loops as played, which a fix that changes a
// length is meant to change.
bool AboutLengths(const Diagnostic& m) {
  return m.kind == WarningKind::kPartLength || m.kind == WarningKind::kLoopLength;
}

using Key = std::tuple<int, int, std::string, std::size_t>;
Key KeyOf(const Diagnostic& m, std::size_t offset) {
  return {static_cast<int>(m.severity), static_cast<int>(m.kind), m.message, offset};
}

// The text between `opening` and the next '\'' in `message`; empty
// without them.
std::string_view QuotedAfter(std::string_view message, std::string_view opening) {
  const std::size_t start = message.find(opening);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + opening.size();
  const std::size_t end = message.find('\'', from);
  return end == std::string_view::npos ? std::string_view() : message.substr(from, end - from);
}

std::optional<Fix> Propose(const Analysis& a, const TextDocument& document, const Diagnostic& d) {
  const std::string& text = document.text();
  const std::string_view line = document.Line(d.line);
  const std::size_t at = OffsetOf(document, d);
  switch (d.kind) {
    case WarningKind::kSharp:
      if (at < text.size() && text[at] == '#') {
        const std::string note = d.column >= 2 ? std::string(1, text[at - 1]) : std::string();
        return Fix{"Write the sharp as '+'" + (note.empty() ? "" : ": '" + note + "+'"),
                   {{at, at + 1, "+"}}};
      }
      return std::nullopt;
    case WarningKind::kLineEnds: {
      Fix fix{"Save with LF line ends: CR LF becomes LF", {}};
      for (std::size_t i = text.find('\r'); i != std::string::npos; i = text.find('\r', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n') {
          // The editor counts CR LF as one line end: the edit replaces it whole.
          fix.edits.push_back({i, i + 2, "\n"});
        } else if (i + 1 == text.size()) {
          fix.edits.push_back({i, i + 1, ""});
        }
      }
      if (fix.edits.empty()) return std::nullopt;
      return fix;
    }
    case WarningKind::kEncoding:
      if (d.line == 1 && d.column == 1 &&
          text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        return Fix{"Drop the byte order mark", {{0, kByteOrderMark.size(), ""}}};
      }
      return std::nullopt;
    case WarningKind::kPartState: {
      // The commands the warning names, at the start of the part's first
      // line of its own; a line every part gets has no such place.
      const LineInfo* info = a.Line(d.line);
      const std::size_t open = d.message.find('`');
      const std::size_t close = open == std::string::npos ? open : d.message.find('`', open + 1);
      if (!info || info->role != LineRole::kPart || close == std::string::npos) {
        return std::nullopt;
      }
      const std::string commands = d.message.substr(open + 1, close - open - 1);
      int first = d.line;
      for (int n = 3; n < d.line; ++n) {
        const LineInfo* other = a.Line(n);
        if (other && other->role == LineRole::kPart && other->part == info->part) {
          first = n;
          break;
        }
      }
      const std::string_view first_text = document.Line(first);
      const std::size_t start = document.OffsetOf(first, 1);
      Fix fix{"Begin part " + std::string(1, static_cast<char>('A' + info->part)) + " with `" +
                  commands + "`",
              {}};
      if (first_text.size() >= 3) {
        fix.edits.push_back({start + 2, start + 2, commands + " "});
      } else {
        const std::size_t end = start + first_text.size();
        fix.edits.push_back({end, end, first_text.size() == 2 ? commands : " " + commands});
      }
      return fix;
    }
    case WarningKind::kTie: {
      // "c4&c4" held as one note: "c4&4", the second note's name dropped.
      // Only where both notes are the same, which the message then says.
      const std::string_view write = QuotedAfter(d.message, "for one note write '");
      if (write.empty() || at + 1 >= text.size() || text[at] != '&') return std::nullopt;
      std::size_t name = 1;
      if (at + 2 < text.size() && (text[at + 2] == '+' || text[at + 2] == '-')) ++name;
      return Fix{"Tie as one note: '" + std::string(write) + "'", {{at + 1, at + 1 + name, ""}}};
    }
    case WarningKind::kTempo: {
      // A tempo written in beats per minute: the nearest Timer B that the
      // message gives, in the number's place.
      const std::size_t said = d.message.find(" bpm write ");
      if (said == std::string::npos || at >= text.size()) return std::nullopt;
      std::size_t digits = said + std::string_view(" bpm write ").size();
      if (d.message.compare(digits, 2, "'t") == 0) digits += 2;
      std::size_t digits_end = digits;
      while (digits_end < d.message.size() &&
             std::isdigit(static_cast<unsigned char>(d.message[digits_end]))) {
        ++digits_end;
      }
      const std::string nearest = d.message.substr(digits, digits_end - digits);
      if (nearest.empty()) return std::nullopt;
      std::size_t from = at;
      std::size_t to = at;
      if (d.line == 2) {
        std::size_t used = 0;
        ReadCNumber(line, &used);
        to = document.OffsetOf(2, 1) + used;
      } else {
        const CompiledCommand* c = a.CommandAt(d.line, d.column);
        if (!c || c->ch != 't' || c->column != d.column) return std::nullopt;
        from = at + 1;
        to = document.OffsetOf(d.line, c->end);
      }
      if (to <= from) return std::nullopt;
      return Fix{"Write Timer B " + nearest + " for the tempo meant", {{from, to, nearest}}};
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::string Apply(std::string_view text, const std::vector<ByteEdit>& edits) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  for (const ByteEdit& e : edits) {
    out.append(text.substr(at, e.from - at)).append(e.text);
    at = e.to;
  }
  out.append(text.substr(at));
  return out;
}

bool FixHolds(const Analysis& before, const TextDocument& document, const Diagnostic& d,
              const Fix& fix, const Analysis& after) {
  if (before.counted_only != after.counted_only) return false;
  const TextDocument fixed(Apply(document.text(), fix.edits));
  std::vector<Key> expected, got;
  bool gone = false;
  for (const Diagnostic& m : before.diagnostics) {
    if (!gone && &m == &d) {
      gone = true;
      continue;
    }
    if (AboutLengths(m)) continue;
    expected.push_back(KeyOf(m, Moved(OffsetOf(document, m), fix.edits)));
  }
  for (const Diagnostic& m : after.diagnostics) {
    if (!AboutLengths(m)) got.push_back(KeyOf(m, OffsetOf(fixed, m)));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  return gone && expected == got;
}

std::optional<Fix> FixFor(const Analysis& a, const TextDocument& document, const Diagnostic& d,
                          const Settings& settings) {
  std::optional<Fix> fix = Propose(a, document, d);
  if (!fix) return std::nullopt;
  const Analysis after = Analyze(Apply(document.text(), fix->edits), a.name, settings, false);
  if (!FixHolds(a, document, d, *fix, after)) return std::nullopt;
  return fix;
}

}  // namespace mml2yex::service
