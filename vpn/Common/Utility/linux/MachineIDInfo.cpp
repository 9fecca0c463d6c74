#include "Common/Utility/linux/MachineIDInfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"

namespace {

const char kProductSerial[] = "/devices/virtual/dmi/id/product_serial";
const size_t kSerialBufferSize = 256;

}  // namespace

bool MachineIDInfo::GetMachineID(std::string& strMachineID)
{
    strMachineID.clear();
    const std::string path = TestSeams::SysRoot() + kProductSerial;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            CAPPLOG_DEBUG(DBG_Error, "Serial number is not availabe in DMI");
        } else if (errno == EACCES) {
            CAPPLOG_DEBUG(DBG_Error, "Unable to get serial number from DMI. Access denied.");
        }
        return false;
    }

    char buffer[kSerialBufferSize] = {};
    size_t length = 0;
    ssize_t got = 0;
    // A file under /sys may hand its content over in more than one read.
    while (length < sizeof buffer - 1 &&
           ((got = read(fd, buffer + length, sizeof buffer - 1 - length)) > 0 || (got < 0 && errno == EINTR))) {
        if (got > 0) {
            length += static_cast<size_t>(got);
        }
    }
    const int readErrno = errno;
    close(fd);
    if (got < 0) {
        CAPPLOG_RC(DBG_Error, "read", static_cast<unsigned>(readErrno), "%s", path.c_str());
        return false;
    }

    std::string serial(buffer);
    if (serial.empty()) {
        return false;
    }
    // Only the one line feed that ends the text goes: a file of a line feed
    // alone is a serial, an empty one.
    if (serial.back() == '\n') {
        serial.pop_back();
    }
    strMachineID = serial;
    return true;
}
