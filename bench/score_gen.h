// The benchmark's scores, generated from a seed so that every run, on every
// machine and standard library, measures the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mml2yex::bench {

// A small generator of our own (splitmix64): the standard distributions are
// free to differ between libraries, this is not.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A number from lo to hi, both included.
  int Between(int lo, int hi);

 private:
  std::uint64_t state_;
};

// Receives the score one line at a time, without its line feed.
using LineSink = std::function<void(std::string_view line)>;

// The longest line a generator writes; the compiler takes 2046 bytes.
constexpr std::size_t kMaxGeneratedLine = 2040;

enum class Shape {
  // A big song: lines for the ten parts in turn, each followed by a few
  // comment lines. Part lines hold a short figure of notes while the output
  // budget lasts, then octave and length changes that emit nothing, so that
  // every size stays under the YEX file's limit. Each pass compiles a tenth
  // of the part lines and skips everything else.
  kSparse,
  // Lines that begin with a command character, so every pass compiles all of
  // them: octave, length and octave-step commands, each line repeating a
  // short figure of 3 to 6 of them, as real scores repeat short figures.
  kDense,
  // The same commands, each drawn on its own: the dispatcher cannot learn
  // the order (its worst case).
  kDenseShuffled,
  // A song of a few KB in the whole dialect: ten parts with timbre, volume,
  // pan, loops, notes with lengths, rests and ties, and comments.
  kSong,
  // Lines of about 50 bytes: comments, indented comments, and lines for
  // parts drawn at random, of octave and length changes, with a few notes
  // while the output budget lasts (as in kSparse). Most of the work is
  // finding the lines.
  kShortLines,
  // Long lines of the ten parts in turn, of octave and length changes with
  // notes standing among them all along the line, as many as the output
  // budget gives each line: the commands between two notes are a run of
  // state commands anywhere on the line, not only at its end.
  kNotesScattered,
  // The song of kSong, at least as long as it takes to pass the 65536 bytes
  // of a YEX file (some 256 KiB) and on to the size asked: every score of
  // this shape is refused, after a read to its end.
  kSongTooBig,
  // Comment lines alone, of every kind (prose after ';', indented MML,
  // lines that begin with a digit, empty lines), about 50 bytes each: no
  // pass compiles any of them.
  kComments,
  // A long song as a musician types it in the playground, about 64 KiB:
  // ten parts set up with their voices, then sections of a line a part,
  // phrases with ties and loops, a change of volume now and then, a tempo
  // change every few sections, and the whole looped. Its roll has notes in
  // every lane all along, which the page redraws as one types.
  kPlayground,
};

// Parses "sparse", "dense", "dense-shuffled", "song", "short-lines",
// "notes-scattered", "song-too-big", "comments", "playground"; false for
// anything else.
bool ParseShape(std::string_view name, Shape* shape);

// Writes a score of `shape` of about `bytes` bytes (at least `bytes`, at most
// one line more) into `sink`. The same shape, size and seed give the same score.
void GenerateScore(Shape shape, std::size_t bytes, std::uint64_t seed, const LineSink& sink);

// The whole score as one text, each line ended by a line feed.
std::string ScoreText(Shape shape, std::size_t bytes, std::uint64_t seed);

}  // namespace mml2yex::bench
