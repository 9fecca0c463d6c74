#include "Common/Base/FileUtility.h"

#include <fstream>
#include <iterator>

#include "Common/Base/CStringUtils.h"
#include "errors/GLOBALErrors.h"

std::string FileUtility::getFileExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    return CStringUtils::toLower(path.substr(dot + 1));
}

std::string FileUtility::readString(STATUSCODE& rStatus) const
{
    std::ifstream file(m_path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        rStatus = GLOBAL_ERROR_UNKNOWN;
        return std::string();
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rStatus = file.bad() ? static_cast<STATUSCODE>(GLOBAL_ERROR_UNKNOWN) : 0;
    return rStatus == 0 ? content : std::string();
}

std::vector<unsigned char> FileUtility::readBytes(STATUSCODE& rStatus) const
{
    std::ifstream file(m_path, std::ios::in | std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        // Nothing distinguishes an unreadable file from an empty one otherwise.
        rStatus = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    std::vector<unsigned char> bytes;
    const std::streamoff size = file.tellg();
    if (size > 0) {
        bytes.reserve(static_cast<size_t>(size));
    }
    file.seekg(0);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    rStatus = file.bad() ? static_cast<STATUSCODE>(GLOBAL_ERROR_UNKNOWN) : 0;
    if (rStatus != 0) {
        bytes.clear();
    }
    return bytes;
}
