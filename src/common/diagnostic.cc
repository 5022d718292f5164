#include "common/diagnostic.h"

#include <algorithm>
#include <cstdio>

namespace mml2yex {
namespace {

constexpr std::size_t kWindow = 60;  // bytes shown each side of the column on long lines

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

const char* SeverityName(Severity s) { return s == Severity::kError ? "error" : "warning"; }

// By WarningKind, kNone first.
constexpr std::string_view kKindNames[] = {
    "",           "empty",        "encoding",      "line-ends", "timer-b",
    "tempo",      "part-letters", "indented-part", "semicolon", "skipped",
    "leftover",   "sharp",        "tie",           "range",     "loop",
    "part-state", "part-length",  "loop-length",   "silent",    "flag-digit",
};
static_assert(sizeof kKindNames / sizeof kKindNames[0] == kWarningKindCount,
              "a name for every kind");

// The source line and a caret under `column`. Control bytes would upset the
// terminal and are shown as blanks; tabs are kept in the caret line so that
// the caret lands under its byte whatever the tab width.
std::string SourceExcerpt(const std::string& line, int column) {
  std::size_t from = 0;
  std::size_t to = line.size();
  const auto col = static_cast<std::size_t>(column);  // 1-based, may be one past the end
  if (line.size() > 2 * kWindow) {
    if (col > kWindow + 1) from = col - 1 - kWindow;
    to = std::min(line.size(), col + kWindow);
  }
  std::string shown = from > 0 ? "..." : "";
  std::string caret(shown.size(), ' ');
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    shown += (c < 32 && c != '\t') || c == 127 ? ' ' : static_cast<char>(c);
    if (i + 1 < col && !IsUtf8Continuation(c)) caret += c == '\t' ? '\t' : ' ';
  }
  if (to < line.size()) shown += "...";
  return shown + "\n" + caret + "^\n";
}

}  // namespace

const std::vector<WarningKind>& WarningKinds() {
  static const std::vector<WarningKind> kinds = [] {
    std::vector<WarningKind> all;
    for (int k = 1; k < kWarningKindCount; ++k) all.push_back(static_cast<WarningKind>(k));
    return all;
  }();
  return kinds;
}

std::string_view KindName(WarningKind kind) { return kKindNames[static_cast<int>(kind)]; }

std::optional<WarningKind> KindNamed(std::string_view name) {
  for (WarningKind kind : WarningKinds()) {
    if (KindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string FormatDiagnostic(const Diagnostic& d) {
  std::string where = d.file;
  if (d.line > 0) where += ":" + std::to_string(d.line);
  if (d.line > 0 && d.column > 0) where += ":" + std::to_string(d.column);
  std::string out = where + ": " + SeverityName(d.severity) + ": " + d.message;
  if (d.kind != WarningKind::kNone) out += " [" + std::string(KindName(d.kind)) + "]";
  out += "\n";
  if (d.line > 0 && d.column > 0) out += SourceExcerpt(d.source_line, d.column);
  for (const std::string& note : d.notes) out += where + ": note: " + note + "\n";
  return out;
}

std::string DescribeChar(int c) {
  switch (c) {
    case -1: return "the end of the line";
    case ' ': return "a blank";
    case '\t': return "a tab";
    case '\r': return "a carriage return";
    default: break;
  }
  if (c >= 33 && c <= 126) return std::string("'") + static_cast<char>(c) + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "byte 0x%02X", static_cast<unsigned>(c));
  return hex;
}

}  // namespace mml2yex
