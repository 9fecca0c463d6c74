#pragma once
// Where a connect attempt stands, as its owner (the manager's thread in the
// event model, the thread running the attempt in the direct model) last
// published it. The teardown of an attempt that ends follows from the phase
// alone: before TunnelUp the gateway session is logged out and the agent,
// once told of the attempt, hears its one end notice; from TunnelUp on the
// session is the agent's, and nothing is sent.
enum class AttemptPhase {
    Idle,            // no attempt, or the last one is over
    Contacting,      // the request was accepted: the gateway is contacted, the user logs in
    SessionGranted,  // the gateway granted the session
    StartSent,       // the agent holds the start parameters
    TunnelUp,        // the tunnel wait ended on the agent's Connected, or the downloader took the session
    TearingDown,     // the attempt ends without its tunnel: a connect waits until its teardown is over
    Ended,           // it ended without its tunnel, its teardown is over and its request ended
};


const char* AttemptPhaseName(AttemptPhase phase);
// The attempt still runs: something that ends it from outside (a cancel,
// the agent going away) has a teardown to do.
bool AttemptUnderWay(AttemptPhase phase);
