// The rendered song as an audio file, through libsndfile: WAV and FLAC as
// 16-bit PCM, Ogg Vorbis and MP3 from floats. The file is the temporary file
// of an OutputFile, so that it is put in place only when it is complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "play/render.h"

typedef struct sf_private_tag SNDFILE;

namespace mml2yex::play {

enum class OutputKind { kWav, kFlac, kOgg, kMp3, kMidi };

// The kind that the extension of `path` asks for (case does not count);
// false for an extension that is none of them.
bool OutputKindOf(std::string_view path, OutputKind* kind);

// "WAV", "MIDI"...
const char* OutputKindName(OutputKind kind);

class SndfileSink : public AudioSink {
 public:
  // Starts a file of `kind` (an audio kind) at `rate` on the open, empty
  // descriptor `fd`; `path` names it in messages. Throws a CompileError
  // when libsndfile refuses.
  SndfileSink(int fd, OutputKind kind, int rate, const std::string& title, const std::string& path);
  ~SndfileSink() override;
  SndfileSink(const SndfileSink&) = delete;
  SndfileSink& operator=(const SndfileSink&) = delete;

  // Throws a CompileError when the frames cannot be written.
  void Write(const float* frames, int count) override;
  // Finishes the file (its header, the encoder's last pages). Throws a
  // CompileError when that fails.
  void Close();

 private:
  [[noreturn]] void Fail(const std::string& what);

  SNDFILE* file_ = nullptr;
  bool pcm_ = false;
  std::string path_;
  std::vector<short> pcm_frames_;
};

}  // namespace mml2yex::play
