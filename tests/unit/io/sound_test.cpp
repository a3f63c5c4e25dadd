// Sound playback: decoding by extension, the resampler, and the mixer as a
// manual output sees it. No audio device is needed: plays go to a
// ManualOutput the tests pull, and SDL runs only with its dummy or disk
// driver.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/sound/audio_output.h"
#include "internal/core/io/sound/audio_streams.h"
#include "internal/core/io/sound/decoder.h"
#include "internal/core/io/sound/sound.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/sound_fixtures.h"
#include "tests/unit/support/temp_files.h"

namespace wexel {
namespace {

namespace fs = std::filesystem;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class SoundTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = test::makeTempDir("wexel-sound"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  // A mono float WAV at 44100 Hz whose frame i is (i % 50 - 25) / 100, so
  // positions are told apart by value; n frames.
  Ref<Sound> rampSound(int n) {
    std::vector<float> data(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) data[size_t(i)] = rampAt(i);
    std::string p = path("ramp.wav");
    EXPECT_TRUE(test::writeFrames(p, kWavFloat, 44100, 1, data));
    return NewSound(p);
  }
  static float rampAt(int i) { return float(i % 50 - 25) / 100.0f; }

  // The next n frames of the manual output: their left channel must be the
  // ramp from frame `from` on, wrapping at `period` when one is given.
  void expectRampNext(int n, int from, int period = 0) {
    std::vector<float> got = out->pull(n);
    for (int i = 0; i < n; i++) {
      int at = period ? (from + i) % period : from + i;
      ASSERT_NEAR(got[size_t(2 * i)], rampAt(at), 1e-6) << "frame " << i;
    }
  }
  void expectSilenceNext(int n) {
    for (float v : out->pull(n)) ASSERT_EQ(v, 0.0f);
  }
  size_t queued() {
    std::lock_guard<std::mutex> lk(out->mixer().lock());
    return out->mixer().countLocked();
  }

  std::string dir_;
  std::shared_ptr<ManualOutput> out = std::make_shared<ManualOutput>();
  SoundPlayer player{out};
};

// The left channel of pulled frames.
std::vector<float> left(const std::vector<float>& frames) {
  std::vector<float> l;
  for (size_t i = 0; i < frames.size(); i += 2) l.push_back(frames[i]);
  return l;
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// ---------------------------------------------------------------- extensions and decoders

TEST(SoundFileExt, TakesTheLastElementsExtensionLowerCased) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.MP3", ".mp3"}, {"x.Ogg", ".ogg"},   {"d/y.WAV", ".wav"},  {"a.b.wav", ".wav"},
      {"song", ""},      {"dir.d/song", ""},  {"/p/x.", "."},       {".hidden", ".hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(soundFileExt(c.path), c.ext) << c.path;
}

TEST_F(SoundTest, OpeningAndDecodingErrors) {
  put(path("x.flac"), "not sound");
  put(path("noext"), "not sound");
  put(path("text.wav"), "not sound");
  ASSERT_TRUE(test::writeTone(path("w.ogg"), kWav16, 44100, 1, 0.01));   // WAV inside
  ASSERT_TRUE(test::writeTone(path("o.mp3"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 0.1));
  ASSERT_TRUE(test::writeTone(path("six.wav"), kWav16, 44100, 6, 0.01));
  fs::create_directory(path("d.wav"));
  struct Case {
    std::string file, want;
  } cases[] = {
      {"y.flac", "open " + path("y.flac") + ": No such file or directory"},
      {"x.flac", "Unsupported sound file extension: .flac"},
      {"noext", "Unsupported sound file extension: "},
      {"w.ogg", "decode " + path("w.ogg") + ": not Ogg Vorbis data"},
      {"o.mp3", "decode " + path("o.mp3") + ": not MP3 data"},
      {"six.wav", "decode " + path("six.wav") + ": 6 channels; only mono and stereo are supported"},
      {"d.wav", "read " + path("d.wav") + ": Is a directory"},
  };
  int before = openDescriptors();
  for (const Case& c : cases) EXPECT_EQ(test::faultOf([&] { NewSound(path(c.file)); }), c.want) << c.file;
  EXPECT_EQ(test::faultOf([&] { NewSound(path("text.wav")); }).rfind("decode " + path("text.wav") + ": ", 0), 0u);
  EXPECT_EQ(openDescriptors(), before) << "every error path closes the file";
}

TEST_F(SoundTest, FormatComesFromTheFileAndPrecisionFromItsEncoding) {
  struct Case {
    const char* name;
    int format, rate, channels;
    int64_t precision;
  } cases[] = {
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 1},
      {"s16.wav", kWav16, 44100, 2, 2},
      {"s24.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1, 3},
      {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 2, 4},
      {"f32.wav", kWavFloat, 48000, 1, 4},
      {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 2, 8},
      {"v.Ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 2},
      {"m.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(test::writeTone(path(c.name), c.format, c.rate, c.channels, 0.1)) << c.name;
    Ref<Sound> s = NewSound(path(c.name));
    EXPECT_EQ(s->format(), (SoundFormat{c.rate, c.channels, c.precision})) << c.name;
  }
}

TEST_F(SoundTest, EveryFixturePlaysAtTheOutputRateAndKeepsItsFormat) {
  ASSERT_TRUE(test::writeToneFixtures(dir_));
  for (const char* name : {"tone48k.WAV", "tone44k.wav", "tone.ogg", "tone.mp3"}) {
    Ref<Sound> s = NewSound(path(name));
    SoundFormat before = s->format();
    auto st = s->StreamerAt(44100);
    // One second of tone, give or take the MP3 encoder's padding.
    EXPECT_NEAR(double(st->len()), 44100.0, 3000.0) << name;
    EXPECT_EQ(s->format(), before) << name;
    EXPECT_EQ(test::faultOf([&] { s->EnsureSampleRate(48000); }), "Sound already buffered at 44100 Hz, not 48000");
  }
}

// A file cut short decodes up to the cut: the buffer keeps what came
// before it, and the play is no failure.
TEST_F(SoundTest, ATruncatedFilePlaysWhatItHolds) {
  std::string p = path("cut.wav");
  ASSERT_TRUE(test::writeTone(p, kWav16, 44100, 1, 0.1));  // 4410 frames
  fs::resize_file(p, fs::file_size(p) - 2 * 1000);
  Ref<Sound> s = NewSound(p);
  EXPECT_EQ(s->StreamerAt(44100)->len(), 3410);
}

TEST_F(SoundTest, AnUnplayedSoundClosesItsFileWhenDestroyed) {
  ASSERT_TRUE(test::writeTone(path("t.wav"), kWav16, 44100, 1, 0.01));
  int before = openDescriptors();
  {
    Ref<Sound> s = NewSound(path("t.wav"));
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before);
  Ref<Sound> played = NewSound(path("t.wav"));
  played->EnsureSampleRate(44100);
  EXPECT_EQ(openDescriptors(), before) << "the first play closes the file";
}

TEST_F(SoundTest, TwoThreadsFirstPlayingOneSoundShareOneBuffer) {
  ASSERT_TRUE(test::writeTone(path("t.wav"), kWav16, 48000, 2, 0.5));
  Ref<Sound> s = NewSound(path("t.wav"));
  std::shared_ptr<SeekableStream> a, b;
  std::thread t1([&] { a = s->StreamerAt(44100); });
  std::thread t2([&] { b = s->StreamerAt(44100); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->len(), 22050);
  EXPECT_EQ(b->len(), 22050);
}

// ---------------------------------------------------------------- resampler

// A stream over given stereo frames.
class FramesStream final : public SampleStream {
 public:
  explicit FramesStream(std::vector<float> f) : f_(std::move(f)) {}
  int64_t stream(float* out, int64_t n) noexcept override {
    int64_t k = std::min<int64_t>(n, int64_t(f_.size() / 2) - pos_);
    std::copy(f_.begin() + 2 * pos_, f_.begin() + 2 * (pos_ + k), out);
    pos_ += k;
    return k;
  }

 private:
  std::vector<float> f_;
  int64_t pos_ = 0;
};

// The 12-point Lagrange value at source position p, straight from the
// textbook formula; frames outside the source are silence.
double direct12(const std::vector<double>& src, double p) {
  int64_t i0 = int64_t(std::floor(p));
  double sum = 0;
  for (int64_t k = i0 - 5; k <= i0 + 6; k++) {
    double w = 1;
    for (int64_t m = i0 - 5; m <= i0 + 6; m++)
      if (m != k) w *= (p - double(m)) / double(k - m);
    double v = (k >= 0 && k < int64_t(src.size())) ? src[size_t(k)] : 0.0;
    sum += w * v;
  }
  return sum;
}

TEST(Resampler, MatchesADirectTwelvePointEvaluationOnARamp) {
  const int n = 300;
  std::vector<double> l(n), r(n);
  std::vector<float> frames;
  for (int i = 0; i < n; i++) {
    l[size_t(i)] = float(i) / 1000.0f;
    r[size_t(i)] = -float(i) / 500.0f;
    frames.push_back(float(l[size_t(i)]));
    frames.push_back(float(r[size_t(i)]));
  }
  for (double ratio : {48000.0 / 44100.0, 22050.0 / 44100.0, 2.5, M_PI / 3}) {
    Resampler rs(std::make_shared<FramesStream>(frames), ratio, 6);
    // Pulled in odd-sized pieces, as the buffer and the mixer do.
    std::vector<float> out;
    std::vector<float> piece(2 * 37);
    for (;;) {
      int64_t got = rs.stream(piece.data(), 37);
      out.insert(out.end(), piece.begin(), piece.begin() + 2 * got);
      if (got < 37) break;
    }
    int64_t want = int64_t(std::ceil(n / ratio));
    ASSERT_EQ(int64_t(out.size() / 2), want) << ratio;
    for (int64_t j = 0; j < want; j++) {
      double p = double(j) * ratio;
      ASSERT_NEAR(out[size_t(2 * j)], direct12(l, p), 1e-5) << "ratio " << ratio << " frame " << j;
      ASSERT_NEAR(out[size_t(2 * j + 1)], direct12(r, p), 1e-5) << "ratio " << ratio << " frame " << j;
      // Away from the edges a polynomial through a ramp is the ramp.
      if (p > 6 && p < n - 7) {
        ASSERT_NEAR(out[size_t(2 * j)], p / 1000.0, 1e-5);
      }
    }
  }
}

TEST(Resampler, AnEmptySourceGivesNothing) {
  Resampler rs(std::make_shared<FramesStream>(std::vector<float>{}), 0.5, 6);
  float out[8];
  EXPECT_EQ(rs.stream(out, 4), 0);
}

// ---------------------------------------------------------------- the mix

TEST_F(SoundTest, OverlappingPlaysSum) {
  Ref<Sound> s = rampSound(200);
  player.Play(*s);
  expectRampNext(30, 0);
  player.Play(*s);
  std::vector<float> both = left(out->pull(201));
  for (int i = 0; i < 200; i++) {
    float want = rampAt(i) + (i + 30 < 200 ? rampAt(i + 30) : 0.0f);
    ASSERT_NEAR(both[size_t(i)], want, 1e-6) << i;
  }
  EXPECT_EQ(queued(), 0u) << "ended plays leave the mix";
}

TEST_F(SoundTest, ALoopRestartsAndPlayLoopedAgainRestartsFromTheStart) {
  Ref<Sound> s = rampSound(100);
  player.PlayLooped(*s);
  expectRampNext(250, 0, 100);
  player.PlayLooped(*s);
  expectRampNext(10, 0);
  EXPECT_EQ(queued(), 1u) << "one loop";
}

TEST_F(SoundTest, PauseKeepsThePositionAndStopEndsTheLoop) {
  Ref<Sound> s = rampSound(100);
  player.PlayLooped(*s);
  out->pull(30);
  s->Pause();
  expectSilenceNext(20);
  s->Resume();
  expectRampNext(10, 30);
  EXPECT_TRUE(s->Looping());
  s->Stop();
  EXPECT_FALSE(s->Looping());
  expectSilenceNext(10);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(SoundTest, ThePlayersStopSilencesEverythingButSoundsKeepTheirLoops) {
  Ref<Sound> s = rampSound(100);
  player.PlayLooped(*s);
  player.Play(*s);
  player.Stop();
  expectSilenceNext(20);
  EXPECT_TRUE(s->Looping());
  s->Pause();
  s->Resume();
  s->Stop();
  EXPECT_FALSE(s->Looping());
}

TEST_F(SoundTest, PauseResumeAndStopOfASoundThatNeverLoopedDoNothing) {
  Ref<Sound> s = rampSound(100);
  player.Play(*s);
  s->Pause();
  s->Resume();
  s->Stop();
  EXPECT_FALSE(s->Looping());
  expectRampNext(5, 0);  // the one-shot play goes on
}

// Script threads change loops while the output pulls: every change takes
// the mixer's lock (ThreadSanitizer's build checks this).
TEST_F(SoundTest, ControlsChangeWhileTheOutputMixes) {
  Ref<Sound> a = rampSound(100);
  Ref<Sound> b = NewSound(path("ramp.wav"));
  std::atomic<bool> done{false};
  std::thread puller([&] {
    while (!done.load()) out->pull(64);
  });
  std::thread other([&] {
    for (int i = 0; i < 200; i++) {
      player.Play(*b);
      b->Pause();
      b->Resume();
    }
  });
  for (int i = 0; i < 200; i++) {
    player.PlayLooped(*a);
    a->Pause();
    a->Resume();
    if (i % 50 == 0) player.Stop();
  }
  a->Stop();
  other.join();
  done = true;
  puller.join();
  EXPECT_FALSE(a->Looping());
}

// ---------------------------------------------------------------- scripts

TEST_F(SoundTest, ScriptsPlayThroughThePlayerTheyAreGiven) {
  ASSERT_TRUE(test::writeToneFixtures(dir_));
  test::Script run;
  run.rp->DataStack.Push(Value::object(makeRef<SoundPlayer>(out)));
  std::string text = "const: p \"" + path("tone48k.WAV") + "\" Sound.new^ const: s\n" + R"(
s.format.sampleRate $ sp s.format.numChannels $ sp s.format.precision $ sp p.sampleRate $ nl
s p.play^ s p.play^ s.looping $ sp s p.playLooped^ s.looping $ sp p.stop^ s.looping $ sp s.stop^ s.looping $ nl
s.format.sampleRate $ nl
)";
  EXPECT_EQ(run(text), "48000 2 2 44100\nfalse true true false\n48000\n");
  EXPECT_EQ(run("3 p.play^"), "ERROR: type mismatch: expected *Sound, got Int");
  EXPECT_EQ(run("4 Sound.new^"), "ERROR: type mismatch: expected String, got Int");
}

// A file name reaches the decoder only as the name of a plain file, opened
// as the file readers open one and in a task allowed FileRead: no name is
// read by a library's own rules ("-" as standard input, a URL, "|command"),
// and a pipe, a device or a socket is refused at once instead of waiting
// in the open for a writer, past any break.
TEST_F(SoundTest, FileNamesAreOnlyPlainFiles) {
  ASSERT_TRUE(test::writeToneFixtures(dir_));
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", path("null.wav"));
  const struct {
    std::string file;
    uint32_t refused;  // the task's restriction mask
    std::string want;
  } cases[] = {
      {path("pipe.wav"), 0, "ERROR: decode " + path("pipe.wav") + ": not a regular file"},
      {path("null.wav"), 0, "ERROR: decode " + path("null.wav") + ": not a regular file"},
      {"-", 0, "ERROR: open -: No such file or directory"},
      {"-.wav", 0, "ERROR: open -.wav: No such file or directory"},
      {"|cat " + path("tone48k.WAV"), 0, "ERROR: open |cat " + path("tone48k.WAV") + ": No such file or directory"},
      {"http://127.0.0.1/a.wav", 0, "ERROR: open http://127.0.0.1/a.wav: No such file or directory"},
      {"file://" + path("tone48k.WAV"), 0, "ERROR: open file://" + path("tone48k.WAV") + ": No such file or directory"},
      {path("tone48k.WAV"), SR::FileRead, "ERROR: operation not allowed"},
      {path("tone48k.WAV"), 0, "48000"},
  };
  for (const auto& c : cases) {
    test::Script run(c.refused);
    EXPECT_EQ(run("\"" + c.file + "\" Sound.new^ .format.sampleRate $"), c.want) << c.file;
  }
}

// The process's player: the output opens on the first call only.
TEST(SoundPlayerInst, EveryCallGivesTheOnePlayer) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SoundPlayer* a = NewSoundPlayer();
  SoundPlayer* b = NewSoundPlayer();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->sampleRate(), 44100);
}

// SDL's disk driver writes the device's stream to a file: two overlapping
// plays of a 48 kHz tone, resampled and mixed, come out at 440 Hz.
TEST_F(SoundTest, TheSdlOutputMixesTwoPlaysAt440Hz) {
  ASSERT_TRUE(test::writeToneFixtures(dir_));
  std::string raw = path("out.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);  // faster than real time
  {
    auto r = openSdlOutput(kOutputSampleRate, kOutputBufferFrames);
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::shared_ptr<AudioOutput> sdl = std::move(r).value();
    SoundPlayer sdlPlayer(sdl);
    Ref<Sound> s = NewSound(path("tone48k.WAV"));
    sdlPlayer.Play(*s);
    sdlPlayer.Play(*s);
    // Wait until both plays have left the mix (no time is asserted; the
    // bound only stops a hang).
    for (int i = 0; i < 4000; i++) {
      {
        std::lock_guard<std::mutex> lk(sdl->mixer().lock());
        if (sdl->mixer().countLocked() == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // the last owner of the output closes the device
  std::string bytes = test::readFile(raw);
  std::vector<float> data(reinterpret_cast<const float*>(bytes.data()),
                          reinterpret_cast<const float*>(bytes.data()) + bytes.size() / sizeof(float));
  std::vector<float> l = left(data);
  // Rising zero crossings of the left channel over the sounding stretch.
  std::vector<size_t> rises;
  float peak = 0;
  for (size_t i = 1; i < l.size(); i++) {
    peak = std::max(peak, std::fabs(l[i]));
    if (l[i - 1] < 0 && l[i] >= 0) rises.push_back(i);
  }
  ASSERT_GT(rises.size(), 300u);
  EXPECT_GT(peak, 0.6f) << "two copies sum above one copy's 0.5";
  EXPECT_LE(peak, 1.0f);
  double hz = double(rises.size() - 1) * kOutputSampleRate / double(rises.back() - rises.front());
  EXPECT_NEAR(hz, 440.0, 4.4);
}

}  // namespace
}  // namespace wexel
