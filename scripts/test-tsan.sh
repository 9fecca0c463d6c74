#!/usr/bin/env bash
# Builds the ThreadSanitizer configuration and runs the tests of the folders
# whose code runs on several threads (the client library, IPC, events, the
# network-interface watcher, the collective certificate store's verifications
# beside imports, and the end-to-end runs); any report fails the run.
# Only the test programs those folders need are built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/start-journald.sh

jobs=$(nproc)
build=${BUILD_DIR:-build/tsan}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVPN_SANITIZE=OFF -DVPN_TSAN=ON -DVPN_TESTS=ON \
  -DVPN_TEST_SEAMS=ON "${launcher[@]}"
cmake --build "$build" -j "$jobs" --target test_Api test_Api_Preferences test_Api_Prompt test_Api_xml test_Common_IPC test_Common_Event test_Common_NetInterface \
  test_CommonCrypt_Certificates test_e2e

# Reports that lie wholly inside uninstrumented system libraries are listed,
# each with its reason, in the one suppressions file.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
bash scripts/ctest-leaving-nothing.sh --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error \
  -R '^(Api|Common/IPC|Common/Event|Common/NetInterface|e2e)/|^CommonCrypt/Certificates/CCollectiveCertStore(DeferredNss)?Test$'
