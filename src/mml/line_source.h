// Where the score's lines come from. The compiler reads the score once per
// part and holds one line at a time, so a source only has to hand out lines
// in order and start again from the top. Splitting the data held into lines
// is the same for every source and is inline, since it runs once per line
// per pass; only getting more data differs.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mml2yex {

// A line as the source read it, without its final line feed. A source may
// hand out only the start of a line longer than it can hold (`cut`), which
// the compiler refuses anyway: it reads no further into such a line until
// asked for the next one, since the line may never end (/dev/zero).
struct RawLine {
  std::string_view text;
  bool cut = false;
};

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Reads the next line; false at the end of the score. The text stays valid
  // until the next call.
  bool ReadLine(RawLine* line) {
    if (next_ != end_) {
      if (const void* nl = std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_))) {
        const char* at = static_cast<const char*>(nl);
        line->text = std::string_view(next_, static_cast<std::size_t>(at - next_));
        line->cut = false;
        next_ = at + 1;
        return true;
      }
    }
    return ReadLineSlow(line);
  }

  // Starts again at the first line. Throws a CompileError when the score is
  // no longer what was read before, since a pass over it would mix two
  // scores in one file.
  virtual void Rewind() = 0;

  // The score as bytes, for a reader that splits the lines itself and reads
  // the score a second time (the one-read compiler). `bytes` is the last
  // `keep` bytes of the view handed out before (the start of a line, at most
  // kMaxLineLength), then the bytes from `offset` on: in the source's buffer
  // a part of the file at a time, or all of them from the source's own
  // memory; none only at the end. False when the score cannot be read so: a FIFO or a
  // device, which only the passes over lines may read, or a read that
  // failed. The line reading starts again at the first line after it,
  // without looking for a change.
  virtual bool BytesAt(std::uint64_t /*offset*/, std::size_t /*keep*/,
                       std::string_view* /*bytes*/) {
    return false;
  }
  // False when the score is no longer the one first read.
  virtual bool Unchanged() const { return true; }

 protected:
  // Called when the data held holds no further line feed: reads on, and
  // hands out the next line or finds the end.
  virtual bool ReadLineSlow(RawLine* line) = 0;

  // Hands out the rest of the data held as the last line, which has no line
  // feed; false when there is none.
  bool LastLine(RawLine* line) {
    if (next_ == end_) return false;
    line->text = std::string_view(next_, static_cast<std::size_t>(end_ - next_));
    line->cut = false;
    next_ = end_;
    return true;
  }

  // The data held that is not yet handed out.
  const char* next_ = nullptr;
  const char* end_ = nullptr;
};

// A score held in memory (tests, fuzzing, tools). It never changes, and
// hands out every line whole.
class StringLineSource : public LineSource {
 public:
  explicit StringLineSource(std::string text) : text_(std::move(text)) { Rewind(); }
  void Rewind() override {
    next_ = text_.data();
    end_ = next_ + text_.size();
  }
  bool BytesAt(std::uint64_t offset, std::size_t keep, std::string_view* bytes) override;

 private:
  bool ReadLineSlow(RawLine* line) override;
  std::string text_;
};

// A score streamed from a file, through one fixed buffer whatever the file's size.
// Read failures throw a CompileError that names the file, and so does a
// score that changes while it is read: at the end of the file and at every
// rewind, the open file and the file its path names must still be the one
// opened, of the same size and times of modification and of change.
class FileLineSource : public LineSource {
 public:
  // As much as one read brings in: large enough that reading costs little
  // more than the copy, small beside the memory of the whole process.
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // What BytesAt reads at once.
  static constexpr std::size_t kBytesRead = 32 * 1024;

  // Opens `path` for reading; nullptr, with errno saying why, when it
  // cannot be opened or is a directory. A FIFO waits for its writer, and a
  // read for its bytes, until they come or `*stop` is set by a signal: then
  // the open gives nullptr with EINTR, and a read throws.
  static std::unique_ptr<FileLineSource> Open(const std::string& path,
                                              const volatile std::sig_atomic_t* stop = nullptr);
  ~FileLineSource() override;
  FileLineSource(const FileLineSource&) = delete;
  FileLineSource& operator=(const FileLineSource&) = delete;

  void Rewind() override;
  bool BytesAt(std::uint64_t offset, std::size_t keep, std::string_view* bytes) override;
  bool Unchanged() const override;

 private:
  // Which file a score is and, for a regular file, which version of it: the
  // size and time of modification change with any write, and the time of
  // change too, which no one can set back as the time of modification can.
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp& o) const {
      return device == o.device && inode == o.inode && regular == o.regular && size == o.size &&
             modified_s == o.modified_s && modified_ns == o.modified_ns &&
             changed_s == o.changed_s && changed_ns == o.changed_ns;
    }
  };
  // The stamp of the open file `fd`, or of the file `path` names; false when
  // there is none (errno tells why).
  static bool StampOf(int fd, Stamp* stamp);
  static bool StampOf(const std::string& path, Stamp* stamp);

  FileLineSource(int fd, std::string path, const Stamp& opened,
                 const volatile std::sig_atomic_t* stop);
  bool Stopped() const { return stop_ && *stop_; }
  bool ReadLineSlow(RawLine* line) override;
  // Passes over the rest of a line handed out cut; false when the file ends
  // in it.
  bool SkipRest();
  // Moves the unfinished line to the front and reads more after it; false at
  // the end of the file.
  bool Fill();
  void CheckUnchanged() const;
  [[noreturn]] void Fail(const char* what, int err) const;

  int fd_;
  const volatile std::sig_atomic_t* stop_;
  std::string path_;
  Stamp opened_;
  // Not cleared: only what a read brought in is ever looked at, and a small
  // score touches a small part of it.
  std::unique_ptr<char[]> buf_;
  bool eof_ = false;
  bool skipping_ = false;  // in the rest of a line handed out cut
  // The bytes were read since: the line reading starts again.
  bool restart_ = false;
  static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
  std::uint64_t bytes_at_ = kNowhere;  // where the file stands after BytesAt
  std::size_t bytes_held_ = 0;         // the size of the view it handed out
};

}  // namespace mml2yex
