// Shared by the sound tests and the sound-fixtures tool: small tone files
// written with libsndfile. No gtest here, so the tool can use it too.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace wexel::test {

// A sine tone of `freq` Hz at amplitude `amp` on every channel. `format` is
// a libsndfile format (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...). False when
// libsndfile refuses.
inline SNDFILE* openForWrite(const std::string& path, int format, int rate, int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  return sf_open(path.c_str(), SFM_WRITE, &info);
}

inline bool writeTone(const std::string& path, int format, int rate, int channels, double seconds,
                      double freq = 440.0, double amp = 0.5) {
  SNDFILE* f = openForWrite(path, format, rate, channels);
  if (!f) return false;
  // In pieces: the Vorbis encoder crashes on one very large write.
  const sf_count_t frames = sf_count_t(seconds * rate), piece = 4096;
  std::vector<float> data(size_t(piece * channels));
  bool ok = true;
  for (sf_count_t at = 0; at < frames && ok; at += piece) {
    sf_count_t n = std::min(piece, frames - at);
    for (sf_count_t i = 0; i < n; i++) {
      float v = float(amp * std::sin(2 * M_PI * freq * double(at + i) / rate));
      for (int c = 0; c < channels; c++) data[size_t(i * channels + c)] = v;
    }
    ok = sf_writef_float(f, data.data(), n) == n;
  }
  return sf_close(f) == 0 && ok;
}

// Frames given as they are (interleaved), for exact-sample tests.
inline bool writeFrames(const std::string& path, int format, int rate, int channels, const std::vector<float>& data) {
  SNDFILE* f = openForWrite(path, format, rate, channels);
  if (!f) return false;
  sf_count_t frames = sf_count_t(data.size()) / channels;
  bool ok = sf_writef_float(f, data.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// The standard fixture set, one second each: tone48k.WAV (48 kHz stereo
// 16-bit), tone44k.wav (44.1 kHz mono 16-bit), tone.ogg (48 kHz stereo
// Vorbis), tone.mp3 (44.1 kHz mono). False at the first file refused.
inline bool writeToneFixtures(const std::string& dir) {
  return writeTone(dir + "/tone48k.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 1.0) &&
         writeTone(dir + "/tone44k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1.0) &&
         writeTone(dir + "/tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 1.0) &&
         writeTone(dir + "/tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 1.0);
}

}  // namespace wexel::test
