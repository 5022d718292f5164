// The records of the ten parts as the one-read compiler makes them, before
// the image is written.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/yex_format.h"

namespace mml2yex {

// The records of the ten parts, each part's in order, in chunks drawn from
// one pool that never outgrows the file's limit: the image's bytes before
// their places are known.
class PartRecords {
 public:
  PartRecords() { pool_.reserve(kMaxFileSize + kPartCount * kChunk); }

  int size(int part) const { return count_[part]; }
  void Add(int part, std::uint8_t code, std::uint8_t param) {
    if (count_[part] % kChunkRecords == 0) {
      chunks_[part].push_back(pool_.size());
      pool_.resize(pool_.size() + kChunk);
    }
    Set(part, count_[part]++, code, param);
  }
  void Set(int part, int index, std::uint8_t code, std::uint8_t param) {
    std::uint8_t* const at = &pool_[chunks_[part][index / kChunkRecords] +
                                    kRecordSize * static_cast<std::size_t>(index % kChunkRecords)];
    at[0] = code;
    at[1] = param;
  }
  // Calls `f(records, n)` for the records of `part` in order, `n` at a
  // time, each record's code and parameter after each other.
  template <typename F>
  void ForEachChunk(int part, F&& f) const {
    for (int i = 0; i < count_[part]; i += kChunkRecords) {
      f(&pool_[chunks_[part][i / kChunkRecords]], std::min(kChunkRecords, count_[part] - i));
    }
  }

 private:
  static constexpr int kChunkRecords = 256;
  static constexpr std::size_t kChunk = kChunkRecords * kRecordSize;
  std::vector<std::uint8_t> pool_;
  std::array<std::vector<std::size_t>, kPartCount> chunks_;
  std::array<int, kPartCount> count_{};
};

}  // namespace mml2yex
