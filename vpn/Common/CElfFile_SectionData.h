#pragma once
// Finds a named section in an ELF image held in memory and reads or
// overwrites the start of its data. The image comes from outside, so every
// header, name and data range is checked against the image before use.
#include "StatusCode.h"
#include "errors/ELFFILESECTIONDATAErrors.h"

class CElfFile_SectionData {
public:
    // puiFileData is not owned and must outlive the object.
    CElfFile_SectionData(long& rStatus, unsigned char* puiFileData, unsigned long uiFileDataSize,
                         const char* pszSectionName);

    // Copies the first nLen bytes of the section's data into pData.
    long Get(unsigned char* pData, unsigned long nLen);
    // Overwrites the first nLen bytes of the section's data in the image.
    long Set(const unsigned char* pData, unsigned long nLen);
    // Finds the section; ruiSectionSize receives its data size.
    long MoveToSection(unsigned long& ruiSectionSize);

private:
    // Reads the header at the cursor (name, data offset, data size) and moves
    // the cursor to the next header.
    typedef long (*NextSectionReader)(const unsigned char*& rpCursor, const unsigned char* pNameTable,
                                      unsigned long uiNameTableSize, const char*& rpszName,
                                      unsigned long& ruiDataOffset, unsigned long& ruiDataSize);

    static long GetNextSection32(const unsigned char*& rpCursor, const unsigned char* pNameTable,
                                 unsigned long uiNameTableSize, const char*& rpszName, unsigned long& ruiDataOffset,
                                 unsigned long& ruiDataSize);
    static long GetNextSection64(const unsigned char*& rpCursor, const unsigned char* pNameTable,
                                 unsigned long uiNameTableSize, const char*& rpszName, unsigned long& ruiDataOffset,
                                 unsigned long& ruiDataSize);

    long SeekToSection(const unsigned char* pFirstHeader, unsigned int uiNumHeaders, const unsigned char* pNameTable,
                       unsigned long uiNameTableSize, NextSectionReader pfnReader, unsigned long& ruiDataOffset,
                       unsigned long& ruiDataSize) const;

    // Validates the image and leaves m_puiSectionData at the section's data.
    long locateSection(unsigned long& ruiSectionSize);
    // The section for a copy of nLen bytes to or from pData.
    long locateForCopy(const void* pData, unsigned long nLen);

    unsigned char* m_puiFileData;
    unsigned long m_uiFileDataSize;
    unsigned char* m_puiSectionData;
    const char* m_pszSectionName;
};
