// Layout of a YEX file: a 24-byte header, the title and its terminating 0, the
// event streams of the ten parts A to J back to back, and a one-byte user
// timbre area that ends the file. Two-byte numbers are unsigned big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mml2yex {

constexpr int kPartCount = 10;       // parts A to J
constexpr int kHeaderSize = 24;      // also the offset of the title
constexpr int kReservedOffset = 20;  // always 0
constexpr int kTimerBOffset = 21;    // Timer B value from the score's line 2
constexpr int kUserTimbreFieldOffset = 22;
constexpr int kRecordSize = 2;     // code byte, then parameter byte
constexpr int kMaxOffset = 65535;  // every header offset is a 16-bit field
constexpr int kMaxFileSize = kMaxOffset + 1;

// Offset of the header field that holds the start of part `part` (0 = A).
constexpr int PartStartFieldOffset(int part) { return 2 * part; }

// The letter that names part `part` in a score.
constexpr char PartLetter(int part) { return static_cast<char>('A' + part); }

// Reads the big-endian 16-bit field at `offset` of a header.
inline int ReadU16(const std::uint8_t* bytes, std::size_t offset) {
  return (bytes[offset] << 8) | bytes[offset + 1];
}

}  // namespace mml2yex
