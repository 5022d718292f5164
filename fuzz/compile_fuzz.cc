// Compiles arbitrary bytes as a score, in-process. Whatever the bytes, the
// compilation ends in a YEX image or a CompileError, never a crash. An image
// must pass the format check, be the same with a linter watching, and come
// back to the same bytes through its MML.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/compiler.h"
#include "dump/check.h"
#include "dump/to_mml.h"
#include "mml/line_source.h"
#include "mml/lint.h"

namespace {

void Expect(bool ok) {
  if (!ok) std::abort();
}

bool Compile(const std::string& text, mml2yex::TranslationObserver* observer,
             std::vector<std::uint8_t>* image) {
  mml2yex::SilentReporter reporter;
  mml2yex::StringLineSource source(text);
  try {
    *image = mml2yex::CompileScore(source, "fuzz.mml", reporter, observer);
    return true;
  } catch (const mml2yex::CompileError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> plain;
  const bool compiled = Compile(text, nullptr, &plain);

  mml2yex::SilentReporter reporter;
  mml2yex::Linter linter("fuzz.mml", reporter);
  std::vector<std::uint8_t> linted;
  const bool compiled_linted = Compile(text, &linter, &linted);
  if (compiled_linted) linter.Finish();
  Expect(compiled == compiled_linted && (!compiled || plain == linted));
  if (!compiled) return 0;

  Expect(mml2yex::CheckYex(plain).empty());
  const mml2yex::MmlResult mml = mml2yex::YexToMml(plain);
  Expect(mml.ok());
  std::vector<std::uint8_t> again;
  Expect(Compile(mml.mml, nullptr, &again) && again == plain);
  return 0;
}
