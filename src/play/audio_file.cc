/*
 * Writes stereo frames into an output file in one of three ways, and maps file kinds to their
 * extensions, names and libsndfile formats. The sink's constructor picks the way: libsndfile
 * through the callbacks here where the file can be sought in, libsndfile on the bare descriptor
 * where it cannot, and WavSink for WAV in that second case. The callbacks leave their error in the
 * shared `io_`, which Write and Close look at after libsndfile returns and Fail reports. Close has
 * to be called for a libsndfile failure at the end to be seen.
 */
#include "play/audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
// Lookups by kind take the first row that fits, so `.mid` has to stand before `.midi` to be the
// extension given for MIDI.
constexpr KindName kKinds[] = {
    {".wav", OutputKind::kWav, "WAV"},   {".flac", OutputKind::kFlac, "FLAC"},
    {".ogg", OutputKind::kOgg, "Ogg"},   {".mp3", OutputKind::kMp3, "MP3"},
    {".mid", OutputKind::kMidi, "MIDI"}, {".midi", OutputKind::kMidi, "MIDI"},
};

// The length test keeps the iterator from going before the start of `text`; the casts are needed
// because tolower is undefined for most negative values.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// libsndfile's reads and writes, through the output file. A write or a
// seek that fails is kept, and reported once libsndfile returns.
sf_count_t IoLength(void* user) {
  struct stat st;
  const auto* io = static_cast<SndfileSink::Io*>(user);
  return ::fstat(io->file->fd(), &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
  auto* io = static_cast<SndfileSink::Io*>(user);
  const off_t at = ::lseek(io->file->fd(), static_cast<off_t>(offset), whence);
  if (at < 0 && io->error == 0) io->error = errno;
  return static_cast<sf_count_t>(at);
}

sf_count_t IoRead(void* data, sf_count_t count, void* user) {
  auto* io = static_cast<SndfileSink::Io*>(user);
  sf_count_t done = 0;
  // One read may give fewer bytes than asked for, so it goes on until the count is reached, the
  // file ends or a read fails.
  while (done < count) {
    const ssize_t n = ::read(io->file->fd(), static_cast<char*>(data) + done,
                             static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

sf_count_t IoWrite(const void* data, sf_count_t count, void* user) {
  auto* io = static_cast<SndfileSink::Io*>(user);
  if (io->error != 0) return 0;  // nothing more after a failure
  if (!io->file->WriteAll(data, static_cast<std::size_t>(count))) {
    io->error = errno;
    return 0;
  }
  return count;
}

sf_count_t IoTell(void* user) {
  const auto* io = static_cast<SndfileSink::Io*>(user);
  return static_cast<sf_count_t>(::lseek(io->file->fd(), 0, SEEK_CUR));
}

// The most a WAV file's data may hold: its RIFF chunk counts the bytes of
// the whole file in 32 bits, the header (the title's chunk) included.
constexpr std::int64_t kMostWavData = 0xFFFFFFFFll - (1 << 20);
constexpr std::int64_t kFrameBytes = 2 * 2;  // stereo, 16-bit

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

bool OutputKindNamed(std::string_view name, OutputKind* kind) {
  for (const KindName& k : kKinds) {
    const std::string_view ext = std::string_view(k.extension).substr(1);
    // Equal lengths turn the suffix test into a whole match. `midi` is left out, so only `mid`
    // names MIDI here.
    if (name.size() == ext.size() && EndsWithNoCase(name, ext) && ext != "midi") {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

const char* OutputKindExtension(OutputKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.extension;
  }
  return "";
}

int SndfileFormat(OutputKind kind, std::int64_t frames) {
  switch (kind) {
    case OutputKind::kWav:
      // The limit is 4293918719 / 4, so a song of up to 1073479679 frames stays a plain WAV and
      // one frame more makes it RF64.
      return (frames > kMostWavData / kFrameBytes ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
             SF_FORMAT_PCM_16;
    case OutputKind::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case OutputKind::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case OutputKind::kMp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // 0 is no libsndfile format, so sf_format_check in the constructor turns a MIDI kind down.
    case OutputKind::kMidi: break;
  }
  return 0;
}

SndfileSink::SndfileSink(OutputFile& out, OutputKind kind, int rate, std::int64_t frames,
                         const std::string& title, double quality)
    : out_(out), io_{&out}, kind_name_(OutputKindName(kind)) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SndfileFormat(kind, frames);
  pcm_ = kind == OutputKind::kWav || kind == OutputKind::kFlac;
  if (!sf_format_check(&info)) {
    throw CompileError(FileDiagnostic(out.path(), std::string("cannot write ") + kind_name_ +
                                                      " at " + std::to_string(rate) + " Hz"));
  }
  const bool seekable = ::lseek(out.fd(), 0, SEEK_CUR) >= 0;
  if (!seekable && kind == OutputKind::kWav) {
    // A pipe: the header first, with the lengths of the whole song.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
      throw CompileError(
          FileDiagnostic(out.path(),
                         "cannot write a WAV file past 4 GiB where it cannot be sought in: write "
                         "it to a file, or write FLAC"));
    }
    // `wav_` writes through `bytes_`; the members are declared in this order so that `wav_` is
    // destroyed first.
    bytes_ = std::make_unique<Bytes>(out);
    wav_ = std::make_unique<WavSink>(*bytes_, rate, title, frames);
    return;
  }
  if (!seekable) {
    // A FIFO or a terminal: libsndfile knows what it can write into one
    // that it cannot seek in (and a write into one that fails ends the run
    // with SIGPIPE or is seen by libsndfile).
    file_ = sf_open_fd(out.fd(), SFM_WRITE, &info, /*close_desc=*/SF_FALSE);
  } else {
    SF_VIRTUAL_IO calls = {IoLength, IoSeek, IoRead, IoWrite, IoTell};
    // libsndfile hands `&io_` back to the callbacks until sf_close, so `io_` must stay at this
    // address as long as `file_` is open.
    file_ = sf_open_virtual(&calls, SFM_WRITE, &info, &io_);
  }
  if (!file_) Fail("start", sf_strerror(nullptr));
  // The title and the encoder settings go in before the first frame, while they can still shape
  // the header and the encoder.
  if (!title.empty()) sf_set_string(file_, SF_STR_TITLE, title.c_str());
  if (kind == OutputKind::kOgg || kind == OutputKind::kMp3) {
    if (kind == OutputKind::kMp3) {
      int mode = SF_BITRATE_MODE_VARIABLE;
      sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    double level = 1 - quality / 10;
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
}

SndfileSink::~SndfileSink() {
  // Finds a file still open only when Close was not called; the result is dropped, since a
  // destructor must not throw.
  if (file_) sf_close(file_);
}

void SndfileSink::Fail(const char* step, const char* libsndfile_reason) {
  if (io_.error != 0) out_.WriteFailed(io_.error);
  throw CompileError(FileDiagnostic(out_.path(), std::string("cannot ") + step + " the " +
                                                     kind_name_ +
                                                     " file: libsndfile: " + libsndfile_reason));
}

void SndfileSink::Write(const float* frames, int count) {
  if (wav_) {
    wav_->Write(frames, count);
    return;
  }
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
  // A full count is no proof: an encoder can ignore a failed write, which then shows only in
  // `io_.error`.
  if (written != count || io_.error != 0) Fail("write", sf_strerror(file_));
}

void SndfileSink::Close() {
  if (wav_) {
    wav_.reset();
    return;
  }
  SNDFILE* file = file_;
  // Cleared before closing, since Fail throws and the destructor would otherwise close the same
  // handle again.
  file_ = nullptr;
  // sf_close can still write through the callbacks, so `io_.error` is looked at after it; the
  // handle is gone by then, hence the reason from the error number.
  const int closed = sf_close(file);
  if (closed != 0 || io_.error != 0) Fail("finish", sf_error_number(closed));
}

}  // namespace mml2yex::play
