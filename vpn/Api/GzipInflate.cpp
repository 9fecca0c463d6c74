/*
 * Unpacks a gzip file through a fixed pair of buffers into a new file that takes the destination's
 * name only on success. InflateGzipFile opens both files, inflateInto pumps data from one
 * descriptor to the other while counting the output, and writeAll empties each output buffer.
 * Commit comes last, so a failure on the way leaves the destination untouched.
 */
#include "Api/GzipInflate.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Common/Base/CScopedFd.h"
#include "Common/Base/AtomicFile.h"
#include "Common/Logging/CAppLog.h"

namespace {

// One write may accept only part of the data, so this advances until nothing is left. A zero
// return counts as failure, since retrying it could loop forever; a length of zero succeeds at
// once, as when inflate has so far consumed only header bytes.
bool writeAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Inflates in into out; false on any fault of the stream or the files.
bool inflateInto(int in, int out, uint64_t maxOutputBytes, const std::string& source)
{
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {  // gzip wrapper only
        CAPPLOG_DEBUG(DBG_Error, "inflateInit2 failed");
        return false;
    }
    std::vector<unsigned char> input(65536);
    std::vector<unsigned char> output(65536);
    uint64_t produced = 0;
    int rc = Z_OK;
    bool ok = true;
    bool ended = false;
    while (ok && !ended) {
        const ssize_t n = ::read(in, input.data(), input.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CAPPLOG_DEBUG(DBG_Error, "Reading %s failed: %s", source.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        // End of input is an error here because the loop stops reading once the stream has ended;
        // an empty source fails this way too.
        if (n == 0) {
            CAPPLOG_DEBUG(DBG_Error, "%s ends before its compressed stream", source.c_str());
            ok = false;
            break;
        }
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
        // One read can unpack to far more than one output buffer, so the remaining input is fed
        // again with an emptied buffer.
        while (ok && zs.avail_in > 0 && !ended) {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                CAPPLOG_DEBUG(DBG_Error, "%s is not a valid gzip stream (zlib %d)", source.c_str(), rc);
                ok = false;
                break;
            }
            const size_t have = output.size() - zs.avail_out;
            produced += have;
            // Checked before writing, so the file never grows past the cap, while output of
            // exactly the cap passes. With a cap of 100000, a full first buffer of 65536 bytes is
            // written, and a second full one makes 131072 and stops.
            if (produced > maxOutputBytes) {
                CAPPLOG_DEBUG(DBG_Error, "%s unpacks to more than %llu bytes", source.c_str(),
                              static_cast<unsigned long long>(maxOutputBytes));
                ok = false;
                break;
            }
            if (!writeAll(out, output.data(), have)) {
                CAPPLOG_DEBUG(DBG_Error, "Writing the decompressed file failed: %s", std::strerror(errno));
                ok = false;
                break;
            }
            // For gzip, zlib reports the stream's end only after the trailer's checksum and length
            // match.
            ended = rc == Z_STREAM_END;
        }
    }
    if (ok && zs.avail_in > 0) {
        // Bytes after the stream: not what the gateway means to send.
        CAPPLOG_DEBUG(DBG_Error, "%s holds data after its compressed stream", source.c_str());
        ok = false;
    }
    // Failures inside the loop break out rather than return, so zlib's state is released here on
    // those paths too.
    inflateEnd(&zs);
    return ok;
}

}  // namespace

bool InflateGzipFile(const std::string& source, const std::string& destination, uint64_t maxOutputBytes)
{
    CScopedFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) {
        CAPPLOG_DEBUG(DBG_Error, "Cannot open %s: %s", source.c_str(), std::strerror(errno));
        return false;
    }
    CAtomicFile out(destination);
    int err = out.Open(0600);
    if (err != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Cannot create a file beside %s: %s", destination.c_str(), std::strerror(err));
        return false;
    }
    bool ok = inflateInto(in.get(), out.Descriptor(), maxOutputBytes, source);
    // Open and Commit return the error number themselves, so the logs use err rather than errno.
    if (ok && (err = out.Commit()) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Cannot put the decompressed file in place as %s: %s", destination.c_str(),
                      std::strerror(err));
        ok = false;
    }
    return ok;
}
