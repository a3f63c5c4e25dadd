#include "internal/core/io/sound/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "internal/core/io/fs/path_rules.h"
#include "internal/core/io/optional_libraries.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/value/fmt.h"

namespace wexel {

std::string soundFileExt(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    char c = path[i];
    if (kHostPathRules.isSep(c)) break;
    if (c == '.') {
      std::string ext(path.substr(i));
      for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      return ext;
    }
  }
  return "";
}

namespace {

// Bytes per sample value: the file's sample width for PCM and float data;
// 2 for the compressed and companded encodings, which decode to 16-bit
// quality at best.
int64_t precisionOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 2;
  }
}

// Whether the container libsndfile found is the one the extension names.
bool containerMatches(const std::string& ext, int format) {
  int major = format & SF_FORMAT_TYPEMASK;
  int sub = format & SF_FORMAT_SUBMASK;
  if (ext == ".wav") return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
  if (ext == ".ogg") return major == SF_FORMAT_OGG && sub == SF_FORMAT_VORBIS;
  if (ext == ".mp3") return major == SF_FORMAT_MPEG && sub == SF_FORMAT_MPEG_LAYER_III;
  return false;
}

const char* containerName(const std::string& ext) {
  if (ext == ".wav") return "WAV";
  if (ext == ".ogg") return "Ogg Vorbis";
  return "MP3";
}

bool isDirectory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

class SndfileStream final : public DecoderStream {
 public:
  SndfileStream(SNDFILE* sf, int fd, const SF_INFO& info) : sf_(sf), fd_(fd), info_(info) {}
  ~SndfileStream() override { (void)close(); }

  int64_t stream(float* out, int64_t n) noexcept override {
    if (!sf_ || ended_) return 0;
    const int ch = info_.channels;
    int64_t done = 0;
    while (done < n) {
      int64_t want = std::min<int64_t>(n - done, kChunk);
      sf_count_t got;
      if (ch == 2) {
        got = sf_readf_float(sf_, out + 2 * done, want);
      } else {
        got = sf_readf_float(sf_, tmp_, want);
        for (sf_count_t i = 0; i < got; i++) out[2 * (done + i)] = out[2 * (done + i) + 1] = tmp_[i];
      }
      if (got < 0) got = 0;
      done += got;
      pos_ += got;
      // A short read is the end of the data or a decoding error: either
      // way the stream ends here with what came before.
      if (got < want) {
        ended_ = true;
        break;
      }
    }
    return done;
  }

  int64_t len() const noexcept override { return info_.frames; }
  int64_t position() const noexcept override { return pos_; }
  void seek(int64_t p) noexcept override {
    if (!sf_) return;
    p = std::clamp<int64_t>(p, 0, info_.frames);
    sf_count_t at = sf_seek(sf_, p, SEEK_SET);
    if (at >= 0) {
      pos_ = at;
      ended_ = false;
    }
  }

  Status close() override {
    if (!sf_) return {};
    int rc = sf_close(sf_);
    sf_ = nullptr;
    int closeErr = ::close(fd_) == 0 ? 0 : errno;
    if (rc != 0) return Error(std::string("close sound file: ") + sf_error_number(rc));
    if (closeErr != 0) return errnoError(closeErr);
    return {};
  }

 private:
  static constexpr int64_t kChunk = 1024;
  SNDFILE* sf_;
  int fd_;
  SF_INFO info_;
  int64_t pos_ = 0;
  bool ended_ = false;
  float tmp_[kChunk];
};

}  // namespace

Result<DecodedSound> DecodeSound(const std::string& path, const std::string& ext) {
  // Opened as the file readers open a file: never waiting in the open (a
  // named pipe would wait there for a writer, past any break).
  Result<OpenedPath> opened = openPath(path, PathAccess::Read, OtherFiles::Wait);
  if (!opened) return opened.error();
  const int fd = opened.value().fd;
  const bool waitable = opened.value().waitable;
  if (ext != ".mp3" && ext != ".ogg" && ext != ".wav") {
    ::close(fd);
    return errorf("Unsupported sound file extension: %s", ext);
  }
  // A directory opens for reading on POSIX; its first read would fail.
  if (isDirectory(fd)) {
    ::close(fd);
    return pathError("read", path, EISDIR);
  }
  // The library reads the file as it plays, from the output's thread, and
  // seeks in it: only a regular file will do, not a pipe, a terminal, a
  // socket or a device, whose reads would wait.
  if (waitable) {
    ::close(fd);
    return errorf("decode %s: not a regular file", path);
  }
  if (!gLibsndfile.load()) {
    ::close(fd);
    return Error(gLibsndfile.failure());
  }
  SF_INFO info{};
  // The descriptor stays ours (close_desc false): libsndfile then never
  // closes it behind our back, on success or failure.
  SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!sf) {
    std::string why = sf_strerror(nullptr);
    ::close(fd);
    return errorf("decode %s: %s", path, why);
  }
  auto fail = [&](std::string msg) -> Result<DecodedSound> {
    sf_close(sf);
    ::close(fd);
    return Error(std::move(msg));
  };
  if (!containerMatches(ext, info.format)) return fail(format("decode %s: not %s data", path, containerName(ext)));
  if (info.channels < 1 || info.channels > 2)
    return fail(format("decode %s: %d channels; only mono and stereo are supported", path, info.channels));
  if (info.samplerate <= 0) return fail(format("decode %s: bad sample rate %d", path, info.samplerate));
  sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  DecodedSound d;
  d.format = SoundFormat{info.samplerate, info.channels, precisionOf(info.format & SF_FORMAT_SUBMASK)};
  d.stream = std::make_unique<SndfileStream>(sf, fd, info);
  return d;
}

}  // namespace wexel
