#include "score_gen.h"

#include <algorithm>
#include <vector>

namespace mml2yex::bench {
namespace {

// Records a sparse score may emit in all, whatever its size: 2 bytes each,
// with the header, the title and the ten part ends, well under 65536 bytes.
constexpr int kSparseRecordBudget = 24000;

const char* const kPartLetters = "ABCDEFGHIJ";

// A song of this size is well past the 65536 bytes of its YEX file (about
// two thirds of a song's bytes become records).
constexpr std::size_t kSongTooBigAtLeast = 256 * 1024;

// Builds one line and hands it on, counting the bytes written with their line feeds.
class ScoreWriter {
 public:
  explicit ScoreWriter(const LineSink& sink) : sink_(sink) {}
  void Line(std::string_view text) {
    sink_(text);
    written_ += text.size() + 1;
  }
  std::size_t written() const { return written_; }
  // A line length from 200 to the longest, shortened to what is left of
  // `bytes` (but not below 40) so that a small score comes out near its size.
  std::size_t LineLength(Rng& rng, std::size_t bytes) const {
    const auto drawn = static_cast<std::size_t>(rng.Between(200, kMaxGeneratedLine));
    const std::size_t left = bytes > written_ ? bytes - written_ : 0;
    return std::min(drawn, std::max<std::size_t>(left, 40));
  }

 private:
  const LineSink& sink_;
  std::size_t written_ = 0;
};

template <std::size_t N>
const char* Pick(Rng& rng, const char* const (&choices)[N]) {
  return choices[rng.Between(0, static_cast<int>(N) - 1)];
}

// A length form after "l" or a note: the fixed forms, and now and then
// "%" with a number of ticks.
std::string LengthForm(Rng& rng) {
  static const char* const kForms[] = {"1", "2",  "4",  "8",  "16", "32", "3",
                                       "6", "12", "1.", "2.", "4.", "8.", "16."};
  if (rng.Between(0, 7) == 0) return "%" + std::to_string(rng.Between(1, 192));
  return Pick(rng, kForms);
}

// An octave, length or octave-step command: all emit nothing.
std::string SilentToken(Rng& rng) {
  const int kind = rng.Between(0, 10);
  if (kind < 3) return "o" + std::to_string(rng.Between(0, 7));
  if (kind < 7) return "l" + LengthForm(rng);
  return kind < 9 ? ">" : "<";
}

// A note with an optional accidental and length, or now and then a rest.
std::string NoteToken(Rng& rng) {
  static const char* const kLetters[] = {"c", "d", "e", "f", "g", "a", "b"};
  static const char* const kSuffixes[] = {"", "", "4", "8", "8", "16", "2", "4.", "8."};
  std::string note = rng.Between(0, 9) == 0 ? "r" : Pick(rng, kLetters);
  if (note != "r") {
    const int accidental = rng.Between(0, 9);
    if (accidental == 0) note += '+';
    if (accidental == 1) note += '-';
  }
  return note + Pick(rng, kSuffixes);
}

void WriteHeader(ScoreWriter& out, const char* what, std::uint64_t seed) {
  out.Line(std::string("Benchmark score: ") + what + " (seed " + std::to_string(seed) + ")");
  out.Line("200");
}

// A comment line of `length` bytes: prose after a semicolon or a blank.
std::string CommentLine(Rng& rng, std::size_t length) {
  static const char* const kWords[] = {"verse", "chorus", "bridge", "bass",  "lead", "drums",
                                       "slow",  "here",   "again",  "twice", "fade", "the",
                                       "then",  "louder", "softer", "end"};
  std::string line = rng.Between(0, 3) == 0 ? " " : "; ";
  while (line.size() < length) {
    line += Pick(rng, kWords);
    line += ' ';
  }
  line.resize(length);
  return line;
}

void GenerateSparse(std::size_t bytes, std::uint64_t seed, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, "a big song, sparse", seed);
  int records = 0;
  for (int line_index = 0; out.written() < bytes; ++line_index) {
    std::string line(1, kPartLetters[line_index % 10]);
    line += ' ';
    // The notes keep to an even share of the budget, so any size compiles.
    const int figure = rng.Between(2, 6);
    const double share = static_cast<double>(out.written()) / static_cast<double>(bytes);
    if (records + figure <= static_cast<int>(kSparseRecordBudget * share)) {
      for (int i = 0; i < figure; ++i) line += NoteToken(rng) + ' ';
      records += figure;
    }
    // Then a figure of octave and length changes, repeated to the line's
    // length, as the dense score's lines are.
    std::vector<std::string> silent;
    for (int i = rng.Between(3, 6); i > 0; --i) silent.push_back(SilentToken(rng));
    const std::size_t length = out.LineLength(rng, bytes);
    for (std::size_t i = 0;; ++i) {
      const std::string& token = silent[i % silent.size()];
      if (line.size() + token.size() + 1 > length) break;
      line += token;
      line += ' ';
    }
    out.Line(line);
    for (int comments = rng.Between(1, 5); comments > 0 && out.written() < bytes; --comments) {
      out.Line(CommentLine(rng, out.LineLength(rng, bytes)));
    }
  }
}

void GenerateDense(std::size_t bytes, std::uint64_t seed, bool shuffled, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, shuffled ? "dense, every command drawn on its own" : "dense, repeated figures",
              seed);
  std::vector<std::string> figure;
  while (out.written() < bytes) {
    figure.clear();
    for (int i = rng.Between(3, 6); i > 0; --i) figure.push_back(SilentToken(rng));
    const std::size_t length = out.LineLength(rng, bytes);
    std::string line;
    for (std::size_t i = 0;; ++i) {
      const std::string token = shuffled ? SilentToken(rng) : figure[i % figure.size()];
      if (line.size() + token.size() > length) break;
      line += token;
    }
    out.Line(line);
  }
}

