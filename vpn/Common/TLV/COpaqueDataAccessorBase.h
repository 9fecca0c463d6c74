#pragma once
// Typed access to a store of opaque values addressed by attribute id and
// occurrence index. Fixed-size values are kept as their raw host-order bytes,
// texts and byte vectors as their bytes (a text without a terminator); the
// store itself is the derived class's.
#include <cstdint>
#include <string>
#include <vector>

// Copies a value into a caller's buffer as the bytes the store keeps. A null
// buffer is refused with GLOBAL_ERROR_BAD_PARAMETER, a short one with
// GLOBAL_ERROR_INSUFFICIENT_BUFFER and the needed size.
class CAbstractDataSerializer {
public:
    static long Serialize(uint32_t value, unsigned char* pBuffer, unsigned long& rulSize);
    static long Serialize(unsigned long value, unsigned char* pBuffer, unsigned long& rulSize);
    static long Serialize(bool value, unsigned char* pBuffer, unsigned long& rulSize);
    static long Serialize(const std::string& value, unsigned char* pBuffer, unsigned long& rulSize);
    static long Serialize(const std::vector<uint8_t>& value, unsigned char* pBuffer, unsigned long& rulSize);

    static unsigned long GetSize(uint32_t) { return sizeof(uint32_t); }
    static unsigned long GetSize(unsigned long) { return sizeof(unsigned long); }
    static unsigned long GetSize(bool) { return 1; }
    static unsigned long GetSize(const std::string& value) { return value.size(); }
    static unsigned long GetSize(const std::vector<uint8_t>& value) { return value.size(); }

private:
    static long copyOut(const void* pValue, unsigned long size, unsigned char* pBuffer, unsigned long& rulSize);
};

class COpaqueDataAccessorBase {
public:
    virtual ~COpaqueDataAccessorBase() = default;

    // Appends one value of uiAttrId holding ulSize bytes.
    virtual long setDataHelper(unsigned int uiAttrId, const uint8_t* pData, unsigned long ulSize) = 0;
    // Reads the uiIndex-th value of uiAttrId into pData (capacity in rulSize)
    // and reports its stored length; GLOBAL_ERROR_INSUFFICIENT_BUFFER when the
    // buffer (a missing one counts as empty) is too short. The last argument
    // is reserved.
    virtual long getDataHelper(unsigned int uiAttrId, uint8_t* pData, unsigned long& rulSize, unsigned int uiIndex,
                               unsigned int uiReserved) const = 0;

    long SetData(unsigned int uiAttrId, uint32_t value);
    long SetData(unsigned int uiAttrId, unsigned long value);
    long SetData(unsigned int uiAttrId, bool value);
    long SetData(unsigned int uiAttrId, const std::string& value);
    long SetData(unsigned int uiAttrId, const std::vector<uint8_t>& value);
    // A literal would otherwise turn into a bool.
    long SetData(unsigned int uiAttrId, const char* value) = delete;

    // A stored length other than the value's width is refused: longer with
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER, shorter with GLOBAL_ERROR_UNEXPECTED.
    // The output is changed only on success (a bool is set to false first).
    long getFixedData(unsigned int uiAttrId, uint32_t& value, unsigned int uiIndex = 0) const;
    long getFixedData(unsigned int uiAttrId, unsigned long& value, unsigned int uiIndex = 0) const;
    long getFixedData(unsigned int uiAttrId, bool& value, unsigned int uiIndex = 0) const;

    // The output is emptied first and receives exactly the stored bytes.
    long getVariableData(unsigned int uiAttrId, std::string& value, unsigned int uiIndex = 0) const;
    long getVariableData(unsigned int uiAttrId, std::vector<uint8_t>& value, unsigned int uiIndex = 0) const;

    // The same reads by the kind of the output. A wide text is stored as its
    // 32-bit characters (host order) without a terminator; a stored length
    // that is not a whole number of characters is refused with
    // GLOBAL_ERROR_UNEXPECTED and leaves the output empty.
    long GetData(unsigned int uiAttrId, std::string& value, unsigned int uiIndex = 0) const;
    long GetData(unsigned int uiAttrId, std::wstring& value, unsigned int uiIndex = 0) const;
    long GetData(unsigned int uiAttrId, std::vector<uint8_t>& value, unsigned int uiIndex = 0) const;

protected:
    static long filterTLVStatus(long status);

private:
    template <class T>
    long setValue(unsigned int uiAttrId, const T& value);
    long getExact(unsigned int uiAttrId, unsigned int uiIndex, void* pValue, unsigned long width) const;
    long getBytes(unsigned int uiAttrId, unsigned int uiIndex, std::vector<uint8_t>& bytes) const;
};
