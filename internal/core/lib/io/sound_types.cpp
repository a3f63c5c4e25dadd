// The sound language types. None of their members carries restriction
// bits.
#include "internal/core/lib/io/sound_types.h"

#include "internal/core/io/sound/sound.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// Exposes sounds, their format and their player to scripts by registering three language types
// with native members. Stack-style methods take the receiver from the pair and operands from the
// frame's data stack, while property getters receive only a Value and go through valueAs. Each
// register function builds a type, attaches its members, then publishes it through registered()
// and keeps the pointer in the host class's languageType.
template <class T>
T* valueAs(const Value& v) {
  // A getter has no type to pass on, so the pair carries null in its place.
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

// The Sound operand on top of the stack; checked before it is popped.
Ref<Sound> popSound(RunFrame* f) { return popObject<Sound>(f->ds()); }

// ---------------------------------------------------------------- Sound

// ( path -- sound )
void nativeSoundNew(RunFrame* f, const TypeObjPair&) {
  std::string path = popText(f->ds());
  f->ds().Push(Value::object(NewSound(path)));
}

void nativeSoundPause(RunFrame*, const TypeObjPair& p) { receiverAs<Sound>(p)->Pause(); }
void nativeSoundResume(RunFrame*, const TypeObjPair& p) { receiverAs<Sound>(p)->Resume(); }
void nativeSoundStop(RunFrame*, const TypeObjPair& p) { receiverAs<Sound>(p)->Stop(); }

// The path constructor carries FileRead; pausing, resuming, stopping and playing an existing Sound
// carry no bits.
constexpr NativeMember kSoundClassMethods[] = {
    {"new", nativeSoundNew, SR::FileRead},
};

constexpr NativeMember kSoundMethods[] = {
    {"pause", nativeSoundPause},
    {"resume", nativeSoundResume},
    {"stop", nativeSoundStop},
};

// ---------------------------------------------------------------- SoundPlayer

// ( sound -- )
void nativePlayerPlay(RunFrame* f, const TypeObjPair& p) {
  SoundPlayer* pl = receiverAs<SoundPlayer>(p);
  // popSound takes the operand off the stack, but the Ref it returns lives until the end of this
  // full expression, so the Sound stays alive for the whole Play call.
  pl->Play(*popSound(f));
}

// ( sound -- )
void nativePlayerPlayLooped(RunFrame* f, const TypeObjPair& p) {
  SoundPlayer* pl = receiverAs<SoundPlayer>(p);
  pl->PlayLooped(*popSound(f));
}

void nativePlayerStop(RunFrame*, const TypeObjPair& p) { receiverAs<SoundPlayer>(p)->Stop(); }

constexpr NativeMember kPlayerMethods[] = {
    {"play", nativePlayerPlay},
    {"playLooped", nativePlayerPlayLooped},
    {"stop", nativePlayerStop},
};

// Returns its argument so that a caller can publish the type and set languageType in one
// statement, once the members are attached.
Type* registered(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  return t;
}

Value formatSampleRate(const Value& v) { return Value::integer(valueAs<Format>(v)->SampleRate); }
Value formatNumChannels(const Value& v) { return Value::integer(valueAs<Format>(v)->NumChannels); }
Value formatPrecision(const Value& v) { return Value::integer(valueAs<Format>(v)->Precision); }

void registerFormatType() {
  // Format gets a host-type zero built from the class itself, whereas Sound and SoundPlayer start
  // as null.
  Type* t = NewRegisteringType(Format::kHostName, MakeHostTypeZero<Format>(),
                               MakeHostTypeCheckCoerce<Format>(Format::kHostName));
  t->registerProperty("sampleRate", "Int", formatSampleRate);
  t->registerProperty("numChannels", "Int", formatNumChannels);
  t->registerProperty("precision", "Int", formatPrecision);
  Format::languageType = registered(t);
}

// Every read wraps the format in a new object, so two reads of the same sound's format give
// distinct objects.
Value soundFormat(const Value& v) { return Value::object(makeRef<Format>(valueAs<Sound>(v)->format())); }
Value soundLooping(const Value& v) { return Value::boolean(valueAs<Sound>(v)->Looping()); }

void registerSoundType() {
  Type* t = NewRegisteringType(Sound::kHostName, nullZero, MakePointerTypeCheckCoerce<Sound>(Sound::kHostName));
  t->registerProperty("format", "Format", soundFormat);
  t->registerProperty("looping", "Bool", soundLooping);
  t->registerNativeClassMethods(kSoundClassMethods);
  t->registerNativeMethods(kSoundMethods);
  Sound::languageType = registered(t);
}

// The argument is unused because this is a class property; each read calls NewSoundPlayer, and
// nothing is cached here.
Value soundPlayerInst(const Value&) { return Value::object(NewSoundPlayer()); }
Value soundPlayerSampleRate(const Value& v) { return Value::integer(valueAs<SoundPlayer>(v)->sampleRate()); }

void registerSoundPlayerType() {
  Type* t = NewRegisteringType(SoundPlayer::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<SoundPlayer>(SoundPlayer::kHostName));
  t->registerClassProperty("inst", "SoundPlayer", soundPlayerInst);
  t->registerProperty("sampleRate", "Int", soundPlayerSampleRate);
  t->registerNativeMethods(kPlayerMethods);
  SoundPlayer::languageType = registered(t);
}

}  // namespace

void registerSoundTypes() {
  // Format goes first, so it is already registered when Sound declares a property that names it.
  registerFormatType();
  registerSoundType();
  registerSoundPlayerType();
}

}  // namespace wexel
