// The line scanner, and the translator's turn of the dispatcher.
#include <algorithm>
#include <cstring>

#include "mml/dispatch.h"
#include "mml/translator.h"

namespace mml2yex {

MML2YEX_HOT void Translator::selmmlevent(LineScan& s) { Dispatch(*this, s); }

void Translator::InterpretMML(ScoreReader& score) {
  std::string_view line;
  // The watched loop is a copy of its own, so that the plain one stays lean.
  if (observers_.empty()) {
    while (score.Next(&line)) CompileLineAs<false>(line, score.line_number());
  } else {
    while (score.Next(&line)) {
      for (TranslationObserver* o : observers_) {
        o->LineRead(currentchannel, score.line_number(), line);
      }
      CompileLineAs<true>(line, score.line_number());
    }
  }
  writer_.endtrack(currentchannel);
  for (TranslationObserver* o : observers_) o->PartDone(currentchannel);
}

void Translator::CompileLine(std::string_view line, int number) {
  if (!observers_.empty()) return CompileLineAs<true>(line, number);
  CompileLineAs<false>(line, number);
}

template <bool kObserved>
void Translator::CompileLineAs(std::string_view line, int number) {
  // The rest of a line that is not compiled is never looked at.
  const int first = line.empty() ? kNoChar : static_cast<unsigned char>(line[0]);
  const LineSelection selected = SelectLine(first, currentchannel);
  if (!selected.keepgoing) return;
  const int start = selected.mmlstringpos;
  line_number_ = number;
  line_is_shared_ = start == 1;
  LineScan s = SetLine(line);
  s.mmlstringpos = start;
  while (s.mmlstringpos - 1 < s.length) {
    s.Read();
    if constexpr (kObserved) {
      const int column = s.mmlstringpos;
      const int ch = s.Buffer2;
      const int before = writer_.filepos;
      s.length_end = 0;
      if (recovery_) {
        try {
          selmmlevent(s);
        } catch (const CompileError& e) {
          GoOnAfter(e, column, s);
          continue;
        }
      } else {
        selmmlevent(s);
      }
      if (!kIsCommandChar[ch]) {
        for (TranslationObserver* o : observers_) o->Skipped(column, ch, FirstCompileOfLine());
        continue;
      }
      CommandEvent e;
      e.part = currentchannel;
      e.line = number;
      e.column = column;
      e.end = s.mmlstringpos;
      e.form_end = s.length_end ? s.length_end : e.end;
      e.ch = ch;
      if (writer_.last_record.at == before) {
        e.code = writer_.last_record.code;
        e.param = writer_.last_record.param;
      }
      e.octnum = octnum;
      e.defnotelength = defnotelength;
      e.first_compile = FirstCompileOfLine();
      for (TranslationObserver* o : observers_) o->Command(e);
    } else {
      selmmlevent(s);
    }
  }
  if (pending_flag_.column) FlushFlagWarning();
  if constexpr (kObserved) {
    for (TranslationObserver* o : observers_) o->LineDone(FirstCompileOfLine());
  }
}

LineScan Translator::SetLine(std::string_view line) {
  std::size_t n = std::min(line.size(), kMaxLineLength);
  if (n > 0) {
    if (const void* nul = std::memchr(line.data(), '\0', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(nul) - line.data());
    }
    std::memcpy(line_.Buffer, line.data(), n);
  }
  std::memset(line_.Buffer + n, 0, kLinePadding);
  line_.RetVal = static_cast<int>(n);
  return LineScan{line_.Buffer, line_.RetVal};
}

void Translator::GoOnAfter(const CompileError& e, int command_column, LineScan& s) {
  // A line compiled into every part stops the same way in every pass.
  if (FirstCompileOfLine()) recovery_->Error(e);
  const LineView line = Line();
  // A header ("#title Ode to Joy") is words, not commands: the stop on its
  // '#' is all there is to say of it.
  if (line.At(1) == '#' && IsAsciiLetter(line.At(2))) {
    s.mmlstringpos = line.size() + 1;
    return;
  }
  // What stands where the number should be is the command's: the
  // characters that select no command ("#x", "v+2"), or a word of prose.
  int resume = std::max(e.diagnostic.column, command_column + 1);
  resume = line.RunEnd(
      resume, [](int c) { return c != kNoChar && !IsCommandChar(c) && c != ' ' && c != '\t'; });
  const int word_end = line.RunEnd(resume, IsAsciiLetter);
  if (IsProseWord(line.Columns(resume, word_end))) resume = word_end;
  s.mmlstringpos = resume;
}

void Translator::Warn(int column, std::string message, WarningKind kind) const {
  reporter_.Report(LineDiagnostic(Severity::kWarning, score_name_, line_number_, column,
                                  std::move(message), Line().view(), kind));
}

}  // namespace mml2yex
