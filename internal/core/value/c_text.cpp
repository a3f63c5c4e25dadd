/*
 * Reports a text holding a NUL byte, either as a Status or by raising that same error; other texts
 * pass silently.
 */
#include "internal/core/value/c_text.h"

#include "internal/core/value/fmt.h"

namespace wexel {

Status checkCText(std::string_view op, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return errorf("%s %q: contains a NUL byte", op, text);
}

void requireCText(std::string_view op, std::string_view text) {
  if (Status st = checkCText(op, text); !st) raise(st.error());
}

}  // namespace wexel
