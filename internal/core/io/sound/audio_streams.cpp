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

void SampleBuffer::put(double v) {
  uint8_t b[8];
  if (sampleBytes_ == 8) {
    std::memcpy(b, &v, 8);
  } else {
    v = std::clamp(v, -1.0, 1.0);
    int64_t q = std::llround(v * intMax(sampleBytes_));
    for (int64_t i = 0; i < sampleBytes_; i++) b[i] = uint8_t(uint64_t(q) >> (8 * i));
  }
  data_.insert(data_.end(), b, b + sampleBytes_);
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
  int64_t s = int64_t(u << shift) >> shift;  // sign-extend
  return double(s) / intMax(sampleBytes_);
}

void SampleBuffer::append(SampleStream& src) {
  constexpr int64_t kChunk = 4096;
  std::vector<float> tmp(2 * kChunk);
  for (;;) {
    int64_t got = src.stream(tmp.data(), kChunk);
    if (data_.capacity() - data_.size() < size_t(got * frameBytes_))
      data_.reserve(std::max(data_.size() * 2, data_.size() + size_t(got * frameBytes_)));
    for (int64_t i = 0; i < got; i++) {
      if (format_.numChannels == 1) {
        put(tmp[2 * i]);
      } else {
        put(tmp[2 * i]);
        put(tmp[2 * i + 1]);
      }
    }
    if (got < kChunk) break;
  }
  data_.shrink_to_fit();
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
    if (got < want) s_->seek(0);
  }
  return filled;
}

int64_t Control::stream(float* out, int64_t n) noexcept {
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
  size_t n = size_t(2 * quality_);
  prefix_.resize(n + 1);
  suffix_.resize(n + 1);
  denom_.resize(n);
  for (size_t k = 0; k < n; k++) {
    double d = 1;
    for (size_t m = 0; m < n; m++)
      if (m != k) d *= double(k) - double(m);
    denom_[k] = d;
  }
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
    window_.resize(old + 2 * size_t(got));
    if (got < kChunk) {
      ended_ = true;
      srcLen_ = winStart_ + int64_t(window_.size() / 2);
    }
  }
}

void Resampler::sample(int64_t i, float* lr) const noexcept {
  int64_t have = int64_t(window_.size() / 2);
  if (i < winStart_ || i >= winStart_ + have) {
    lr[0] = lr[1] = 0;
    return;
  }
  const float* p = window_.data() + 2 * (i - winStart_);
  lr[0] = p[0];
  lr[1] = p[1];
}

int64_t Resampler::stream(float* out, int64_t n) noexcept {
  const int64_t q = quality_;
  const size_t np = size_t(2 * q);
  int64_t done = 0;
  while (done < n) {
    double p = double(pos_) * ratio_;
    int64_t i0 = int64_t(std::floor(p));
    fill(i0 + q);
    if (ended_ && p >= double(srcLen_)) break;
    int64_t first = i0 - q + 1;
    double x = p - double(first);
    // w_k = prod_{m != k} (x - m) / (k - m): the products of (x - m) before
    // and after k make each frame O(n) instead of O(n^2), and an x on a
    // source frame gives exact 1s and 0s because one factor is exactly 0.
    prefix_[0] = 1;
    for (size_t m = 0; m < np; m++) prefix_[m + 1] = prefix_[m] * (x - double(m));
    suffix_[np] = 1;
    for (size_t m = np; m-- > 0;) suffix_[m] = suffix_[m + 1] * (x - double(m));
    double l = 0, r = 0;
    for (size_t k = 0; k < np; k++) {
      double w = prefix_[k] * suffix_[k + 1] / denom_[k];
      float lr[2];
      sample(first + int64_t(k), lr);
      l += w * lr[0];
      r += w * lr[1];
    }
    out[2 * done] = float(l);
    out[2 * done + 1] = float(r);
    pos_++;
    done++;
  }
  // Drop source frames no later output frame needs.
  int64_t keepFrom = int64_t(std::floor(double(pos_) * ratio_)) - q + 1;
  int64_t drop = keepFrom - winStart_;
  if (drop > 8192 && drop <= int64_t(window_.size() / 2)) {
    window_.erase(window_.begin(), window_.begin() + 2 * drop);
    winStart_ += drop;
  }
  return done;
}

}  // namespace wexel
