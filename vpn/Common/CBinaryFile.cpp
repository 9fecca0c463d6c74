#include "Common/CBinaryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CScopedFd.h"
#include "errors/GLOBALErrors.h"

namespace {

// Moves exactly uiLength bytes between the buffer and the descriptor.
template <typename Buffer, typename Transfer>
bool transferAll(int fd, Buffer pData, size_t uiLength, Transfer transfer)
{
    size_t done = 0;
    while (done < uiLength) {
        ssize_t n = transfer(fd, pData + done, uiLength - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, unsigned char* pData, size_t uiLength)
{
    return transferAll(fd, pData, uiLength, ::read);
}

bool writeAll(int fd, const unsigned char* pData, size_t uiLength)
{
    return transferAll(fd, pData, uiLength, ::write);
}

}  // namespace

long CBinaryFile::Read(std::string tstrFile, unsigned char*& rpData, unsigned int& ruiLength)
{
    rpData = nullptr;
    if (tstrFile.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "tstrFile empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CScopedFd fd(::open(tstrFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only regular files have a size we can trust; a device or a pipe could
    // hand out bytes without end.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CAPPLOG_RC(DBG_Error, "file.is_open", GLOBAL_ERROR_BAD_HANDLE, "File (%s)", tstrFile.c_str());
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    if (static_cast<unsigned long long>(st.st_size) > sm_uiMaxFileSizeInBytes) {
        ruiLength = 0;
        CAPPLOG_DEBUG(DBG_Error, "File size exceeds the limit allowed.");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    ruiLength = static_cast<unsigned int>(st.st_size);

    unsigned char* pData = new (std::nothrow) unsigned char[ruiLength ? ruiLength : 1];
    if (pData == nullptr) {
        ruiLength = 0;
        CAPPLOG_ERROR_RC("new", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    if (!readAll(fd.get(), pData, ruiLength)) {
        delete[] pData;
        ruiLength = 0;
        CAPPLOG_RC(DBG_Error, "file.read", GLOBAL_ERROR_BAD_HANDLE, "File (%s)", tstrFile.c_str());
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    rpData = pData;
    return 0;
}

long CBinaryFile::Write(std::string tstrFile, const unsigned char* pData, unsigned int uiLength)
{
    if (tstrFile.empty() || (pData == nullptr && uiLength != 0)) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string tmpPath = tstrFile + ".XXXXXX";
    CScopedFd fd(::mkostemp(&tmpPath[0], O_CLOEXEC));
    if (fd.get() < 0) {
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Keep the mode of the file we replace; a new file gets the usual 0644.
    struct stat st {};
    mode_t mode = (::stat(tstrFile.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), pData, uiLength) && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (!ok || ::rename(tmpPath.c_str(), tstrFile.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    return 0;
}
