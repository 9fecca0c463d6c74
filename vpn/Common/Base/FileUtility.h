#pragma once
// Whole-file readers and the file-extension helper.
#include <cstddef>
#include <string>
#include <vector>

#include "StatusCode.h"

class FileUtility {
public:
    explicit FileUtility(const std::string& path) : m_path(path) {}

    // The text after the last "." of the path, lower-cased; empty without ".".
    static std::string getFileExtension(const std::string& path);

    // The whole file as bytes; GLOBAL_ERROR_UNKNOWN (and nothing read) when
    // the path is no readable regular file (a directory, a device, missing)
    // or holds more than maxBytes. Never throws.
    std::string readString(STATUSCODE& rStatus, size_t maxBytes = kNoLimit) const;
    std::vector<unsigned char> readBytes(STATUSCODE& rStatus, size_t maxBytes = kNoLimit) const;

    static constexpr size_t kNoLimit = static_cast<size_t>(-1);

private:
    template <typename Buffer>
    bool readInto(Buffer& rOut, size_t maxBytes) const;

    std::string m_path;
};
