#include "output/writer.h"

#include "output/event_codes.h"

namespace mml2yex {

void YexWriter::EmitByte(int value) {
  if (pos_ >= 0 && pos_ < kMaxFileSize) {
    const auto at = static_cast<std::size_t>(pos_);
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    if (at == image_.size()) {
      image_.push_back(byte);  // the next byte, as most are
    } else {
      // A position past the end reads as 0 up to it, as a file written there would.
      if (at > image_.size()) image_.resize(at + 1, 0);
      image_[at] = byte;
    }
  }
  ++pos_;
}

void YexWriter::WriteTitle(std::string_view title) {
  filepos = kHeaderSize;
  Seek(filepos);
  for (char c : title) EmitByte(static_cast<unsigned char>(c));
  // The byte after the title is never written: it reads 0 in the finished
  // file, and part A begins after it.
  filepos = kHeaderSize + static_cast<int>(title.size()) + 1;
  Seek(filepos);
  starts[0] = filepos;  // PartAStart
}

void YexWriter::WriteTimerB(std::uint8_t timerbsetting) {
  const int back = pos_;
  Seek(kTimerBOffset);
  EmitByte(timerbsetting);
  Seek(back);
}

void YexWriter::AdvanceFilePos(int n) {
  filepos += n;
  Seek(filepos);
}

void YexWriter::WriteRecords(const std::uint8_t* records, int n) {
  if (n <= 0) return;
  const int bytes = kRecordSize * n;
  // Records that go on from the stream position at the image's end (or
  // past it, where the bytes between read 0), all within the limit, go in
  // at once.
  if (pos_ != filepos || pos_ < static_cast<int>(image_.size()) || pos_ + bytes > kMaxFileSize) {
    for (int i = 0; i < n; ++i) WriteRecord(records[kRecordSize * i], records[kRecordSize * i + 1]);
    return;
  }
  image_.resize(static_cast<std::size_t>(pos_), 0);
  image_.insert(image_.end(), records, records + bytes);
  last_record = {filepos + bytes - kRecordSize, records[bytes - 2], records[bytes - 1]};
  AdvanceFilePos(bytes);
}

void YexWriter::endtrack(int currentchannel) {
  // Only the code is written; the parameter byte is passed over and reads 0,
  // since a later byte is always written after it.
  EmitByte(kCodeEndOfPart);
  AdvanceFilePos(kRecordSize);
  if (currentchannel < kPartCount - 1) {
    starts[currentchannel + 1] = filepos;
    return;
  }
  userneiropos = filepos;
  Seek(userneiropos);
  EmitByte(0);  // the user timbre area, the last byte of the file
}

void YexWriter::writestartpos() {
  Seek(0);
  for (int part = 0; part <= kPartCount; ++part) {
    const int offset = part < kPartCount ? starts[part] : userneiropos;
    const int dummyval1 = offset / 256;
    const int dummyval2 = offset % 256;
    EmitByte(dummyval1);
    EmitByte(dummyval2);
    // Bytes 20 and 21 (reserved, Timer B) lie between part J and the user
    // timbre area field and are left as they are.
    if (part == kPartCount - 1) Seek(kUserTimbreFieldOffset);
  }
}

}  // namespace mml2yex
