// One client's connection to the server, served on one event loop: its
// requests read and parsed, routed, answered (a routed one's reply awaited
// by a handler thread), its responses written while its client takes them.
// What the server's other parts do with a connection goes through these.
#pragma once

#include <memory>
#include <string>

#include "internal/core/io/http/server_state.h"

namespace wexel::http {

// Serves an accepted socket on `loop` (called on the loop's thread).
void startConnection(std::shared_ptr<ServerState> st, Loop& loop, tcp::socket sock, std::string remote);

// At shutdown, on the connection's loop: one between requests closes now;
// one inside a request closes after its response.
void closeIfIdle(Connection& c);

// With the connections that wait for their client past their share, the
// one that has heard from its client least recently makes room for a new
// one (on the loop's thread).
void evictLongestWaiting(Loop& loop);

// One look at a routed request's reply, on a handler thread (waiting up to
// `hold`) or on the watcher (not waiting): true when the job is done (its
// reply sent or its client gone), false while the reply is still to come.
bool stepJob(HandlerJob& job, Clock::duration hold);

// The reply will not be waited for any more: the work behind it is dropped
// where it still can be.
void abandonJob(HandlerJob& job);

// No handler thread could be had: the request is answered on the loop.
void refuseFromLoop(Connection& c);

}  // namespace wexel::http
