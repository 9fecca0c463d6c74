/*
 * Turns typed values into bytes and back on top of two virtual calls, setDataHelper and
 * getDataHelper, which a derived class implements. Every SetData overload goes through setValue,
 * which serializes into a temporary buffer, hands that to the store and wipes it. Reads split in
 * two: fixed-size values go through getExact, which insists on the stored length, while texts and
 * byte vectors go through getBytes, which asks for the length first and then reads. Store statuses
 * pass through filterTLVStatus, so running out of data is not reported as an error.
 */
#include "Common/TLV/COpaqueDataAccessorBase.h"

#include <cstring>
#include <string.h>

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"

// ------------------------------------------------------ CAbstractDataSerializer

long CAbstractDataSerializer::copyOut(const void* pValue, unsigned long size, unsigned char* pBuffer,
                                      unsigned long& rulSize)
{
    // This check comes before the size check, so even an empty value needs a buffer; setValue
    // therefore skips Serialize when there is nothing to copy.
    if (pBuffer == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Buffer is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // rulSize is the capacity on entry and the length on return: a 4-byte value offered 2 bytes
    // fails with rulSize set to 4, and nothing is copied.
    if (rulSize < size) {
        rulSize = size;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (size != 0) {
        memcpy(pBuffer, pValue, size);
    }
    rulSize = size;
    return 0;
}

long CAbstractDataSerializer::Serialize(uint32_t value, unsigned char* pBuffer, unsigned long& rulSize)
{
    return copyOut(&value, sizeof value, pBuffer, rulSize);
}

long CAbstractDataSerializer::Serialize(unsigned long value, unsigned char* pBuffer, unsigned long& rulSize)
{
    return copyOut(&value, sizeof value, pBuffer, rulSize);
}

long CAbstractDataSerializer::Serialize(bool value, unsigned char* pBuffer, unsigned long& rulSize)
{
    // One byte, 0 or 1, whatever the size of bool in memory, to match GetSize(bool).
    const unsigned char byte = value ? 1 : 0;
    return copyOut(&byte, 1, pBuffer, rulSize);
}

long CAbstractDataSerializer::Serialize(const std::string& value, unsigned char* pBuffer, unsigned long& rulSize)
{
    return copyOut(value.data(), value.size(), pBuffer, rulSize);
}

long CAbstractDataSerializer::Serialize(const std::vector<uint8_t>& value, unsigned char* pBuffer,
                                        unsigned long& rulSize)
{
    return copyOut(value.data(), value.size(), pBuffer, rulSize);
}

// ------------------------------------------------------ COpaqueDataAccessorBase

long COpaqueDataAccessorBase::filterTLVStatus(long status)
{
    return status == TLV_ERROR_NO_MORE_DATA ? 0 : status;
}

template <class T>
long COpaqueDataAccessorBase::setValue(unsigned int uiAttrId, const T& value)
{
    const unsigned long size = CAbstractDataSerializer::GetSize(value);
    // The bytes may be part of a credential description; they are wiped
    // before release.
    std::vector<uint8_t> buffer(size, 0);
    long status = 0;
    if (size != 0) {
        unsigned long written = size;
        status = CAbstractDataSerializer::Serialize(value, buffer.data(), written);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CAbstractDataSerializer::Serialize", status);
        }
    }
    if (status == 0) {
        // An empty value still reaches the store, as a null pointer with length 0.
        status = setDataHelper(uiAttrId, size != 0 ? buffer.data() : nullptr, size);
        if (status != 0) {
            CAPPLOG_ERROR_RC("COpaqueDataAccessorBase::setDataHelper", status);
        }
    }
    // Reached on failure too. explicit_bzero is used because a memset just before the vector is
    // destroyed could be optimised away.
    if (size != 0) {
        explicit_bzero(buffer.data(), size);
    }
    return filterTLVStatus(status);
}

long COpaqueDataAccessorBase::SetData(unsigned int uiAttrId, uint32_t value) { return setValue(uiAttrId, value); }

long COpaqueDataAccessorBase::SetData(unsigned int uiAttrId, unsigned long value)
{
    return setValue(uiAttrId, value);
}

long COpaqueDataAccessorBase::SetData(unsigned int uiAttrId, bool value) { return setValue(uiAttrId, value); }

long COpaqueDataAccessorBase::SetData(unsigned int uiAttrId, const std::string& value)
{
    return setValue(uiAttrId, value);
}

long COpaqueDataAccessorBase::SetData(unsigned int uiAttrId, const std::vector<uint8_t>& value)
{
    return setValue(uiAttrId, value);
}

// Reads into a zeroed scratch buffer and copies out only at the full width, so a failure leaves
// pValue untouched. width must not exceed sizeof(unsigned long), the size of that buffer.
long COpaqueDataAccessorBase::getExact(unsigned int uiAttrId, unsigned int uiIndex, void* pValue,
                                       unsigned long width) const
{
    uint8_t raw[sizeof(unsigned long)] = {};
    unsigned long size = width;
    long status = filterTLVStatus(getDataHelper(uiAttrId, raw, size, uiIndex, 0));
    CAPPLOG_RETURN_IF_FAILED("COpaqueDataAccessorBase::getDataHelper", status);
    // A value that is too long is refused by the helper; this catches short ones, such as 2 stored
    // bytes read as a uint32_t.
    if (size != width) {
        status = GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_RC(DBG_Error, "COpaqueDataAccessorBase::getDataHelper", status, "Invalid size");
        return status;
    }
    memcpy(pValue, raw, width);
    return 0;
}

long COpaqueDataAccessorBase::getFixedData(unsigned int uiAttrId, uint32_t& value, unsigned int uiIndex) const
{
    return getExact(uiAttrId, uiIndex, &value, sizeof value);
}

long COpaqueDataAccessorBase::getFixedData(unsigned int uiAttrId, unsigned long& value, unsigned int uiIndex) const
{
    return getExact(uiAttrId, uiIndex, &value, sizeof value);
}

long COpaqueDataAccessorBase::getFixedData(unsigned int uiAttrId, bool& value, unsigned int uiIndex) const
{
    value = false;
    // Read as a plain byte, since a bool object must not be filled with arbitrary bits; a stored 5
    // gives true.
    uint8_t byte = 0;
    const long status = getExact(uiAttrId, uiIndex, &byte, 1);
    if (status == 0) {
        value = byte != 0;
    }
    return status;
}

long COpaqueDataAccessorBase::getBytes(unsigned int uiAttrId, unsigned int uiIndex,
                                       std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    unsigned long size = 0;
    // With no buffer and capacity 0 this only asks for the length, so
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER is the normal answer for a non-empty value.
    long status = filterTLVStatus(getDataHelper(uiAttrId, nullptr, size, uiIndex, 0));
    if (status != 0 && status != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("COpaqueDataAccessorBase::getDataHelper", status);
        return status;
    }
    // An empty value ends here, and so does exhausted data whose size stayed 0; both give success
    // and an empty vector.
    if (size == 0) {
        return 0;
    }
    bytes.assign(size, 0);
    status = filterTLVStatus(getDataHelper(uiAttrId, bytes.data(), size, uiIndex, 0));
    // The second read must return the length the first one announced.
    if (status == 0 && size != bytes.size()) {
        status = GLOBAL_ERROR_UNEXPECTED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("COpaqueDataAccessorBase::getDataHelper", status);
        bytes.clear();
    }
    return status;
}

long COpaqueDataAccessorBase::getVariableData(unsigned int uiAttrId, std::string& value, unsigned int uiIndex) const
{
    value.clear();
    std::vector<uint8_t> bytes;
    const long status = getBytes(uiAttrId, uiIndex, bytes);
    if (status == 0) {
        value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // The intermediate copy is wiped, as on the write side.
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
    return status;
}

long COpaqueDataAccessorBase::getVariableData(unsigned int uiAttrId, std::vector<uint8_t>& value,
                                              unsigned int uiIndex) const
{
    return getBytes(uiAttrId, uiIndex, value);
}

long COpaqueDataAccessorBase::GetData(unsigned int uiAttrId, std::string& value, unsigned int uiIndex) const
{
    return getVariableData(uiAttrId, value, uiIndex);
}

long COpaqueDataAccessorBase::GetData(unsigned int uiAttrId, std::wstring& value, unsigned int uiIndex) const
{
    static_assert(sizeof(wchar_t) == 4, "wide texts are stored as 32-bit characters");
    value.clear();
    std::vector<uint8_t> bytes;
    long status = getBytes(uiAttrId, uiIndex, bytes);
    // 12 bytes make 3 characters; 10 bytes are refused rather than cut down to 2.
    if (status == 0 && bytes.size() % sizeof(wchar_t) != 0) {
        status = GLOBAL_ERROR_UNEXPECTED;
        CAPPLOG_RC(DBG_Error, "COpaqueDataAccessorBase::getDataHelper", status, "Invalid size");
    }
    if (status == 0 && !bytes.empty()) {
        value.resize(bytes.size() / sizeof(wchar_t));
        memcpy(&value[0], bytes.data(), bytes.size());
    }
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
    return status;
}

long COpaqueDataAccessorBase::GetData(unsigned int uiAttrId, std::vector<uint8_t>& value, unsigned int uiIndex) const
{
    return getVariableData(uiAttrId, value, uiIndex);
}
