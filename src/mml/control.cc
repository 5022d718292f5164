#include "mml/translator.h"

namespace mml2yex {

void Translator::FlagWithoutDigit(std::uint8_t code, int column, int found) {
  reporter_.Output("error");
  if (!FirstCompileOfLine()) return;
  // A run of them, each right after the one before ("****" drawn as a
  // border), is told once, with its count.
  if (pending_flag_.column && code == pending_flag_.code && column == pending_flag_.last + 2) {
    pending_flag_.last = column;
    ++pending_flag_.more;
    return;
  }
  FlushFlagWarning();
  pending_flag_ = {column, column, code, found, 0};
}

void Translator::FlushFlagWarning() {
  if (!pending_flag_.column) return;
  const PendingFlag f = pending_flag_;
  pending_flag_.column = 0;
  const char command = f.code == kCodeStar ? '*' : 'V';
  std::string message = std::string("'") + command + "' needs a digit, found " +
                        DescribeChar(f.found == kNoChar ? -1 : f.found) + "; it is written as " +
                        command + "0";
  if (f.more == 1) message += " (and so is the one right after it)";
  if (f.more > 1) message += " (and so are the " + std::to_string(f.more) + " right after it)";
  Warn(f.column, message, WarningKind::kFlagDigit);
}

}  // namespace mml2yex
