#include "play/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/diagnostic.h"
#include "play/wav_file.h"

namespace mml2yex::play {
namespace {

struct KindName {
  const char* extension;
  OutputKind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {".wav", OutputKind::kWav, "WAV"},   {".flac", OutputKind::kFlac, "FLAC"},
    {".ogg", OutputKind::kOgg, "Ogg"},   {".mp3", OutputKind::kMp3, "MP3"},
    {".mid", OutputKind::kMidi, "MIDI"}, {".midi", OutputKind::kMidi, "MIDI"},
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

int FormatOf(OutputKind kind) {
  switch (kind) {
    case OutputKind::kWav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case OutputKind::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case OutputKind::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case OutputKind::kMp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case OutputKind::kMidi: break;
  }
  return 0;
}

}  // namespace

bool OutputKindOf(std::string_view path, OutputKind* kind) {
  for (const KindName& k : kKinds) {
    if (EndsWithNoCase(path, k.extension)) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

const char* OutputKindName(OutputKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

SndfileSink::SndfileSink(int fd, OutputKind kind, int rate, const std::string& title,
                         const std::string& path)
    : path_(path) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = FormatOf(kind);
  pcm_ = kind == OutputKind::kWav || kind == OutputKind::kFlac;
  if (!sf_format_check(&info)) {
    Fail(std::string("cannot write ") + OutputKindName(kind) + " at " + std::to_string(rate) +
         " Hz");
  }
  file_ = sf_open_fd(fd, SFM_WRITE, &info, /*close_desc=*/SF_FALSE);
  if (!file_) Fail(std::string("cannot start the audio file: ") + sf_strerror(nullptr));
  if (!title.empty()) sf_set_string(file_, SF_STR_TITLE, title.c_str());
}

SndfileSink::~SndfileSink() {
  if (file_) sf_close(file_);
}

void SndfileSink::Fail(const std::string& what) { throw CompileError(FileDiagnostic(path_, what)); }

void SndfileSink::Write(const float* frames, int count) {
  sf_count_t written;
  if (pcm_) {
    // Rounded and held within range here, so that the bytes are ours and the
    // same on every run.
    pcm_frames_.resize(2 * static_cast<std::size_t>(count));
    for (int i = 0; i < 2 * count; ++i) pcm_frames_[i] = Pcm16(frames[i]);
    written = sf_writef_short(file_, pcm_frames_.data(), count);
  } else {
    written = sf_writef_float(file_, frames, count);
  }
  if (written != count) Fail(std::string("cannot write the audio file: ") + sf_strerror(file_));
}

void SndfileSink::Close() {
  SNDFILE* file = file_;
  file_ = nullptr;
  if (sf_close(file) != 0)
    Fail(std::string("cannot finish the audio file: ") + sf_strerror(nullptr));
}

}  // namespace mml2yex::play
