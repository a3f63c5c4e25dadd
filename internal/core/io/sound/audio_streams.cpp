/*
 * Stores decoded sound as packed samples and produces stereo float frames from it: plain, looped,
 * pausable or at another rate. SampleBuffer drains a source and packs its values, BufferStream
 * reads them back from a position of its own, and LoopStream and Control wrap other streams.
 * Resampler keeps a sliding window of source frames and weighs those around each output position.
 * Data moves by pull: a stream asks its source for frames, and a count below the request says that
 * the source has ended.
 */
#include "internal/core/io/sound/audio_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wexel {

// ---------------------------------------------------------------- buffer

namespace {

int64_t storedBytes(int64_t precision) {
  if (precision >= 1 && precision <= 4) return precision;
  return 8;  // doubles: the 8-byte formats, and anything unexpected
}

double intMax(int64_t bytes) { return std::ldexp(1.0, int(bytes * 8 - 1)) - 1.0; }

}  // namespace

SampleBuffer::SampleBuffer(SoundFormat f)
    : format_(f), sampleBytes_(storedBytes(f.precision)), frameBytes_(sampleBytes_ * (f.numChannels == 1 ? 1 : 2)) {}

// The integer scale is symmetric: with 2 bytes, 1.0 becomes 32767 and -1.0 becomes -32767, so get
// gives both back exactly. Doubles are stored as they come, NaN and values beyond +-1 included.
void SampleBuffer::put(double v, uint8_t* b) const noexcept {
  if (sampleBytes_ == 8) {
    std::memcpy(b, &v, 8);
    return;
  }
  // NaN is replaced first because clamp would let it through and llround has no defined result for
  // it.
  v = std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0);
  int64_t q = std::llround(v * intMax(sampleBytes_));
  for (int64_t i = 0; i < sampleBytes_; i++) b[i] = uint8_t(uint64_t(q) >> (8 * i));
}

double SampleBuffer::get(const uint8_t* p) const noexcept {
  if (sampleBytes_ == 8) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
  uint64_t u = 0;
  for (int64_t i = 0; i < sampleBytes_; i++) u |= uint64_t(p[i]) << (8 * i);
  int shift = int(64 - 8 * sampleBytes_);
  // With 2 bytes the shift is 48: 0x8001 goes to the top of the word, and shifting back as signed
  // yields -32767.
  int64_t s = int64_t(u << shift) >> shift;  // sign-extend
  return double(s) / intMax(sampleBytes_);
}

void SampleBuffer::append(SampleStream& src) {
  constexpr int64_t kChunk = 4096;
  std::vector<float> tmp(2 * kChunk);
  const bool mono = format_.numChannels == 1;
  for (;;) {
    int64_t got = src.stream(tmp.data(), kChunk);
    size_t at = data_.size();
    size_t need = at + size_t(got * frameBytes_);
    // Doubling keeps reallocations few; reserving only need could copy the whole sound again for
    // every chunk.
    if (need > data_.capacity()) data_.reserve(std::max(need, data_.capacity() * 2));
    data_.resize(need);
    uint8_t* p = data_.data() + at;
    for (int64_t i = 0; i < got; i++) {
      put(tmp[size_t(2 * i)], p);
      p += sampleBytes_;
      if (!mono) {
        put(tmp[size_t(2 * i + 1)], p);
        p += sampleBytes_;
      }
    }
    if (got < kChunk) break;
  }
  if (data_.capacity() - data_.size() > data_.size() / 8) data_.shrink_to_fit();
}

void SampleBuffer::frameAt(int64_t i, float* lr) const noexcept {
  const uint8_t* p = data_.data() + i * frameBytes_;
  lr[0] = float(get(p));
  lr[1] = format_.numChannels == 1 ? lr[0] : float(get(p + sampleBytes_));
}

// ---------------------------------------------------------------- buffer stream

int64_t BufferStream::stream(float* out, int64_t n) noexcept {
  int64_t k = std::min(n, buf_->frames() - pos_);
  if (k < 0) k = 0;
  for (int64_t i = 0; i < k; i++) buf_->frameAt(pos_ + i, out + 2 * i);
  pos_ += k;
  return k;
}

void BufferStream::seek(int64_t p) noexcept { pos_ = std::clamp<int64_t>(p, 0, buf_->frames()); }

// ---------------------------------------------------------------- loop and control

int64_t LoopStream::stream(float* out, int64_t n) noexcept {
  if (s_->len() == 0) return 0;
  int64_t filled = 0;
  while (filled < n) {
    int64_t want = n - filled;
    int64_t got = s_->stream(out + 2 * filled, want);
    filled += got;
    // A short read means the end was reached, so the rest comes from the start: at frame 3 of 5
    // with n = 4, two frames are read, then two more from frame 0.
    if (got < want) s_->seek(0);
  }
  return filled;
}

int64_t Control::stream(float* out, int64_t n) noexcept {
  // Tested before the pause mark, so a control detached while paused still ends instead of giving
  // silence forever.
  if (!s_) return 0;
  if (paused_) {
    std::fill(out, out + 2 * n, 0.0f);
    return n;
  }
  return s_->stream(out, n);
}

// ---------------------------------------------------------------- resampler

