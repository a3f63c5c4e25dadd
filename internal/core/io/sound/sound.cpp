#include "internal/core/io/sound/sound.h"

#include <new>

#include "internal/core/value/fmt.h"

namespace wexel {

Sound::Sound(DecodedSound d)
    : Object(classIdOf<Sound>(), kCapTyped), streamer_(std::move(d.stream)), format_(d.format) {}

// An unplayed sound still holds its decoder: destroying it closes the file.
// A loop still queued goes on playing without its sound, until the
// player's stop.
Sound::~Sound() {
  if (streamer_) (void)streamer_->close();
}

void Sound::ensureLocked(int64_t rate) {
  if (buffer_) {
    if (buffer_->format().sampleRate != rate)
      raisef("Sound already buffered at %d Hz, not %d", buffer_->format().sampleRate, rate);
    return;
  }
  if (!streamer_) raise("Sound: no decoder stream");  // a close failed earlier
  auto buf = std::make_shared<SampleBuffer>(SoundFormat{rate, format_.numChannels, format_.precision});
  // The decoder goes on reading the file through this non-owning handle.
  std::shared_ptr<SampleStream> src(std::shared_ptr<SampleStream>{}, streamer_.get());
  if (rate != format_.sampleRate)
    src = std::make_shared<Resampler>(src, double(format_.sampleRate) / double(rate), 6);
  try {
    // The decoder's length is known for WAV and Ogg, estimated for MP3.
    int64_t frames = streamer_->len();
    if (frames > 0 && frames < (int64_t(1) << 40))
      buf->reserveFrames(int64_t(double(frames) * double(rate) / double(format_.sampleRate)) + 16);
    buf->append(*src);
  } catch (const std::bad_alloc&) {
    raise("Sound: out of memory while decoding");
  }
  src.reset();
  Status st = streamer_->close();
  streamer_.reset();
  // The file is closed whatever close said; the decoded sound is whole.
  buffer_ = std::move(buf);
  if (!st) raise(st.error());
}

void Sound::EnsureSampleRate(int64_t rate) {
  std::lock_guard<std::mutex> lk(mu_);
  ensureLocked(rate);
}

std::shared_ptr<SeekableStream> Sound::StreamerAt(int64_t rate) {
  std::lock_guard<std::mutex> lk(mu_);
  ensureLocked(rate);
  return std::make_shared<BufferStream>(buffer_);
}

bool Sound::Looping() {
  std::lock_guard<std::mutex> lk(mu_);
  return ctrl_ != nullptr;
}

void Sound::Pause() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!ctrl_) return;
  std::lock_guard<std::mutex> ml(ctrlOut_->mixer().lock());
  ctrl_->setPaused(true);
}

void Sound::Resume() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!ctrl_) return;
  std::lock_guard<std::mutex> ml(ctrlOut_->mixer().lock());
  ctrl_->setPaused(false);
}

void Sound::stopLocked() {
  if (!ctrl_) return;
  {
    std::lock_guard<std::mutex> ml(ctrlOut_->mixer().lock());
    ctrl_->detach();
    ctrl_.reset();
  }
  ctrlOut_.reset();
}

void Sound::Stop() {
  std::lock_guard<std::mutex> lk(mu_);
  stopLocked();
}

void Sound::queueLoopOn(AudioOutput& out, const std::shared_ptr<AudioOutput>& keep) {
  std::lock_guard<std::mutex> lk(mu_);
  stopLocked();
  ensureLocked(out.sampleRate());
  auto loop = std::make_shared<LoopStream>(std::make_shared<BufferStream>(buffer_));
  auto ctrl = std::make_shared<Control>(std::move(loop));
  std::lock_guard<std::mutex> ml(out.mixer().lock());
  out.mixer().addLocked(ctrl);
  ctrl_ = std::move(ctrl);
  ctrlOut_ = keep;
}

Ref<Sound> NewSound(const std::string& path) {
  auto r = DecodeSound(path, soundFileExt(path));
  if (!r) raise(r.error());
  return makeRef<Sound>(std::move(r).value());
}

void SoundPlayer::Play(Sound& s) { out_->mixer().add(s.StreamerAt(sampleRate())); }

void SoundPlayer::PlayLooped(Sound& s) { s.queueLoopOn(*out_, out_); }

void SoundPlayer::Stop() { out_->mixer().clear(); }

SoundPlayer* NewSoundPlayer() {
  static std::once_flag once;
  static SoundPlayer* player = nullptr;
  static const Error* failure = nullptr;
  std::call_once(once, [] {
    auto r = openSdlOutput(kOutputSampleRate, kOutputBufferFrames);
    // Both live for the process: the output is never closed.
    if (r) player = makeImmortal<SoundPlayer>(std::move(r).value());
    else failure = new Error(r.error());
  });
  if (!player) raise(*failure);
  return player;
}

}  // namespace wexel
