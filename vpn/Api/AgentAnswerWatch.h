#pragma once
// How long the agent has been silent toward this process: from the first
// request sent to it, or from its last answer if that came later, to now. A
// request sent while one is already unanswered does not start the wait
// again; a request sent after the agent's last answer does (a quiet time in
// which nothing was asked is no silence). Only an answer of the agent
// restarts it: a frame that answers one of the client's requests, or that
// moves the tunnel state. Other frames (notices, statistics, unknown ids,
// unasked acknowledgements, broken frames), a reconnect or the library's own
// notices change nothing. Written by the IPC thread, read by any thread (the
// command-line front end bounds its runs with it).
//
//   uint64_t waitedMs = 0;
//   if (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= limitMs) ...
#include <cstdint>

namespace AgentAnswerWatch {

// A request went to the agent.
void RequestSent();
// The agent answered a request, or moved the tunnel state.
void AnswerReceived();
// True once a request has gone to the agent, with how long the agent has
// been silent since, on the monotonic clock. An answer restarts the count
// rather than ending it: a run still waiting after the agent's last answer
// (a state it has not learned, a disconnect that never ends) is bounded too.
bool Awaited(uint64_t& waitedMs);

}  // namespace AgentAnswerWatch
