// wexel-tokens FILE|-  : prints the tokens of a Wexel source, one a line,
// as "LINE:COL TYPE VALUE" (TYPE the token type's number, VALUE quoted for
// text and names, natural text for numbers), then "0 EOF". On error it
// writes the located message to standard error and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "internal/core/tokenizer/compound_ident.h"
#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/tokenizer.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/natural.h"

namespace {

std::string renderValue(const wexel::Value& v) {
  using namespace wexel;
  if (v.isNull()) return "null";
  if (v.isString()) return quote(v.asString());
  if (const CompoundPathValue* cp = asCompoundPath(v)) return quote(compoundFrozenPathLiteral(*cp));
  return formatNaturalString(v);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wexel;
  if (argc != 2) {
    std::fputs("usage: wexel-tokens FILE|-\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  std::string text;
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    // Bytes as they are: no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "wexel-tokens: cannot open %s\n", path.c_str());
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Ref<Parser> p = NewParserFromString(std::move(text), path == "-" ? "" : path);
  std::string out;
  for (;;) {
    Result<Token> r = Error();
    try {
      r = p->NextToken();
    } catch (const Fault& f) {
      r = f.toError();
    }
    if (!r) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      std::string msg = formatFault(r.error(), p.get());
      std::fprintf(stderr, "%s\n", msg.c_str());
      return 1;
    }
    const Token& t = r.value();
    if (t.Type == TokenEOF) break;
    out += format("%d:%d %d %s\n", t.Line, t.Col, t.Type, renderValue(t.Value));
  }
  out += "0 EOF\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