// One part's phrase: notes in groups, octave steps that come back, and now
// and then a tie or a loop around the whole phrase.
std::string Phrase(Rng& rng) {
  std::string phrase;
  int octave_shift = 0;
  for (int group = rng.Between(2, 4); group > 0; --group) {
    for (int i = rng.Between(2, 5); i > 0; --i) {
      const int step = rng.Between(0, 11);
      if (step == 0 && octave_shift < 1) {
        phrase += '>';
        ++octave_shift;
      } else if (step == 1 && octave_shift > -1) {
        phrase += '<';
        --octave_shift;
      }
      phrase += NoteToken(rng);
      if (rng.Between(0, 15) == 0) phrase += "&8";
    }
    phrase += ' ';
  }
  for (; octave_shift > 0; --octave_shift) phrase += '<';
  for (; octave_shift < 0; ++octave_shift) phrase += '>';
  if (rng.Between(0, 2) == 0) phrase = "[ " + phrase + "]" + std::to_string(rng.Between(2, 4));
  return phrase;
}

void GenerateSong(std::size_t bytes, std::uint64_t seed, const char* what, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, what, seed);
  out.Line("; Ten parts: set up each one, then play the sections in turn.");
  out.Line("t" + std::to_string(rng.Between(150, 220)));
  static const char* const kDefaultLengths[] = {"4", "8", "16", "8."};
  for (int part = 0; part < 10; ++part) {
    std::string setup(1, kPartLetters[part]);
    setup += " @" + std::to_string(rng.Between(0, 30));
    setup += " v" + std::to_string(rng.Between(8, 15));
    setup += " p" + std::to_string(rng.Between(0, 3));
    setup += " o" + std::to_string(rng.Between(2, 5));
    setup += " l";
    setup += Pick(rng, kDefaultLengths);
    out.Line(setup);
  }
  for (int section = 1; out.written() < bytes; ++section) {
    out.Line("; section " + std::to_string(section));
    for (int part = 0; part < 10 && out.written() < bytes; ++part) {
      std::string line(1, kPartLetters[part]);
      line += ' ';
      if (rng.Between(0, 5) == 0) line += "v" + std::to_string(rng.Between(8, 15)) + ' ';
      line += Phrase(rng);
      out.Line(line);
    }
  }
}

