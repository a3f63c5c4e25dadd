/*
 * Prepares text on both sides of a prompt line: what was typed is taken out of the event, and the
 * run's output and status become what the panes show.
 */
#include "wexelhost/prompt.h"

#include <string_view>

#include "internal/core/engine/run_fault.h"
#include "internal/core/session/event_loop.h"

namespace wexel::host {

std::string sendEventText(const Value& event) {
  const Event* ev = event.objectAs<Event>();
  if (!ev || !ev->Params || ev->Params->Len() == 0) return "";
  const Value& first = ev->Params->At(0);
  if (!first.isString()) return "";
  std::string text(first.asString());
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

LineOutcome describeLine(const std::string& output, const Status& err) {
  LineOutcome shown;
  std::string& resp = shown.response;
  resp = output;
  // Puts an error that follows on a line of its own: "ab" becomes "ab" and a line feed.
  if (!resp.empty() && resp.back() != '\n') resp += '\n';
  if (!err.ok()) {
    const Error& e = err.error();
    const RunFaultPtr& fault = e.runFault();
    // The message's beginning outranks the fault: a compile error that also carries one shows its
    // message, and stdoutReport stays empty.
    const bool compiling = std::string_view(e.message()).starts_with("Error compiling");
    if (fault && !compiling) shown.stdoutReport = FormatRunFaultReport(fault.get());
    if (compiling) {
      resp += e.message();
      if (resp.back() != '\n') resp += '\n';
    } else if (fault) {
      resp += shown.stdoutReport;
    } else {
      resp += "Error: " + e.message() + "\n";
    }
  }
  if (resp.empty()) resp = "(ok)\n";
  return shown;
}

}  // namespace wexel::host
