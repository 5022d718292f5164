// Imports arbitrary bytes as a MIDI file, in-process. Whatever the bytes, the
// import ends in a score or a MidiError, never a crash or a hang; and a
// score it writes compiles, the linter watching, without an error or a
// warning (but that of a Timer B that reads as a tempo), to a YEX file of the length the import
// said, unless it said that the file would be too long.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "import/import.h"
#include "output/yex_format.h"
#include "play/score_lint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the grid (none, 1/16 or 1/12) and --loops.
  mml2yex::import::ImportOptions options;
  options.title = "fuzz";
  if (size > 0) {
    options.grid = data[0] % 3 == 0 ? 1 : data[0] % 3 == 1 ? 6 : 8;
    options.loops = data[0] / 3 % 2 == 1;
    ++data;
    --size;
  }
  mml2yex::import::ImportResult result;
  try {
    result = mml2yex::import::ImportMidi(data, size, options);
  } catch (const mml2yex::import::MidiError&) {
    return 0;
  }
  // Only a score that the import says is too long for a YEX file fails, and
  // the import knows the file's length.
  // Not the warning of a Timer B value that reads as beats per minute: every
  // Timer B of about 47 to 125 bpm gets it.
  mml2yex::LintOptions lint;
  lint.disabled.insert(mml2yex::WarningKind::kTempo);
  const mml2yex::play::LintedScore linted =
      mml2yex::play::LintScoreText(result.mml, "fuzz.mml", lint);
  if (result.yex_bytes > mml2yex::kMaxFileSize) {
    fuzz::Expect(!linted.outcome.yex);
    return 0;
  }
  fuzz::Expect(linted.diagnostics.empty() && linted.output.empty() && linted.outcome.yex);
  fuzz::Expect(static_cast<std::int64_t>(linted.outcome.yex->size()) == result.yex_bytes);
  return 0;
}