void GenerateShortLines(std::size_t bytes, std::uint64_t seed, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, "short lines of every kind", seed);
  int records = 0;
  while (out.written() < bytes) {
    const auto length = static_cast<std::size_t>(rng.Between(35, 65));
    const int kind = rng.Between(0, 9);
    if (kind < 3) {
      out.Line(CommentLine(rng, length));
      continue;
    }
    if (kind < 5) {
      // Indented: blanks or a tab, then what reads as MML, still a comment.
      std::string line(static_cast<std::size_t>(rng.Between(1, 4)), kind == 3 ? ' ' : '\t');
      while (line.size() < length) line += NoteToken(rng) + ' ';
      line.resize(length);
      out.Line(line);
      continue;
    }
    std::string line(1, kPartLetters[rng.Between(0, 9)]);
    line += ' ';
    const int figure = rng.Between(1, 4);
    const double share = static_cast<double>(out.written()) / static_cast<double>(bytes);
    if (records + figure <= static_cast<int>(kSparseRecordBudget * share)) {
      for (int i = 0; i < figure; ++i) line += NoteToken(rng) + ' ';
      records += figure;
    }
    for (;;) {
      const std::string token = SilentToken(rng);
      if (line.size() + token.size() + 1 > length) break;
      line += token;
      line += ' ';
    }
    out.Line(line);
  }
}

void GenerateNotesScattered(std::size_t bytes, std::uint64_t seed, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, "long lines, notes scattered along them", seed);
  int records = 0;
  std::vector<std::size_t> notes_at;
  for (int line_index = 0; out.written() < bytes; ++line_index) {
    std::string line(1, kPartLetters[line_index % 10]);
    line += ' ';
    const std::size_t left = bytes - out.written();
    const std::size_t length =
        std::min(static_cast<std::size_t>(rng.Between(1900, static_cast<int>(kMaxGeneratedLine))),
                 std::max<std::size_t>(left, 40));
    // The line's share of the record budget, up to the end of the line, so
    // that any size compiles; the notes at random places along it.
    const double share =
        std::min(1.0, static_cast<double>(out.written() + length) / static_cast<double>(bytes));
    const int notes =
        std::min(static_cast<int>(length / 2),
                 std::max(0, static_cast<int>(kSparseRecordBudget * share) - records));
    notes_at.clear();
    for (int i = 0; i < notes; ++i) {
      notes_at.push_back(static_cast<std::size_t>(rng.Between(2, static_cast<int>(length) - 1)));
    }
    std::sort(notes_at.begin(), notes_at.end());
    // Between the notes, a figure of octave and length changes, repeated.
    std::vector<std::string> silent;
    for (int i = rng.Between(3, 6); i > 0; --i) silent.push_back(SilentToken(rng));
    std::size_t next_note = 0;
    for (std::size_t i = 0;; ++i) {
      while (next_note < notes_at.size() && line.size() >= notes_at[next_note]) {
        const std::string note = NoteToken(rng);
        if (line.size() + note.size() + 1 > length) break;
        line += note;
        line += ' ';
        ++records;
        ++next_note;
      }
      const std::string& token = silent[i % silent.size()];
      if (line.size() + token.size() + 1 > length) break;
      line += token;
      line += ' ';
    }
    out.Line(line);
  }
}

// A line that no pass compiles, of `length` bytes.
std::string OtherComment(Rng& rng, std::size_t length) {
  const int kind = rng.Between(0, 3);
  if (kind == 0) return CommentLine(rng, length);  // prose after ';' or a blank
  if (kind == 3) return "";
  // MML after an indent, or after a bar number.
  std::string line = kind == 1 ? std::string(static_cast<std::size_t>(rng.Between(1, 4)),
                                             rng.Between(0, 1) ? ' ' : '\t')
                               : std::to_string(rng.Between(1, 400)) + " | ";
  while (line.size() < length)
    line += (rng.Between(0, 2) ? NoteToken(rng) : SilentToken(rng)) + ' ';
  line.resize(length);
  return line;
}

