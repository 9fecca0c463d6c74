/*
 * Reads a whole regular file into a string or a byte vector through one shared template that
 * opens, checks and copies it in chunks. The public readers differ only in the container; both
 * turn a failure into an error status and an empty result, so a partly filled buffer never reaches
 * the caller. The extension helper works on the path text alone.
 */
#include "Common/Base/FileUtility.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Base/CScopedFd.h"
#include "Common/Base/CStringUtils.h"
#include "errors/GLOBALErrors.h"

std::string FileUtility::getFileExtension(const std::string& path)
{
    // "a.tar.GZ" gives "gz"; a path that ends in "." gives an empty text.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    return CStringUtils::toLower(path.substr(dot + 1));
}

template <typename Buffer>
bool FileUtility::readInto(Buffer& rOut, size_t maxBytes) const
{
    rOut.clear();
    // A stream over a directory throws from its first read; a FIFO or a
    // device never ends. Only a regular file is read, and never past the
    // limit, whatever the file grows to meanwhile.
    CScopedFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    // O_NONBLOCK lets the open return at once on a FIFO without a writer, so that S_ISREG can turn
    // it away here.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return false;
    }
    try {
        // The size is only a hint for the allocation; the loop reads until end of file.
        rOut.reserve(static_cast<size_t>(info.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                return true;
            }
            // The buffer never holds more than maxBytes, so the subtraction cannot wrap. With a
            // limit of 10 and 8 bytes held, a chunk of 3 fails.
            if (static_cast<size_t>(n) > maxBytes - rOut.size()) {
                return false;
            }
            rOut.insert(rOut.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string FileUtility::readString(STATUSCODE& rStatus, size_t maxBytes) const
{
    std::string content;
    if (!readInto(content, maxBytes)) {
        rStatus = GLOBAL_ERROR_UNKNOWN;
        return std::string();
    }
    rStatus = 0;
    return content;
}

std::vector<unsigned char> FileUtility::readBytes(STATUSCODE& rStatus, size_t maxBytes) const
{
    std::vector<unsigned char> bytes;
    if (!readInto(bytes, maxBytes)) {
        rStatus = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    rStatus = 0;
    return bytes;
}
