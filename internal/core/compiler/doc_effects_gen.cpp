// Build-time tool: writes the documentation files of the core library
// (internal/wexel/core/1000-doc/) with the stack effects of the axioms put
// in from the opcode table, so an effect is written in one place only.
//
// A documentation file holds pairs of a one-line comment and `:doc name`;
// the comment is the meaning. When the name is an axiom of the opcode
// table, the tool puts the axiom's effect in front of the meaning:
//
//   // Copies the top item.          ->   // ( a -- a a ) Copies the top item.
//   :doc dup                              :doc dup
//
// Every other word's comment carries its effect by hand (a type's doc is its
// meaning alone). Refused (the build
// fails, naming file and line): an axiom's comment that starts with an
// effect of its own, and a `:doc` without a comment right above it.
//
//   doc_effects_gen SOURCE_ROOT OUT_ROOT FILE...   (FILE relative to both roots)
//
// The sources stay valid Wexel on their own; the programs embed the written
// copies (scripts/embed-library.cmake).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Only the word and the effect of each row are read here.
const std::map<std::string_view, std::string_view>& axiomEffects() {
  static const std::map<std::string_view, std::string_view> m = {
#define OPCODE(num, Name, word, flags, sr, body, fn, effect) {word, effect},
#include "internal/core/engine/opcodes.def"
#undef OPCODE
  };
  return m;
}

std::string_view trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The name of a `:doc name` line, or empty. A name that the reader of
// `:doc` refuses (a compound one such as `@[]`) is documented by the
// line `"name" find .setDocFromLastComment^ drop`, read here too.
std::string_view docName(std::string_view line) {
  line = trimmed(line);
  if (line.substr(0, 5) == ":doc " || line.substr(0, 5) == ":doc\t") return trimmed(line.substr(5));
  constexpr std::string_view kByFind = "\" find .setDocFromLastComment^ drop";
  if (line.size() > kByFind.size() + 1 && line.front() == '"' && line.ends_with(kByFind))
    return line.substr(1, line.size() - 1 - kByFind.size());
  return {};
}

bool fail(const std::string& file, size_t lineNo, const std::string& what) {
  std::fprintf(stderr, "%s:%zu: %s\n", file.c_str(), lineNo, what.c_str());
  return false;
}

bool transform(const std::string& file, const std::string& in, std::string& out) {
  std::vector<std::string> lines;
  std::istringstream ss(in);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name = docName(lines[i]);
    if (name.empty()) continue;
    std::string_view prev = i > 0 ? trimmed(lines[i - 1]) : std::string_view();
    if (prev.substr(0, 2) != "//") return fail(file, i + 1, "the doc of `" + std::string(name) + "` has no comment above it");
    std::string_view meaning = trimmed(prev.substr(2));
    auto it = axiomEffects().find(name);
    if (it == axiomEffects().end()) continue;
    if (!meaning.empty() && meaning.front() == '(')
      return fail(file, i, "the effect of axiom `" + std::string(name) + "` comes from opcodes.def; write only its meaning");
    lines[i - 1] = "// " + std::string(it->second) + " " + std::string(meaning);
  }
  out.clear();
  for (const std::string& l : lines) out += l + "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE_ROOT OUT_ROOT FILE...\n", argv[0]);
    return 2;
  }
  const fs::path src(argv[1]), dst(argv[2]);
  bool ok = true;
  for (int a = 3; a < argc; ++a) {
    std::ifstream f(src / argv[a], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "%s: cannot read\n", argv[a]);
      return 1;
    }
    std::stringstream buf;
    buf << f.rdbuf();
    std::string out;
    if (!transform(argv[a], buf.str(), out)) {
      ok = false;
      continue;
    }
    fs::create_directories((dst / argv[a]).parent_path());
    std::ofstream(dst / argv[a], std::ios::binary) << out;
  }
  return ok ? 0 : 1;
}
