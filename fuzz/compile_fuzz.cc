// Compiles arbitrary bytes as a score, in-process. Whatever the bytes, the
// compilation ends in a YEX image or a CompileError, never a crash; and an
// image must be one the format allows, the same with a linter watching.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/compiler.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "output/yex_format.h"

namespace {

class QuietReporter : public mml2yex::Reporter {
 public:
  void Output(std::string_view) override {}
  void Report(const mml2yex::Diagnostic&) override {}
  void ErrorText(std::string_view) override {}
};

void Expect(bool ok) {
  if (!ok) std::abort();
}

bool Compile(const std::string& text, mml2yex::TranslationObserver* observer,
             std::vector<std::uint8_t>* image) {
  QuietReporter reporter;
  mml2yex::StringLineSource source(text);
  try {
    *image = mml2yex::CompileScore(source, "fuzz.mml", reporter, observer);
    return true;
  } catch (const mml2yex::CompileError&) {
    return false;
  }
}

// The file's own account of itself: part starts that rise by two at least,
// each part ending in its end-of-part record, the user timbre area last.
void ExpectSoundImage(const std::vector<std::uint8_t>& y) {
  Expect(y.size() >= 46 && y.size() <= static_cast<std::size_t>(mml2yex::kMaxFileSize));
  const int user = mml2yex::ReadU16(y.data(), mml2yex::kUserTimbreFieldOffset);
  Expect(static_cast<std::size_t>(user) + 1 == y.size() && y[user] == 0);
  Expect(y[mml2yex::kReservedOffset] == 0);
  int previous = -1;
  for (int part = 0; part <= mml2yex::kPartCount; ++part) {
    const int start = part < mml2yex::kPartCount
                          ? mml2yex::ReadU16(y.data(), mml2yex::PartStartFieldOffset(part))
                          : user;
    if (part == 0) Expect(y[start - 1] == 0);
    if (part > 0) {
      Expect(start >= previous + 2);
      Expect(y[start - 2] == 0xFE && y[start - 1] == 0);
    }
    previous = start;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> plain;
  const bool compiled = Compile(text, nullptr, &plain);
  if (compiled) ExpectSoundImage(plain);

  QuietReporter reporter;
  mml2yex::Linter linter("fuzz.mml", reporter);
  std::vector<std::uint8_t> linted;
  const bool compiled_linted = Compile(text, &linter, &linted);
  if (compiled_linted) linter.Finish();
  Expect(compiled == compiled_linted && (!compiled || plain == linted));
  return 0;
}
