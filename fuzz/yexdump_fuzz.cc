// Reads arbitrary bytes as a YEX file in every yexdump mode. Whatever the
// bytes: no crash and no read past the end; and a file that passes the check
// and can be written as MML compiles back from that MML to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/compiler.h"
#include "dump/check.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "dump/to_mml.h"
#include "mml/line_source.h"

namespace {

void Expect(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> yex(data, data + size);
  const bool sound = mml2yex::CheckYex(yex).empty();
  mml2yex::YexListing(yex);
  mml2yex::YexSummary(yex);
  mml2yex::YexToSvg(yex);
  const mml2yex::MmlResult mml = mml2yex::YexToMml(yex);
  Expect(!mml.ok() || sound);  // only a sound file is written as MML
  if (!mml.ok()) return 0;

  mml2yex::SilentReporter reporter;
  mml2yex::StringLineSource source(mml.mml);
  try {
    Expect(mml2yex::CompileScore(source, "fuzz.mml", reporter) == yex);
  } catch (const mml2yex::CompileError&) {
    Expect(false);
  }
  return 0;
}
