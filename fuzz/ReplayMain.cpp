// Runs a fuzz target over every file of the seed corpora given on the command
// line, so that the corpus is replayed by CTest in the sanitized build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static int replayFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact-size block, as libFuzzer passes it: a read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return 0;
}

int main(int argc, char** argv)
{
    // libFuzzer runs the empty input before any other: a target that cannot
    // take it cannot be fuzzed at all, so every replay runs it too.
    {
        std::unique_ptr<uint8_t[]> empty(new uint8_t[1]);
        LLVMFuzzerTestOneInput(empty.get(), 0);
    }
    int failures = 0;
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        if (fs::is_directory(root)) {
            // In name order: an input may need the state an earlier one left
            // (a file it rewrites), and a replay must fail the same way each run.
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                failures += replayFile(file);
                ++count;
            }
        } else {
            failures += replayFile(root);
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", count);
    return failures == 0 ? 0 : 1;
}
