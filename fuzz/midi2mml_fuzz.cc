// Imports arbitrary bytes as a MIDI file, in-process. Whatever the bytes, the
// import ends in a score or a MidiError, never a crash or a hang; and a
// score it writes compiles, the linter watching, without an error or a
// single warning, to a YEX file of the length the import said, unless it
// said that the file would be too long.
#include <cstdint>
#include <string>
#include <vector>

#include "compile/compiler.h"
#include "fuzz_support.h"
#include "import/import.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "output/yex_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the grid: none, 1/16 or 1/12.
  mml2yex::import::ImportOptions options;
  options.title = "fuzz";
  if (size > 0) {
    options.grid = data[0] % 3 == 0 ? 1 : data[0] % 3 == 1 ? 6 : 8;
    ++data;
    --size;
  }
  mml2yex::import::ImportResult result;
  try {
    result = mml2yex::import::ImportMidi(data, size, options);
  } catch (const mml2yex::import::MidiError&) {
    return 0;
  }
  fuzz::RecordingReporter compiler;
  fuzz::RecordingReporter lint;
  mml2yex::Linter linter("fuzz.mml", lint);
  mml2yex::StringLineSource source(result.mml);
  // Only a score that the import says is too long for a YEX file fails, and
  // the import knows the file's length.
  const bool fits = result.yex_bytes <= mml2yex::kMaxFileSize;
  try {
    const std::vector<std::uint8_t> image =
        mml2yex::CompileScore(source, "fuzz.mml", compiler, {&linter});
    fuzz::Expect(fits && static_cast<std::int64_t>(image.size()) == result.yex_bytes);
  } catch (const mml2yex::CompileError&) {
    fuzz::Expect(!fits);
    return 0;
  }
  linter.Finish();
  fuzz::Expect(compiler.Silent());
  fuzz::Expect(lint.Silent());
  return 0;
}
