// The protocol's framing: each message is a header ("Content-Length: N",
// other fields ignored, each line ended by CR LF, the block by an empty
// line) and N bytes of JSON. Input that breaks the framing is passed over
// up to the next header that can be read, and said so; nothing is lost
// that a header still frames.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mml2yex::lsp {

class MessageReader {
 public:
  // The most a body may hold: a header asking for more is taken for a
  // broken one.
  static constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

  // Bytes as they came in.
  void Feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
  // Bytes that go before everything not yet read: the rest of a body that
  // turned out to hold the next message's header.
  void PutBack(std::string_view bytes);
  // The next message's body, when all of it is in; what was passed over on
  // the way, into `problems`.
  bool Next(std::string* body, std::vector<std::string>* problems);
  // Bytes held that are no whole message yet.
  std::size_t pending() const { return buffer_.size() - at_; }

 private:
  // Passes over to the next "Content-Length" at or after `from`.
  void SkipTo(std::size_t from, const char* why);
  // Says what was passed over, once a message is found after it.
  void Tell(std::vector<std::string>* problems);
  void Compact();

  std::string buffer_;
  std::size_t at_ = 0;
  std::size_t skipped_ = 0;
  std::string skip_why_;
};

// Where the header of a following message begins in `body` (or the start
// of its first word, at the end of the body), or npos: a body whose
// Content-Length said more than its message held.
std::size_t NextHeaderIn(std::string_view body);

// The message as it goes out: header and body.
std::string Frame(std::string_view body);

}  // namespace mml2yex::lsp
