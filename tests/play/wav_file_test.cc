#include "play/wav_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  {
    SndfileSink sink(fd, OutputKind::kWav, rate, title, path);
    const int count = static_cast<int>(frames.size() / 2);
    // In blocks of different sizes, as the render gives them.
    for (int at = 0, n = 1; at < count; at += n, n = n % 300 + 17) {
      sink.Write(frames.data() + 2 * at, std::min(n, count - at));
    }
    sink.Close();
  }
  close(fd);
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

}  // namespace
}  // namespace mml2yex::play
