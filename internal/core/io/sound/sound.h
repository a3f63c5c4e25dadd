// Sounds and the sound player. A Sound is decoded lazily: `NewSound` opens
// the file and starts its decoder; the first play decodes the whole sound
// into memory at the player's rate (resampling when the file's differs) and
// closes the file. Every play after that is a new position over the shared
// buffer.
//
// Locks: each Sound has a mutex of its own over its fields, so two tasks
// playing one sound for the first time do not race on its decoder; it is
// held during that first decode. The mixer's lock (audio_output.h) is taken
// inside it, never the other way round, and the audio thread takes only the
// mixer's lock, so it never waits for a decode or for script code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/core/io/sound/audio_output.h"
#include "internal/core/io/sound/audio_streams.h"
#include "internal/core/io/sound/decoder.h"
#include "internal/core/value/interfaces.h"

namespace wexel {

// The language's Format: an immutable value box over SoundFormat.
class Format final : public Object {
 public:
  static constexpr const char* kHostName = "Format";
  static constexpr bool kValueBox = true;
  static inline Type* languageType = nullptr;

  Format() noexcept : Format(SoundFormat{}) {}
  explicit Format(SoundFormat f) noexcept
      : Object(classIdOf<Format>(), kCapTyped | kCapValueBox), SampleRate(f.sampleRate),
        NumChannels(f.numChannels), Precision(f.precision) {}
  Type* WexelType() const override { return languageType; }
  bool boxEquals(const Object& o) const noexcept override {
    const auto& f = static_cast<const Format&>(o);
    return SampleRate == f.SampleRate && NumChannels == f.NumChannels && Precision == f.Precision;
  }
  size_t boxHash() const noexcept override {
    return std::hash<int64_t>{}(SampleRate * 31 * 31 + NumChannels * 31 + Precision);
  }

  const int64_t SampleRate;
  const int64_t NumChannels;
  const int64_t Precision;
};

class Sound final : public Object {
 public:
  static constexpr const char* kHostName = "Sound";
  static inline Type* languageType = nullptr;

  explicit Sound(DecodedSound d);
  ~Sound() override;
  Type* WexelType() const override { return languageType; }

  // The file's format as decoded; buffering does not change it.
  const SoundFormat& format() const noexcept { return format_; }

  // Decodes into the buffer at rate on the first call. Raises "Sound already
  // buffered at %d Hz, not %d", the close error of the decoder, or "out of
  // memory" (a sound too big to hold).
  void EnsureSampleRate(int64_t rate);
  // A stream with its own position over the buffer. Raises as above.
  std::shared_ptr<SeekableStream> StreamerAt(int64_t rate);

  bool Looping();
  void Pause();
  void Resume();
  void Stop();

  // Ends the sound's loop, then queues a new one on out under a new control.
  void queueLoopOn(AudioOutput& out, const std::shared_ptr<AudioOutput>& keep);

 private:
  void ensureLocked(int64_t rate);
  void stopLocked();

  std::mutex mu_;
  std::unique_ptr<DecoderStream> streamer_;
  const SoundFormat format_;
  std::shared_ptr<const SampleBuffer> buffer_;
  std::shared_ptr<Control> ctrl_;
  std::shared_ptr<AudioOutput> ctrlOut_;  // the output ctrl_ is queued on
};

// Opens and decodes; raises the error of DecodeSound.
Ref<Sound> NewSound(const std::string& path);

class SoundPlayer final : public Object {
 public:
  static constexpr const char* kHostName = "SoundPlayer";
  static inline Type* languageType = nullptr;

  explicit SoundPlayer(std::shared_ptr<AudioOutput> out)
      : Object(classIdOf<SoundPlayer>(), kCapTyped), out_(std::move(out)) {}
  Type* WexelType() const override { return languageType; }

  int64_t sampleRate() const noexcept { return out_->sampleRate(); }
  AudioOutput& output() const noexcept { return *out_; }
  // Raise what StreamerAt raises.
  void Play(Sound& s);
  void PlayLooped(Sound& s);
  // Removes every queued stream; sounds keep their controls.
  void Stop();

 private:
  std::shared_ptr<AudioOutput> out_;
};

// The process's player over the SDL output, opened on the first call (at
// most once, whatever its outcome). Raises the output's error, on that call
// and on every later one.
SoundPlayer* NewSoundPlayer();

}  // namespace wexel
