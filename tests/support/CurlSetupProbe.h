#pragma once
// Whether libcurl has been set up in this process, asked the one way libcurl
// answers it: it takes an allocator handed to curl_global_init_mem only while
// its count of set-ups is zero, and ignores it otherwise.
//
//   EXPECT_EXIT({ ...; std::exit(testsupport::curlTakesAnAllocator() ? 0 : 1); },
//               ::testing::ExitedWithCode(0), "");
//
// The probe sets libcurl up once more and may leave its counting allocator
// installed for the rest of the process: use it in a death test's own child.
namespace testsupport {

// Hands libcurl a counting allocator and makes and frees one handle: true
// when the handle was allocated through it, so libcurl was not set up before.
bool curlTakesAnAllocator();

}  // namespace testsupport
