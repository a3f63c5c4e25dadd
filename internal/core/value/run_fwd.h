// Forward declarations of the engine and session records that value-level
// code names (native methods receive a RunFrame; tasks own run environments).
#pragma once

namespace wexel {
struct RunFrame;
class RunProvider;
class Task;
}  // namespace wexel
