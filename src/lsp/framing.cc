/*
 * Cuts a stream of bytes into message bodies. Next() works on the unread part of buffer_, from at_
 * on: it finds the end of the header, reads the length, and hands out the body once all of it is
 * there. On a broken header SkipTo() moves at_ forward and adds up what it passed, and Tell()
 * reports the sum with the next whole message. Compact() drops bytes already read, so a view into
 * buffer_ must be taken anew after it.
 */
#include "lsp/framing.h"

#include <algorithm>
#include <cctype>

namespace mml2yex::lsp {
namespace {

constexpr std::string_view kLength = "Content-Length:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// A header block longer than this is no header.
constexpr std::size_t kMaxHeader = 4096;

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower() is undefined for negative values, which a plain char may give.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The header's fields: the length, or why there is none.
bool ReadLength(std::string_view header, std::size_t* length, std::string* why) {
  bool found = false;
  while (!header.empty()) {
    const std::size_t end = std::min(header.find("\r\n"), header.size());
    const std::string_view line = header.substr(0, end);
    header.remove_prefix(std::min(end + 2, header.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      *why = "a header line without a field name";
      return false;
    }
    if (!SameNoCase(line.substr(0, colon), "Content-Length")) continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    // At most twelve digits, so stoull() cannot overflow; the size limit is checked after it.
    if (value.empty() || value.size() > 12 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      *why = "a Content-Length that is no number";
      return false;
    }
    *length = std::stoull(std::string(value));
    if (*length > MessageReader::kMaxBody) {
      *why = "a Content-Length of " + std::string(value) + " bytes, more than a message may hold";
      return false;
    }
    // The loop goes on to check the other lines; when the field is repeated, the last length
    // counts.
    found = true;
  }
  if (!found) *why = "a header without a Content-Length";
  return found;
}

// Where "Content-Length:" stands in `text` from `from` on, in any case.
std::size_t FindLength(std::string_view text, std::size_t from) {
  // Goes from colon to colon and compares the 15 characters that end there: in "xxContent-Length:
  // 5" the colon is at 16, so the field starts at 16 + 1 - 15 = 2.
  for (std::size_t at = text.find(':', from); at != std::string_view::npos;
       at = text.find(':', at + 1)) {
    if (at + 1 >= kLength.size() && at + 1 - kLength.size() >= from &&
        SameNoCase(text.substr(at + 1 - kLength.size(), kLength.size()), kLength)) {
      return at + 1 - kLength.size();
    }
  }
  return std::string_view::npos;
}

}  // namespace

void MessageReader::PutBack(std::string_view bytes) {
  buffer_.insert(at_, bytes.data(), bytes.size());
}

void MessageReader::Compact() {
  // Erasing moves the unread bytes down, so it waits until none are left or more than 64 KiB have
  // been read.
  if (at_ > 0 && (at_ == buffer_.size() || at_ > 64 * 1024)) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
}

void MessageReader::SkipTo(std::size_t from, const char* why) {
  const std::size_t next = FindLength(buffer_, from);
  // Without a header to come, the last bytes may still begin one.
  const std::size_t to =
      next != std::string::npos
          ? next
          : std::max(from, buffer_.size() - std::min(buffer_.size(), kLength.size()));
  if (to > at_) {
    // Skips in a row are told as one, under the first reason.
    if (skipped_ == 0) skip_why_ = why;
    skipped_ += to - at_;
  }
  at_ = std::max(at_, to);
  Compact();
}

void MessageReader::Tell(std::vector<std::string>* problems) {
  if (skipped_ == 0) return;
  problems->push_back(skip_why_ + ": " + std::to_string(skipped_) + " bytes passed over");
  skipped_ = 0;
}

bool MessageReader::Next(std::string* body, std::vector<std::string>* problems) {
  for (;;) {
    if (at_ >= buffer_.size()) {
      Compact();
      return false;
    }
    const std::string_view rest = std::string_view(buffer_).substr(at_);
    // A header starts with a field name; anything else is the rest of a
    // broken message.
    if (!std::isalpha(static_cast<unsigned char>(rest.front()))) {
      SkipTo(at_, "input that is no message header");
      if (at_ >= buffer_.size() || !std::isalpha(static_cast<unsigned char>(buffer_[at_]))) {
        return false;
      }
      continue;
    }
    const std::size_t end = rest.find(kHeaderEnd);
    if (end == std::string_view::npos) {
      if (rest.size() <= kMaxHeader) return false;  // more to come
      SkipTo(at_ + 1, "a message header that does not end");
      continue;
    }
    std::size_t length = 0;
    std::string why;
    // The 2 keeps the last field's CR LF. For "Content-Length: 5" and the body "hello", end is 17,
    // the body starts at 21 and at_ moves on by 26.
    if (!ReadLength(rest.substr(0, end + 2), &length, &why)) {
      // One past at_, or the search could find this same header again and never end.
      SkipTo(at_ + 1, why.c_str());
      continue;
    }
    const std::size_t start = end + kHeaderEnd.size();
    // at_ stays at the header, which is read again when more bytes have come.
    if (rest.size() - start < length) return false;
    body->assign(rest.substr(start, length));
    at_ += start + length;
    Compact();
    Tell(problems);
    return true;
  }
}

std::size_t NextHeaderIn(std::string_view body) {
  const std::size_t at = FindLength(body, 0);
  if (at != std::string_view::npos) return at;
  // The body may end inside the header's first word.
  for (std::size_t k = body.size() - std::min(body.size(), kLength.size() - 1); k < body.size();
       ++k) {
    // For "{}Conte" the tail from 2 on matches the field's first five letters, so 2 is returned.
    if (SameNoCase(body.substr(k), kLength.substr(0, body.size() - k))) return k;
  }
  return std::string_view::npos;
}

std::string Frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body.data(), body.size());
  return out;
}

}  // namespace mml2yex::lsp
