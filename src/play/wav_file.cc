#include "play/wav_file.h"

namespace mml2yex::play {
namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;
constexpr int kFrameBytes = kChannels * kBytesPerSample;

// libsndfile keeps its header within a fixed allowance: a title longer than
// this leaves the INAM chunk without its length or text (and the LIST chunk
// with the length of an empty one), and yexplay's files are so.
constexpr std::size_t kLongestTitle = 51195;

// Little-endian fields.
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> WavHeader(int rate, const std::string& title, std::int64_t frames) {
  // The title's chunk: its text with a 0 after it, padded to an even length.
  std::string list;
  if (!title.empty()) {
    list += "INFOINAM";
    if (title.size() <= kLongestTitle) {
      const std::size_t size = (title.size() + 2) & ~std::size_t{1};
      Put32(list, static_cast<std::uint32_t>(size));
      list += title;
      list.append(size - title.size(), '\0');
    }
  }
  const auto data_bytes = static_cast<std::uint32_t>(frames * kFrameBytes);

  std::string out = "RIFF";
  const std::size_t list_chunk = list.empty() ? 0 : 8 + list.size();
  // libsndfile leaves a file without frames with the length its header had
  // before the title came: the fmt chunk's and an empty data chunk's.
  const std::size_t riff = frames == 0 ? 4 + 8 + 16 + 8 : 4 + 8 + 16 + list_chunk + 8 + data_bytes;
  Put32(out, static_cast<std::uint32_t>(riff));
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, kChannels);
  Put32(out, static_cast<std::uint32_t>(rate));
  Put32(out, static_cast<std::uint32_t>(rate * kFrameBytes));
  Put16(out, kFrameBytes);
  Put16(out, 8 * kBytesPerSample);
  if (!list.empty()) {
    out += "LIST";
    Put32(out, static_cast<std::uint32_t>(list.size()));
    out += list;
  }
  out += "data";
  Put32(out, data_bytes);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

WavSink::WavSink(ByteSink& out, int rate, const std::string& title, std::int64_t frames)
    : out_(out) {
  const std::vector<std::uint8_t> header = WavHeader(rate, title, frames);
  out_.Write(header.data(), header.size());
}

void WavSink::Write(const float* frames, int count) {
  pcm_.resize(static_cast<std::size_t>(count) * kFrameBytes);
  for (int i = 0; i < kChannels * count; ++i) {
    const auto s = static_cast<std::uint16_t>(Pcm16(frames[i]));
    pcm_[2 * i] = static_cast<std::uint8_t>(s);
    pcm_[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  out_.Write(pcm_.data(), pcm_.size());
  written_ += count;
}

}  // namespace mml2yex::play
