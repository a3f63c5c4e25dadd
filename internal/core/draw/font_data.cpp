#include "internal/core/draw/font_data.h"

#include <array>

// The build passes the six font paths as WEXEL_FONT_FILE_0..5 (in the order
// of kFontFamilies). The assembler includes the files byte for byte, which
// is much faster to build than a generated array of a megabyte of
// literals. Each file gets a start and an end label.
#define WEXEL_FONT_BLOB(n, file)                      \
  ".balign 16\n"                                      \
  ".globl wexel_font_data_" #n "\n"                   \
  ".hidden wexel_font_data_" #n "\n"                  \
  "wexel_font_data_" #n ":\n"                         \
  ".incbin \"" file "\"\n"                            \
  ".globl wexel_font_data_" #n "_end\n"               \
  ".hidden wexel_font_data_" #n "_end\n"              \
  "wexel_font_data_" #n "_end:\n"

__asm__(".pushsection .rodata\n"                        //
        WEXEL_FONT_BLOB(0, WEXEL_FONT_FILE_0)           //
        WEXEL_FONT_BLOB(1, WEXEL_FONT_FILE_1)           //
        WEXEL_FONT_BLOB(2, WEXEL_FONT_FILE_2)           //
        WEXEL_FONT_BLOB(3, WEXEL_FONT_FILE_3)           //
        WEXEL_FONT_BLOB(4, WEXEL_FONT_FILE_4)           //
        WEXEL_FONT_BLOB(5, WEXEL_FONT_FILE_5)           //
        ".popsection\n");

extern "C" {
extern const uint8_t wexel_font_data_0[], wexel_font_data_0_end[];
extern const uint8_t wexel_font_data_1[], wexel_font_data_1_end[];
extern const uint8_t wexel_font_data_2[], wexel_font_data_2_end[];
extern const uint8_t wexel_font_data_3[], wexel_font_data_3_end[];
extern const uint8_t wexel_font_data_4[], wexel_font_data_4_end[];
extern const uint8_t wexel_font_data_5[], wexel_font_data_5_end[];
}

namespace wexel {

std::span<const uint8_t> builtinFontData(size_t family) noexcept {
  static const std::array<std::span<const uint8_t>, 6> kData = {
      std::span<const uint8_t>(wexel_font_data_0, wexel_font_data_0_end),
      std::span<const uint8_t>(wexel_font_data_1, wexel_font_data_1_end),
      std::span<const uint8_t>(wexel_font_data_2, wexel_font_data_2_end),
      std::span<const uint8_t>(wexel_font_data_3, wexel_font_data_3_end),
      std::span<const uint8_t>(wexel_font_data_4, wexel_font_data_4_end),
      std::span<const uint8_t>(wexel_font_data_5, wexel_font_data_5_end),
  };
  return family < kData.size() ? kData[family] : std::span<const uint8_t>();
}

}  // namespace wexel
