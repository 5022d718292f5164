// Compiles arbitrary bytes as a score both ways, in-process: by the ten
// passes over its lines, and read once. Whatever the bytes, the compilation
// gives the same image, or stops at the same place with the same words, and
// tells the same on the way. The one-read compiler gives way to the passes
// only where they print or stop, or where a NUL byte stands in the score; a
// file too large it refuses from its read, with the size and the part the
// passes tell; its plain and vector loops agree, a second read that makes
// every record again agrees with the one that makes only those that wait,
// and so does a read that takes a small score's lines from the masks a
// block at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/compiler.h"
#include "compile/one_read.h"
#include "fuzz_support.h"
#include "mml/line_source.h"
#include "output/yex_format.h"

namespace {

using fuzz::Expect;
using fuzz::Run;
using fuzz::Same;

template <typename CompileFunction>
void Compile(const std::string& text, CompileFunction compile, Run* run) {
  mml2yex::StringLineSource source(text);
  try {
    run->image = compile(source, "fuzz.mml", run->reporter, {});
  } catch (const mml2yex::CompileError& e) {
    run->stop = e;
  }
}

void ExpectSame(const Run& a, const Run& b) {
  Expect(a.stop.has_value() == b.stop.has_value());
  if (a.stop) {
    Expect(Same(a.stop->diagnostic, b.stop->diagnostic));
    Expect(a.stop->error_exit == b.stop->error_exit);
  }
  Expect(a.image == b.image);
  Expect(a.reporter.out == b.reporter.out);
  Expect(a.reporter.reports.size() == b.reporter.reports.size());
  for (std::size_t i = 0; i < a.reporter.reports.size(); ++i) {
    Expect(Same(a.reporter.reports[i], b.reporter.reports[i]));
  }
  Expect(a.reporter.error_text == b.reporter.error_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Run passes;
  Compile(text, mml2yex::CompileScoreByPasses, &passes);
  Run either;
  Compile(text, mml2yex::CompileScore, &either);
  ExpectSame(passes, either);

  // With the vector and the plain loops, with every record made again in
  // the second read, and with the lines taken from the masks a block at a
  // time from the first window on, with either loops.
  mml2yex::ReadOnce once[5];
  for (int way = 0; way < 5; ++way) {
    mml2yex::OneReadOptions options;
    options.vector = way != 1 && way != 4;
    options.remake_every_record = way == 2;
    options.first_tier_with_feeds = way >= 3;
    mml2yex::StringLineSource source(text);
    once[way] = mml2yex::CompileScoreOnce(source, options);
    Expect(once[way] == once[0]);
  }
  if (once[0].image) {
    Expect(!once[0].oversize);
    Expect(!passes.stop && passes.reporter.Silent() && *once[0].image == passes.image);
  } else if (once[0].oversize) {
    // Refused for its size, from the read, as the passes refuse it after
    // telling nothing else.
    Expect(passes.stop && passes.reporter.Silent());
    const std::string& message = passes.stop->diagnostic.message;
    Expect(message.find("would be " + std::to_string(once[0].oversize->file_size) +
                        " bytes long") != std::string::npos);
    Expect(message.find(std::string("(part ") + mml2yex::PartLetter(once[0].oversize->part) +
                        " passes") != std::string::npos);
  } else if (!passes.stop && passes.reporter.Silent()) {
    // Only a NUL byte sends a quiet score to the passes.
    Expect(std::memchr(text.data(), '\0', text.size()) != nullptr);
  }
  return 0;
}
