/*
 * Loads a whole file into a new heap array and replaces a file's contents. Read goes from the name
 * through file type, size limit and allocation to the full read, and sets the output pointer only
 * after the last step, so the pointer is null on every failure. Write leaves the replacement to
 * SysUtils::SetTextFileContents.
 */
#include "Common/CBinaryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Utility/SysUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

// Reads exactly uiLength bytes.
bool readAll(int fd, unsigned char* pData, size_t uiLength)
{
    // read may deliver fewer bytes than asked for, so each round goes on from where the last one
    // stopped.
    size_t done = 0;
    while (done < uiLength) {
        ssize_t n = ::read(fd, pData + done, uiLength - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file before uiLength bytes, as when the file shrank after its size was taken, is
        // a failure and not a short result.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
    // Compared in the wide type before the cast to unsigned int below; otherwise a file of 4 GiB +
    // 1 byte would pass as 1 byte.
    if (static_cast<unsigned long long>(st.st_size) > sm_uiMaxFileSizeInBytes) {
        ruiLength = 0;
        CAPPLOG_DEBUG(DBG_Error, "File size exceeds the limit allowed.");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    ruiLength = static_cast<unsigned int>(st.st_size);

    // An empty file succeeds too, with length 0 and an array that the caller still has to delete.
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
    // A null pointer is accepted together with length 0 and gives an empty file.
    if (tstrFile.empty() || (pData == nullptr && uiLength != 0)) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Written beside the target, synced and renamed over it, keeping its
    // mode; logs its own failure.
    const std::string content(reinterpret_cast<const char*>(pData), pData != nullptr ? uiLength : 0);
    if (!SysUtils::SetTextFileContents(tstrFile, content)) {
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    return 0;
}
