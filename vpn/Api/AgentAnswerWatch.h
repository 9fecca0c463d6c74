#pragma once
// How long this process has been waiting on the agent: from the first
// request sent to it since its last answer, to now. A request sent while one
// is already unanswered does not start the wait again, and only a frame the
// agent sent that was read whole ends it: a refused frame, a reconnect or
// the library's own notices change nothing. Written by the IPC thread, read
// by any thread (the command-line front end bounds its runs with it).
//
//   uint64_t waitedMs = 0;
//   if (AgentAnswerWatch::Awaited(waitedMs) && waitedMs >= limitMs) ...
#include <cstdint>

namespace AgentAnswerWatch {

// A request went to the agent.
void RequestSent();
// The agent's frame was read whole.
void AnswerReceived();
// True while a request waits for the agent's answer, with how long it has
// waited so far on the monotonic clock.
bool Awaited(uint64_t& waitedMs);

}  // namespace AgentAnswerWatch
