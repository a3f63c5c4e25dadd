/*
 * Turns file paths into one-line scripts and sends them to a session. LoadHostManifests loads the
 * platform manifest first and the user's file only once that has succeeded; both go through
 * compilePathScript and hostSend. A failed send comes back wrapped with the path it concerned,
 * while a path that cannot be turned into a script is refused before anything is sent.
 */
#include "wexelhost/host_mode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "internal/core/io/stream/process_stdout.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/utf8.h"

namespace wexel::host {

namespace {

// The cast matters: tolower is undefined for a negative char other than EOF, which a byte above
// 127 can be.
std::string lowerAscii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The output is handed over before the error is returned, so a failed run's output reaches the
// caller too.
std::optional<Error> hostSend(const ApiSession& session, const std::string& script, std::string* output) {
  auto [out, err] = session.GetSender().Send(script, kHostSendTimeoutS);
  if (output) *output = std::move(out);
  return err;
}

// The manifest goes between the backticks as it stands, without the checks of compilePathScript,
// so it must not contain a backtick.
Status CompilePackage(const ApiSession& session, std::string_view frontEnd, const std::string& manifest) {
  if (auto err = hostSend(session, format("`%s` compileFromManifest", manifest)))
    return wrapErrorf(*err, "%s.Init: compile %s: %w", frontEnd, manifest, *err);
  return {};
}

Result<std::string> compilePathScript(const std::string& path) {
  std::string p(stringTrim(path));
  if (p.empty()) return Error("empty path");
  if (p.find('`') != std::string::npos) return Error("path contains backtick; cannot wrap in Wexel raw string");
  // Done before the searches below, so that one separator is enough to find the file name.
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t slash = p.rfind('/');
  size_t dot = p.rfind('.');
  std::string ext;
  // A dot counts only after the last slash: "a.b/c" has no extension and gets compileFromFile,
  // while "X.WXLM" is lowered and gets compileFromManifest.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = lowerAscii(p.substr(dot));
  const char* word = ext == ".wxlm" ? "compileFromManifest" : ext == ".wxlp" ? "loadProject" : "compileFromFile";
  return "`" + p + "` " + word;
}

std::string PlatformManifestPath(bool headless) {
  return std::string("extras/platform/windows/") + (headless ? "headless.wxlm" : "rilto.wxlm");
}

Status LoadPlatformManifest(const ApiSession& session, bool headless) {
  std::string path = PlatformManifestPath(headless);
  Result<std::string> script = compilePathScript(path);
  if (!script) return script.error();
  if (auto err = hostSend(session, script.value())) return wrapErrorf(*err, "platform manifest %s: %w", path, *err);
  return {};
}

Status LoadUserPath(const ApiSession& session, const std::string& path) {
  Result<std::string> script = compilePathScript(path);
  if (!script) return script.error();
  std::string out;
  // A failed load returns here, so whatever it had output is not printed.
  if (auto err = hostSend(session, script.value(), &out)) return wrapErrorf(*err, "user load %s: %w", path, *err);
  if (!out.empty()) {
    // Through the process's one standard output, in order with the rest.
    std::shared_ptr<IoWriter> w = processStdoutWriter();
    (void)w->Write({reinterpret_cast<const uint8_t*>(out.data()), out.size()});
    (void)w->Flush();
  }
  return {};
}

Status LoadHostManifests(const ApiSession& session, bool headless, const std::string& userPath) {
  if (!session) return Error("wexeltui.LoadHostManifests: nil session");
  if (Status st = LoadPlatformManifest(session, headless); !st) return st;
  if (!userPath.empty()) return LoadUserPath(session, userPath);
  return {};
}

}  // namespace wexel::host
