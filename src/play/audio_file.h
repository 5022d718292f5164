// The rendered song as an audio file, through libsndfile: WAV and FLAC as
// 16-bit PCM, Ogg Vorbis and MP3 from floats. WAV into what cannot be sought
// in (a pipe, standard output), which libsndfile cannot write, goes through
// our own writer: the same bytes, the lengths known before the first frame. The file is the
// temporary file of an OutputFile, so that it is put in place only when it is complete, and
// libsndfile writes through it, so that every write that fails is seen
// (some of its encoders do not check their writes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/output_file.h"
#include "play/render.h"
#include "play/wav_file.h"

typedef struct sf_private_tag SNDFILE;

namespace mml2yex::play {

enum class OutputKind { kWav, kFlac, kOgg, kMp3, kMidi };

// The kind that the extension of `path` asks for (case does not count);
// false for an extension that is none of them.
bool OutputKindOf(std::string_view path, OutputKind* kind);

// "WAV", "MIDI"...
const char* OutputKindName(OutputKind kind);
// The kind named "WAV", "FLAC", "OGG", "MP3" or "MID" (case does not
// count); false for any other.
bool OutputKindNamed(std::string_view name, OutputKind* kind);
// ".wav", ".mid"...
const char* OutputKindExtension(OutputKind kind);

// The quality of Ogg Vorbis and MP3, from 0 (the smallest file) to 10 (the
// best): libsndfile's compression level is 1 - quality / 10, MP3's bitrate
// variable. 8 is Vorbis's quality 8 and LAME's V2, better than MP3 at a
// constant 160 kbit/s.
constexpr double kDefaultQuality = 8;

// The libsndfile format of an audio file of `kind` that holds `frames`
// stereo frames: a WAV file whose data would pass the 4 GiB that its
// lengths can count is RF64, WAV's 64-bit form.
int SndfileFormat(OutputKind kind, std::int64_t frames);

class SndfileSink : public AudioSink {
 public:
  // Starts a file of `kind` (an audio kind) of `frames` frames at `rate` in
  // `out`, still empty. Throws a CompileError that names the file when
  // libsndfile refuses.
  SndfileSink(OutputFile& out, OutputKind kind, int rate, std::int64_t frames,
              const std::string& title, double quality = kDefaultQuality);
  ~SndfileSink() override;
  SndfileSink(const SndfileSink&) = delete;
  SndfileSink& operator=(const SndfileSink&) = delete;

  // Throws a CompileError when the frames cannot be written.
  void Write(const float* frames, int count) override;
  // Finishes the file (its header, the encoder's last pages). Throws a
  // CompileError when that fails.
  void Close();

  // What libsndfile's reads and writes go through: the file, and the error
  // of the first of them that failed.
  struct Io {
    OutputFile* file;
    int error = 0;
  };

 private:
  // Throws the CompileError of a step that failed: the error of the file
  // when one of its writes failed, else libsndfile's reason.
  [[noreturn]] void Fail(const char* step, const char* libsndfile_reason);

  // The bytes of our own WAV writer, into the output file.
  class Bytes : public ByteSink {
   public:
    explicit Bytes(OutputFile& out) : out_(out) {}
    void Write(const std::uint8_t* data, std::size_t size) override { out_.Write(data, size); }

   private:
    OutputFile& out_;
  };

  OutputFile& out_;
  Io io_;
  SNDFILE* file_ = nullptr;
  std::unique_ptr<Bytes> bytes_;  // for our own writer, where libsndfile cannot
  std::unique_ptr<WavSink> wav_;
  const char* kind_name_;
  bool pcm_ = false;
  std::vector<short> pcm_frames_;
};

}  // namespace mml2yex::play
