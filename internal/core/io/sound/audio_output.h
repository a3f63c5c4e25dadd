// The audio output: one mixer under one lock, behind an output that pulls
// it. The SDL output pulls on SDL's audio thread; the manual output pulls
// when its owner asks (tests drive it frame by frame).
//
// The mixer's lock guards its list of streams and the fields of every
// Control queued on it. It is only ever held for short, bounded work:
// queueing, clearing, flipping a pause mark, and one mix of buffered
// samples. Decoding, which may take seconds, never happens under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/core/io/sound/audio_streams.h"
#include "internal/core/value/error.h"

namespace wexel {

class Mixer {
 public:
  std::mutex& lock() noexcept { return mu_; }
  // Both take the lock.
  void add(std::shared_ptr<SampleStream> s);
  void clear();
  // Callers hold the lock.
  void addLocked(std::shared_ptr<SampleStream> s) { streams_.push_back(std::move(s)); }
  size_t countLocked() const noexcept { return streams_.size(); }
  // Sums every stream into out (n stereo frames) and drops the streams that
  // ended. Takes the lock; never throws.
  void mix(float* out, int64_t n) noexcept;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<SampleStream>> streams_;
  std::vector<float> scratch_;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual int64_t sampleRate() const noexcept = 0;
  Mixer& mixer() noexcept { return mixer_; }

 private:
  Mixer mixer_;
};

// An output that mixes only when pulled.
class ManualOutput final : public AudioOutput {
 public:
  explicit ManualOutput(int64_t rate = 44100) : rate_(rate) {}
  int64_t sampleRate() const noexcept override { return rate_; }
  // The next n stereo frames of the mix, unclipped.
  std::vector<float> pull(int64_t n);

 private:
  int64_t rate_;
};

inline constexpr int64_t kOutputSampleRate = 44100;
inline constexpr int64_t kOutputBufferFrames = 4410;

// Opens SDL's default audio device for float32 stereo at `rate`, asking for
// `frames` frames per callback, and starts it. The mix is clipped at +-1.
// The error is SDL's text. Destroying the output closes the device.
Result<std::shared_ptr<AudioOutput>> openSdlOutput(int64_t rate, int64_t frames);

}  // namespace wexel
