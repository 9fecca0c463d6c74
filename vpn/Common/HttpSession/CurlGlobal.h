#pragma once
// libcurl's process-wide set-up, made when the first handle is about to be
// created rather than when the client starts: a command that only asks the
// agent something never speaks HTTP and does not pay for it. Every libcurl
// user in the library calls Ensure first:
//
//   CurlGlobal::Ensure();
//   CURL* handle = curl_easy_init();
//
// The client core ends it when it is dismantled (End), once every thread
// that could make a request has stopped; the next Ensure sets it up afresh.

// libcurl's release function: zeroes the block over its whole usable size,
// then frees it, so request bodies with credentials do not stay behind in
// freed memory.
extern "C" void free_callback(void* pointer);

namespace CurlGlobal {

// Initialises libcurl once per process, with all its features and
// free_callback as its release function, from whichever thread comes first;
// later calls, also concurrent ones, return at once. A failure is logged
// and not retried: libcurl then sets itself up with its own allocator when
// the first handle is made.
void Ensure();

// Undoes what Ensure set up, if anything. Only while no other thread uses
// libcurl: libcurl's own clean-up is not thread-safe.
void End();

}  // namespace CurlGlobal
