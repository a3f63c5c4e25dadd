#include "internal/core/io/sound/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "internal/core/io/optional_libraries.h"
#include "internal/core/value/fmt.h"

namespace wexel {

void Mixer::add(std::shared_ptr<SampleStream> s) {
  std::lock_guard<std::mutex> lk(mu_);
  streams_.push_back(std::move(s));
}

void Mixer::clear() {
  std::vector<std::shared_ptr<SampleStream>> dropped;
  {
    std::lock_guard<std::mutex> lk(mu_);
    dropped.swap(streams_);
  }
  // The streams die here, outside the lock.
}

void Mixer::mix(float* out, int64_t n) noexcept {
  std::fill(out, out + 2 * n, 0.0f);
  std::lock_guard<std::mutex> lk(mu_);
  try {
    if (scratch_.size() < size_t(2 * n)) scratch_.resize(size_t(2 * n));
  } catch (...) {
    return;  // silence rather than a throw on the audio thread
  }
  float* tmp = scratch_.data();
  size_t keep = 0;
  for (size_t i = 0; i < streams_.size(); i++) {
    int64_t got = streams_[i]->stream(tmp, n);
    for (int64_t k = 0; k < 2 * got; k++) out[k] += tmp[k];
    if (got == n) {
      if (keep != i) streams_[keep] = std::move(streams_[i]);
      keep++;
    }
  }
  streams_.resize(keep);
}

std::vector<float> ManualOutput::pull(int64_t n) {
  std::vector<float> out(size_t(2 * n));
  mixer().mix(out.data(), n);
  return out;
}

namespace {

// ALSA reports every failed look-up of a device on standard error itself,
// nine lines on a machine without a sound card, before SDL gives its own
// one-line reason. SDL loads the same libasound, so a silent handler set
// here holds for it; the failure still reaches the script through SDL.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaReports() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto set = gLibasound.functionIfAny<SetHandler>("snd_lib_error_set_handler")) set(&quietAlsa);
  });
}

class SdlOutput final : public AudioOutput {
 public:
  explicit SdlOutput(int64_t rate) : rate_(rate) {}
  ~SdlOutput() override {
    if (dev_ != 0) SDL_CloseAudioDevice(dev_);
  }
  int64_t sampleRate() const noexcept override { return rate_; }

  Status open(int64_t frames) {
    if (!gLibsdl2.load()) return Error("open audio output: " + gLibsdl2.failure());
    silenceAlsaReports();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error(std::string("open audio output: ") + SDL_GetError());
    SDL_AudioSpec want{}, have{};
    want.freq = int(rate_);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = Uint16(frames);
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    // No changes allowed: SDL converts to whatever the device wants.
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev_ == 0) return Error(std::string("open audio output: ") + SDL_GetError());
    SDL_PauseAudioDevice(dev_, 0);
    return {};
  }

 private:
  // On SDL's audio thread. Nothing may escape it: mix never throws.
  static void callback(void* self, Uint8* stream, int len) noexcept {
    auto* o = static_cast<SdlOutput*>(self);
    float* out = reinterpret_cast<float*>(stream);
    int64_t n = len / int64_t(2 * sizeof(float));
    o->mixer().mix(out, n);
    for (int64_t i = 0; i < 2 * n; i++) out[i] = std::isnan(out[i]) ? 0.0f : std::clamp(out[i], -1.0f, 1.0f);
  }

  int64_t rate_;
  SDL_AudioDeviceID dev_ = 0;
};

}  // namespace

Result<std::shared_ptr<AudioOutput>> openSdlOutput(int64_t rate, int64_t frames) {
  auto o = std::make_shared<SdlOutput>(rate);
  if (Status st = o->open(frames); !st) return st.error();
  return std::shared_ptr<AudioOutput>(std::move(o));
}

}  // namespace wexel
