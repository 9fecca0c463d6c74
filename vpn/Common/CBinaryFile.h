#pragma once
// Whole-file reads and writes for signed files. A read is bounded so that a
// hostile file cannot make us hold an arbitrary amount of memory.
#include <string>

#include "StatusCode.h"

class CBinaryFile {
public:
    static const unsigned int sm_uiMaxFileSizeInBytes = 0x6400000;  // 100 MiB

    // The whole file in a new array that the caller releases with delete[].
    static long Read(std::string tstrFile, unsigned char*& rpData, unsigned int& ruiLength);

    // Replaces the file with exactly uiLength bytes. The bytes go to a
    // temporary file in the same directory, which is synced and renamed over
    // the target, so a failure keeps the old file.
    static long Write(std::string tstrFile, const unsigned char* pData, unsigned int uiLength);
};
