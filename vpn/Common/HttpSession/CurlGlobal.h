#pragma once
// libcurl's process-wide set-up, made when the first handle is about to be
// created rather than when the client starts: a command that only asks the
// agent something never speaks HTTP and does not pay for it. Every libcurl
// user in the library calls Ensure first:
//
//   CurlGlobal::Ensure();
//   CURL* handle = curl_easy_init();
//
// libcurl stays set up until the process ends; nothing here undoes it.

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

}  // namespace CurlGlobal