Resampler::Resampler(std::shared_ptr<SampleStream> src, double ratio, int quality)
    : src_(std::move(src)), ratio_(ratio), quality_(std::max(1, quality)) {
  const size_t n = size_t(2 * quality_);
  prefix_.resize(n + 1);
  suffix_.resize(n + 1);
  w_.resize(n);
  invDenom_.resize(n);
  for (size_t k = 0; k < n; k++) {
    double d = 1;
    for (size_t m = 0; m < n; m++)
      if (m != k) d *= double(k) - double(m);
    invDenom_[k] = 1.0 / d;
  }
  // Trying denominators upwards finds the fraction in lowest terms. When none up to 4096 fits,
  // den_ stays 0 and stream computes weights for each frame.
  for (int64_t den = 1; den <= 4096; den++) {
    double num = std::round(ratio * double(den));
    if (num >= 1 && std::fabs(num - ratio * double(den)) < 1e-9 * double(den)) {
      num_ = int64_t(num);
      den_ = den;
      break;
    }
  }
  if (den_ == 0) return;
  // One row of n weights per phase. The window's first point is source frame i0 - quality + 1, so
  // i0 itself is point quality - 1 and the phase adds the fraction.
  phaseWeights_.resize(size_t(den_) * n);
  for (int64_t ph = 0; ph < den_; ph++)
    weightsAt(double(quality_ - 1) + double(ph) / double(den_), phaseWeights_.data() + size_t(ph) * n);
}

void Resampler::weightsAt(double x, double* w) noexcept {
  // w_k = prod_{m != k} (x - m) / (k - m): the products of (x - m) before
  // and after k make this O(n) instead of O(n^2), and an x on a point gives
  // exact 1s and 0s because one factor is exactly 0.
  const size_t n = invDenom_.size();
  prefix_[0] = 1;
  for (size_t m = 0; m < n; m++) prefix_[m + 1] = prefix_[m] * (x - double(m));
  suffix_[n] = 1;
  for (size_t m = n; m-- > 0;) suffix_[m] = suffix_[m + 1] * (x - double(m));
  // For two points and x = 0.25 this gives 0.75 and 0.25, plain linear interpolation.
  for (size_t k = 0; k < n; k++) w[k] = prefix_[k] * suffix_[k + 1] * invDenom_[k];
}

void Resampler::fill(int64_t last) noexcept {
  constexpr int64_t kChunk = 4096;
  while (!ended_ && winStart_ + int64_t(window_.size() / 2) <= last) {
    size_t old = window_.size();
    try {
      window_.resize(old + 2 * kChunk);
    } catch (...) {
      // No room for more source: the sound ends here, as with a decoding
      // error in mid-stream.
      ended_ = true;
      srcLen_ = winStart_ + int64_t(old / 2);
      return;
    }
    int64_t got = src_->stream(window_.data() + old, kChunk);
    // Cuts the chunk back to what arrived, so the window's size always counts real source frames.
    window_.resize(old + 2 * size_t(got));
    if (got < kChunk) {
      ended_ = true;
      srcLen_ = winStart_ + int64_t(window_.size() / 2);
    }
  }
}

int64_t Resampler::stream(float* out, int64_t n) noexcept {
  const int64_t q = quality_;
  const size_t np = size_t(2 * q);
  int64_t done = 0;
  int64_t i0 = 0;
  while (done < n) {
    double p;
    const double* w;
    if (den_ != 0) {
      // At 160/147, output frame 1 has at = 160: i0 = 1 and phase 13, so p = 1 + 13/147.
      int64_t at = pos_ * num_;
      i0 = at / den_;
      p = double(i0) + double(at % den_) / double(den_);
      w = phaseWeights_.data() + size_t(at % den_) * np;
    } else {
      p = double(pos_) * ratio_;
      i0 = int64_t(std::floor(p));
      weightsAt(p - double(i0 - q + 1), w_.data());
      w = w_.data();
    }
    fill(i0 + q);
    // srcLen_ is valid only once ended_ is set. pos_ stays put here, so later calls also return 0.
    if (ended_ && p >= double(srcLen_)) break;
    const int64_t first = i0 - q + 1;
    const int64_t have = int64_t(window_.size() / 2);
    double l = 0, r = 0;
    if (first >= winStart_ && first + int64_t(np) <= winStart_ + have) {
      const float* s = window_.data() + 2 * (first - winStart_);
      for (size_t k = 0; k < np; k++) {
        l += w[k] * s[2 * k];
        r += w[k] * s[2 * k + 1];
      }
    } else {
      // Near the edges: frames outside the source are silence.
      for (size_t k = 0; k < np; k++) {
        int64_t i = first + int64_t(k);
        if (i < winStart_ || i >= winStart_ + have) continue;
        const float* s = window_.data() + 2 * (i - winStart_);
        l += w[k] * s[0];
        r += w[k] * s[1];
      }
    }
    out[2 * done] = float(l);
    out[2 * done + 1] = float(r);
    pos_++;
    done++;
  }
  // Drop source frames no later output frame needs.
  int64_t drop = (i0 - q + 1) - winStart_;
  // Erasing moves the remaining frames down, so it waits for more than 8192 to drop. winStart_
  // must advance by the same amount to keep source indices right.
  if (drop > 8192 && drop <= int64_t(window_.size() / 2)) {
    window_.erase(window_.begin(), window_.begin() + 2 * drop);
    winStart_ += drop;
  }
  return done;
}

}  // namespace wexel
