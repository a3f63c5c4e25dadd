// Decoding sound files: the extension picks the decoder (".mp3", ".ogg",
// ".wav", compared lower-cased), and the file's container must be the one
// its extension names, so a WAV file called x.mp3 is refused rather than
// played by whichever decoder happens to recognise it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/core/io/sound/audio_streams.h"
#include "internal/core/value/error.h"

namespace wexel {

// The decoder's stream over the open file: stereo frames (a mono file's one
// channel on both sides); a read error ends it where it stands.
class DecoderStream : public SeekableStream {
 public:
  // Closes the decoder and the file; once only.
  virtual Status close() = 0;
};

struct DecodedSound {
  std::unique_ptr<DecoderStream> stream;
  SoundFormat format;
};

// The lower-cased text from the last "." of the last path element to the
// end; "" when the last element has no dot.
std::string soundFileExt(std::string_view path);

// Opens path and starts the decoder for ext. Errors: the platform's
// ("open <path>: <text>"), "Unsupported sound file extension: <ext>", or the
// decoder's ("decode <path>: ..."). The file is closed on every error path.
Result<DecodedSound> DecodeSound(const std::string& path, const std::string& ext);

}  // namespace wexel
