// A compressed posture module from the gateway, decompressed in the process:
// a refused stream leaves the destination as it was and nothing beside it;
// an accepted one is no larger than the cap and holds exactly what one
// in-memory inflate of the same bytes gives (a single gzip member, nothing
// after it).
#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Api/GzipInflate.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

namespace {

const uint64_t kCap = 1 << 20;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t entries(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        }
        ::closedir(d);
    }
    return n;
}

// The whole input in one inflate call; false unless it is one complete
// gzip member with nothing after it and at most cap bytes of output.
bool inflateAtOnce(const uint8_t* data, size_t size, std::string& out)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> buffer(kCap + 1);
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&zs, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out <= kCap;
    out.assign(reinterpret_cast<char*>(buffer.data()), zs.total_out);
    inflateEnd(&zs);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("gzip_inflate_fuzz");
    char dirTemplate[] = "/tmp/gzip-fuzz-XXXXXX";
    check(::mkdtemp(dirTemplate) != nullptr);
    const std::string dir = dirTemplate;
    const std::string source = dir + "/module.gz";
    const std::string destination = dir + "/module";
    {
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        std::ofstream previous(destination, std::ios::binary);
        previous << "previous module";
    }
    const bool ok = InflateGzipFile(source, destination, kCap);
    std::string expected;
    const bool expectedOk = inflateAtOnce(data, size, expected);
    check(ok == expectedOk);
    check(readFile(destination) == (ok ? expected : std::string("previous module")));
    check(entries(dir) == 2);  // no temporary file left beside
    ::unlink(source.c_str());
    ::unlink(destination.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
