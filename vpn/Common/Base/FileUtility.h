#pragma once
// Whole-file readers and the file-extension helper.
#include <string>
#include <vector>

#include "StatusCode.h"

class FileUtility {
public:
    explicit FileUtility(const std::string& path) : m_path(path) {}

    // The text after the last "." of the path, lower-cased; empty without ".".
    static std::string getFileExtension(const std::string& path);

    // The whole file; GLOBAL_ERROR_UNKNOWN when it cannot be read.
    std::string readString(STATUSCODE& rStatus) const;
    std::vector<unsigned char> readBytes(STATUSCODE& rStatus) const;

private:
    std::string m_path;
};