void GenerateComments(std::size_t bytes, std::uint64_t seed, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, "comments only", seed);
  while (out.written() < bytes) {
    out.Line(OtherComment(rng, static_cast<std::size_t>(rng.Between(35, 65))));
  }
}

void GeneratePlayground(std::size_t bytes, std::uint64_t seed, ScoreWriter& out) {
  Rng rng(seed);
  WriteHeader(out, "a long song for the playground", seed);
  out.Line("t" + std::to_string(rng.Between(170, 210)));
  for (int part = 0; part < 10; ++part) {
    out.Line(std::string(1, kPartLetters[part]) + " @" + std::to_string(part % 8) + " v" +
             std::to_string(rng.Between(10, 14)) + " p3 o" + std::to_string(2 + part % 4) + " l8");
  }
  out.Line("; the song goes back here at its end");
  out.Line("L");
  for (int section = 1; out.written() < bytes; ++section) {
    out.Line("; section " + std::to_string(section));
    if (section % 6 == 0) out.Line("t" + std::to_string(rng.Between(170, 210)));
    for (int part = 0; part < 10 && out.written() < bytes; ++part) {
      std::string line(1, kPartLetters[part]);
      line += ' ';
      if (rng.Between(0, 7) == 0) line += "v" + std::to_string(rng.Between(9, 14)) + ' ';
      line += Phrase(rng);
      out.Line(line);
    }
  }
}

}  // namespace

std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int Rng::Between(int lo, int hi) {
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  return lo + static_cast<int>(Next() % span);
}

bool ParseShape(std::string_view name, Shape* shape) {
  if (name == "sparse")
    *shape = Shape::kSparse;
  else if (name == "dense")
    *shape = Shape::kDense;
  else if (name == "dense-shuffled")
    *shape = Shape::kDenseShuffled;
  else if (name == "song")
    *shape = Shape::kSong;
  else if (name == "short-lines")
    *shape = Shape::kShortLines;
  else if (name == "notes-scattered")
    *shape = Shape::kNotesScattered;
  else if (name == "song-too-big")
    *shape = Shape::kSongTooBig;
  else if (name == "comments")
    *shape = Shape::kComments;
  else if (name == "playground")
    *shape = Shape::kPlayground;
  else
    return false;
  return true;
}

void GenerateScore(Shape shape, std::size_t bytes, std::uint64_t seed, const LineSink& sink) {
  ScoreWriter out(sink);
  switch (shape) {
    case Shape::kSparse: return GenerateSparse(bytes, seed, out);
    case Shape::kDense: return GenerateDense(bytes, seed, false, out);
    case Shape::kDenseShuffled: return GenerateDense(bytes, seed, true, out);
    case Shape::kSong: return GenerateSong(bytes, seed, "a song", out);
    case Shape::kShortLines: return GenerateShortLines(bytes, seed, out);
    case Shape::kNotesScattered: return GenerateNotesScattered(bytes, seed, out);
    case Shape::kSongTooBig:
      return GenerateSong(std::max(bytes, kSongTooBigAtLeast), seed, "a song too big for its file",
                          out);
    case Shape::kComments: return GenerateComments(bytes, seed, out);
    case Shape::kPlayground: return GeneratePlayground(bytes, seed, out);
  }
}

std::string ScoreText(Shape shape, std::size_t bytes, std::uint64_t seed) {
  std::string text;
  text.reserve(bytes + kMaxGeneratedLine + 1);
  GenerateScore(shape, bytes, seed, [&text](std::string_view line) {
    text += line;
    text += '\n';
  });
  return text;
}

}  // namespace mml2yex::bench
