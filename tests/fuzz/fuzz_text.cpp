// The regex template expander and the string words on outside text. The
// input is NUL-separated: pattern, template, subject, format string.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "internal/core/text/regex.h"
#include "internal/core/lib/text/string_words.h"
#include "internal/core/value/fmt.h"
#include "tests/fuzz/fuzz_support.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::splitParts(data, size, 4);
  std::string_view pattern = parts[0], tmpl = parts[1], subject = parts[2], format = parts[3];
  try {
    if (Result<Ref<Regex>> re = NewRegex(pattern)) {
      const Regex& r = *re.value();
      (void)r.ReplaceAll(subject, tmpl);
      (void)r.ReplaceAllLiteral(subject, tmpl);
      (void)r.Split(subject, -1);
      (void)r.FindAll(subject, 3);
      if (auto groups = r.FindSubmatchIndex(subject)) {
        std::string out;
        r.Expand(out, tmpl, subject, *groups);
      }
    }
    (void)stringReplaceAll(subject, pattern, tmpl);
    (void)stringSplit(subject, pattern);
    (void)stringSplitLines(subject);
    (void)stringToLower(subject);
    (void)stringToUpper(subject);
    (void)stringTrim(subject);
    (void)stringIndexOf(subject, pattern);
    const Value tmplValue = Value::string(tmpl);
    const FmtArg args[] = {FmtArg(int64_t(-42)), FmtArg(uint64_t(7)), FmtArg(3.5), FmtArg(subject), FmtArg(tmplValue)};
    (void)formatMessageArgs(format, args, std::size(args));
  } catch (const Fault&) {
    // A clear refusal (an allocation beyond the limit) is a fine outcome.
  }
  return 0;
}
