// The rules of a prompt line that both front-ends share: the text an onSend
// event carries, and what a finished line shows in the panes.
#pragma once

#include <string>

#include "internal/core/value/error.h"
#include "internal/core/value/value.h"

namespace wexel::host {

// The text of an onSend event: its first parameter when that is a String,
// less every trailing carriage return and line feed; "" otherwise.
std::string sendEventText(const Value& event);

// What one interpreted line shows.
struct LineOutcome {
  // The Response pane's text: the output (with a line feed added when it
  // has none at its end), then a compile error as it reads, a run fault's
  // report or "Error: <text>"; "(ok)" when all of that is empty.
  std::string response;
  // What the Stdout pane gets besides the output: the report of a run
  // fault that is not a compile error; "" otherwise.
  std::string stdoutReport;
};
LineOutcome describeLine(const std::string& output, const Status& err);

}  // namespace wexel::host
