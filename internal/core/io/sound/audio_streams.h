// The sample streams of sound playback: everything that produces stereo
// float frames for the mixer. A stream fills up to n frames and returns how
// many it filled; fewer than n means it has ended and gives nothing more.
//
// Nothing here takes a lock or raises while producing frames, because the
// audio thread pulls these streams with the mixer's lock held: a stream's
// work must be bounded and must not wait for script code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace wexel {

// The sample format of a sound: frames per second, channels (1 or 2) and
// bytes per sample value.
struct SoundFormat {
  int64_t sampleRate = 0;
  int64_t numChannels = 0;
  int64_t precision = 0;
  bool operator==(const SoundFormat&) const = default;
};

class SampleStream {
 public:
  virtual ~SampleStream() = default;
  // Writes up to n interleaved stereo frames (2n floats) into out; returns
  // the number written. Fewer than n: the stream has ended.
  virtual int64_t stream(float* out, int64_t n) noexcept = 0;
};

class SeekableStream : public SampleStream {
 public:
  virtual int64_t len() const noexcept = 0;
  virtual int64_t position() const noexcept = 0;
  // Moves to frame p, clamped into 0..len.
  virtual void seek(int64_t p) noexcept = 0;
};

// A whole sound in memory at one rate, stored with its channel count and
// precision (signed little-endian integers of 1 to 4 bytes, or doubles for
// 8). Filled once, then shared read-only by every stream over it.
class SampleBuffer {
 public:
  explicit SampleBuffer(SoundFormat f);
  const SoundFormat& format() const noexcept { return format_; }
  int64_t frames() const noexcept { return int64_t(data_.size()) / frameBytes_; }
  // Room for n frames in one allocation (an estimate; appending past it
  // grows the buffer). Throws std::bad_alloc.
  void reserveFrames(int64_t n) { data_.reserve(size_t(std::max<int64_t>(n, 0) * frameBytes_)); }
  // Pulls src until it ends. Throws std::bad_alloc when memory runs out.
  void append(SampleStream& src);
  // Frame i as stereo (a mono frame goes to both sides).
  void frameAt(int64_t i, float* lr) const noexcept;

 private:
  void put(double v, uint8_t* out) const noexcept;
  double get(const uint8_t* p) const noexcept;

  SoundFormat format_;
  int64_t sampleBytes_;
  int64_t frameBytes_;
  std::vector<uint8_t> data_;
};

// A position of its own over a shared buffer.
class BufferStream final : public SeekableStream {
 public:
  explicit BufferStream(std::shared_ptr<const SampleBuffer> b) : buf_(std::move(b)) {}
  int64_t stream(float* out, int64_t n) noexcept override;
  int64_t len() const noexcept override { return buf_->frames(); }
  int64_t position() const noexcept override { return pos_; }
  void seek(int64_t p) noexcept override;

 private:
  std::shared_ptr<const SampleBuffer> buf_;
  int64_t pos_ = 0;
};

// Plays its stream over and over, seeking back to the start at each end.
// An empty stream ends the loop at once (an endless loop of nothing would
// spin the audio thread).
class LoopStream final : public SampleStream {
 public:
  explicit LoopStream(std::shared_ptr<SeekableStream> s) : s_(std::move(s)) {}
  int64_t stream(float* out, int64_t n) noexcept override;

 private:
  std::shared_ptr<SeekableStream> s_;
};

// A stream with a pause mark. Paused: silence, position kept. Detached:
// ended, so the mixer drops it. Its fields belong to the mixer's lock.
class Control final : public SampleStream {
 public:
  explicit Control(std::shared_ptr<SampleStream> s) : s_(std::move(s)) {}
  int64_t stream(float* out, int64_t n) noexcept override;
  // Callers hold the mixer's lock.
  void setPaused(bool p) noexcept { paused_ = p; }
  bool paused() const noexcept { return paused_; }
  void detach() noexcept { s_.reset(); }

 private:
  std::shared_ptr<SampleStream> s_;
  bool paused_ = false;
};

// Changes the rate of a stream by `ratio` (source frames per output frame).
// Output frame j sits at source position j * ratio; each channel is the
// Lagrange polynomial through the 2 * quality source frames around it
// (quality on each side), frames before the start and after the end
// counting as silence. The output ends at the first position at or past the
// source's end.
class Resampler final : public SampleStream {
 public:
  Resampler(std::shared_ptr<SampleStream> src, double ratio, int quality);
  int64_t stream(float* out, int64_t n) noexcept override;

 private:
  // Reads the source until frame `last` is in the window or it ends.
  void fill(int64_t last) noexcept;
  // The weights of the 2 * quality points 0, 1, ... at x.
  void weightsAt(double x, double* w) noexcept;

  std::shared_ptr<SampleStream> src_;
  double ratio_;
  int quality_;
  std::vector<double> invDenom_;  // 1 / prod_{m != k} (k - m)
  std::vector<double> prefix_, suffix_, w_;
  // A ratio num/den with a small den (48000/44100 = 160/147) repeats its
  // fractional positions every den output frames: their weights are made
  // once, and positions are counted exactly in integers.
  int64_t num_ = 0, den_ = 0;
  std::vector<double> phaseWeights_;
  std::vector<float> window_;  // stereo frames from source frame winStart_
  int64_t winStart_ = 0;
  bool ended_ = false;
  int64_t srcLen_ = 0;  // known once ended_
  int64_t pos_ = 0;     // the next output frame
};

}  // namespace wexel
