#include "play/wav_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "play/audio_file.h"
#include "test_support.h"

namespace mml2yex::play {
namespace {

class Keep : public ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::string bytes;
};

// Frames that reach past full scale both ways, with a fraction in each.
std::vector<float> Frames(int count) {
  std::vector<float> frames(2 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = -1.2f + 2.4f * static_cast<float>(i % 97) / 96.0f;
  }
  return frames;
}

// The file libsndfile writes, as yexplay has it write.
std::string ThroughLibsndfile(const std::vector<float>& frames, int rate,
                              const std::string& title) {
  test::TempDir dir;
  const std::string path = dir / "song.wav";
  std::unique_ptr<OutputFile> out = OutputFile::Create(path, "the WAV file");
  EXPECT_TRUE(out);
  if (!out) return "";
  const int count = static_cast<int>(frames.size() / 2);
  {
    SndfileSink sink(*out, OutputKind::kWav, rate, count, title);
    // In blocks of different sizes, as the render gives them.
    for (int at = 0, n = 1; at < count; at += n, n = n % 300 + 17) {
      sink.Write(frames.data() + 2 * at, std::min(n, count - at));
    }
    sink.Close();
  }
  EXPECT_TRUE(out->Commit());
  return test::ReadFile(path);
}

TEST(WavFile, SameBytesAsLibsndfile) {
  // Titles of odd and even lengths (the chunk is padded), bytes that are no
  // UTF-8, and the longest title libsndfile writes whole and the next.
  const std::string titles[] = {
      "",
      "T",
      "ab",
      "Frere Jacques (a round in three voices)",
      "\xE6\x9B\xB2 \x81\x40\xFF\x01",
      std::string(51195, 'x'),
      std::string(51196, 'x'),
      std::string(65000, 'y'),
  };
  for (const int rate : {44100, 8000}) {
    for (const int count : {0, 1, 1000}) {
      const std::vector<float> frames = Frames(count);
      for (const std::string& title : titles) {
        Keep ours;
        WavSink sink(ours, rate, title, count);
        sink.Write(frames.data(), count);
        EXPECT_EQ(sink.written(), count);
        const std::string theirs = ThroughLibsndfile(frames, rate, title);
        std::size_t same = 0;
        while (same < ours.bytes.size() && same < theirs.size() && ours.bytes[same] == theirs[same])
          ++same;
        EXPECT_TRUE(ours.bytes == theirs)
            << rate << " Hz, " << count << " frames, a title of " << title.size()
            << " bytes: " << ours.bytes.size() << " bytes against libsndfile's " << theirs.size()
            << ", the first difference at offset " << same;
      }
    }
  }
}

TEST(WavFile, PastFourGibibytesItIsRf64) {
  // A WAV file's lengths count 32 bits of bytes: past them, RF64.
  constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
  const std::pair<std::int64_t, int> cases[] = {
      {0, SF_FORMAT_WAV},
      {3600ll * 44100, SF_FORMAT_WAV},                            // an hour: 635 MB
      {(kFourGiB - (std::int64_t{2} << 20)) / 4, SF_FORMAT_WAV},  // 2 MiB short
      {kFourGiB / 4, SF_FORMAT_RF64},
      {25000ll * 44100, SF_FORMAT_RF64},   // 4.4 GB
      {86400ll * 192000, SF_FORMAT_RF64},  // the longest at the highest rate
  };
  for (const auto& [frames, container] : cases) {
    EXPECT_EQ(SndfileFormat(OutputKind::kWav, frames), container | SF_FORMAT_PCM_16) << frames;
  }

  // A sink told of a song past 4 GiB writes RF64 from its first byte; given
  // only a few frames here, it holds those, and sox reads them.
  test::TempDir dir;
  std::unique_ptr<OutputFile> out = OutputFile::Create(dir / "long.wav", "the WAV file");
  ASSERT_TRUE(out);
  const std::vector<float> frames = Frames(1000);
  {
    SndfileSink sink(*out, OutputKind::kWav, 44100, kFourGiB, "Long");
    sink.Write(frames.data(), 1000);
    sink.Close();
  }
  ASSERT_TRUE(out->Commit());
  EXPECT_EQ(test::ReadFile(dir / "long.wav").substr(0, 4), "RF64");
  const std::string soxi = test::ToolPath("soxi", "sox");
  if (soxi.empty()) return;
  const test::RunResult r = test::Run({soxi, "-s", "long.wav"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1000\n");
}

}  // namespace
}  // namespace mml2yex::play
