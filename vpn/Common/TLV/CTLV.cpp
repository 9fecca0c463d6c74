#include "Common/TLV/CTLV.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string.h>

#include "Common/Logging/CAppLog.h"

namespace {

const unsigned short BASIC_VALUE_FLAG = 0x8000;
const unsigned short MAX_TYPE = 0x7FFF;
const unsigned int HEADER_SIZE = 4;

unsigned short readBE16(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

void writeBE16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}

// Lengths of the lookups travel as 16 bits; a larger capacity holds any value.
unsigned short clampCapacity(unsigned int capacity)
{
    return capacity > 0xFFFF ? static_cast<unsigned short>(0xFFFF) : static_cast<unsigned short>(capacity);
}

}  // namespace

// ---------------------------------------------------------------- CSingleTLV

CSingleTLV::~CSingleTLV() { Clear(); }

void CSingleTLV::Clear()
{
    if (m_pValue != nullptr) {
        explicit_bzero(m_pValue, m_BasicValue);
        delete[] m_pValue;
        m_pValue = nullptr;
    }
    m_uiType = 0;
    m_bBasicValue = false;
    m_BasicValue = 0;
}

unsigned int CSingleTLV::GetSize() const
{
    return m_bBasicValue ? HEADER_SIZE : HEADER_SIZE + m_BasicValue;
}

long CSingleTLV::GetBuffer(unsigned char* buffer, unsigned int& length) const
{
    const unsigned int size = GetSize();
    if (length < size) {
        length = size;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (buffer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (m_bBasicValue) {
        writeBE16(buffer, static_cast<unsigned short>(BASIC_VALUE_FLAG | m_uiType));
        writeBE16(buffer + 2, m_BasicValue);
    } else {
        writeBE16(buffer, m_uiType);
        writeBE16(buffer + 2, m_BasicValue);
        if (m_BasicValue != 0) {
            memcpy(buffer + HEADER_SIZE, m_pValue, m_BasicValue);
        }
    }
    length = size;
    return 0;
}

long CSingleTLV::SetBuffer(const unsigned char* buffer, unsigned int& length)
{
    Clear();
    const unsigned int available = length;
    if (buffer == nullptr || available < 2) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    const unsigned short first = readBE16(buffer);
    if (available < HEADER_SIZE) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    const unsigned short second = readBE16(buffer + 2);
    if ((first & BASIC_VALUE_FLAG) != 0) {
        m_uiType = static_cast<unsigned short>(first & MAX_TYPE);
        m_bBasicValue = true;
        m_BasicValue = second;
        length = HEADER_SIZE;
        return 0;
    }
    if (second > available - HEADER_SIZE) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    if (second != 0) {
        m_pValue = new (std::nothrow) unsigned char[second];
        if (m_pValue == nullptr) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        memcpy(m_pValue, buffer + HEADER_SIZE, second);
    }
    m_uiType = first;
    m_BasicValue = second;
    length = HEADER_SIZE + second;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short value)
{
    if (type > MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    Clear();
    m_uiType = type;
    m_bBasicValue = true;
    m_BasicValue = value;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    if (type > MAX_TYPE) {
        return TLV_ERROR_INVALID_TYPE;
    }
    if (length != 0 && value == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    unsigned char* copy = nullptr;
    if (length != 0) {
        copy = new (std::nothrow) unsigned char[length];
        if (copy == nullptr) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        memcpy(copy, value, length);
    }
    Clear();
    m_pValue = copy;
    m_uiType = type;
    m_BasicValue = length;
    return 0;
}

long CSingleTLV::GetType(unsigned short& type) const
{
    type = m_uiType;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& value) const
{
    if (!m_bBasicValue) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    type = m_uiType;
    value = m_BasicValue;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const
{
    if (m_bBasicValue) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (length < m_BasicValue) {
        length = m_BasicValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (m_BasicValue != 0 && buffer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    type = m_uiType;
    length = m_BasicValue;
    if (m_BasicValue != 0 && buffer != nullptr) {  // buffer is known set here; said again for the optimiser
        memcpy(buffer, m_pValue, m_BasicValue);
    }
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length, const unsigned char** value) const
{
    if (m_bBasicValue) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (value == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    type = m_uiType;
    length = m_BasicValue;
    *value = m_pValue;
    return 0;
}

// ---------------------------------------------------------------------- CTLV

CTLV::~CTLV() { Clear(); }

void CTLV::Clear()
{
    tagTLVList* node = m_pTLVList;
    while (node != nullptr) {
        tagTLVList* next = node->next;
        delete node->pTLV;
        delete node;
        node = next;
    }
    m_pTLVList = nullptr;
    m_pTLVTail = nullptr;
    m_uiCount = 0;
}

long CTLV::append(CSingleTLV* attribute)
{
    tagTLVList* node = new (std::nothrow) tagTLVList{nullptr, attribute};
    if (node == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    if (m_pTLVTail == nullptr) {
        m_pTLVList = node;
    } else {
        m_pTLVTail->next = node;
    }
    m_pTLVTail = node;
    ++m_uiCount;
    return 0;
}

const CTLV::tagTLVList* CTLV::nodeAt(unsigned int handle) const
{
    if (handle >= m_uiCount) {
        return nullptr;
    }
    const tagTLVList* node = m_pTLVList;
    for (unsigned int i = 0; i < handle; ++i) {
        node = node->next;
    }
    return node;
}

long CTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    if (length != 0 && value == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
    if (attribute == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, length, value);
    if (rc == 0) {
        rc = append(attribute);
    }
    if (rc != 0) {
        delete attribute;
    }
    return rc;
}

long CTLV::AddAttribute(unsigned short type, unsigned short value)
{
    CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
    if (attribute == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    long rc = attribute->SetAttribute(type, value);
    if (rc == 0) {
        rc = append(attribute);
    }
    if (rc != 0) {
        delete attribute;
    }
    return rc;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    const long rc = append(attribute);
    if (rc != 0) {
        delete attribute;  // ownership was handed over either way
    }
    return rc;
}

long CTLV::GetTLV(unsigned char* buffer, unsigned int& length) const
{
    if (buffer == nullptr && length != 0) {
        CAPPLOG_DEBUG(DBG_Error, "NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    uint64_t total = 0;
    for (const tagTLVList* node = m_pTLVList; node != nullptr; node = node->next) {
        total += node->pTLV->GetSize();
    }
    if (total > UINT32_MAX) {
        return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    }
    if (length < total) {
        length = static_cast<unsigned int>(total);
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned int offset = 0;
    for (const tagTLVList* node = m_pTLVList; node != nullptr; node = node->next) {
        unsigned int room = length - offset;
        const long rc = node->pTLV->GetBuffer(buffer + offset, room);
        if (rc != 0) {
            return rc;
        }
        offset += room;
    }
    length = offset;
    return 0;
}

long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();
    unsigned int offset = 0;
    while (offset < length) {
        CSingleTLV* attribute = new (std::nothrow) CSingleTLV();
        long rc = TLV_ERROR_MEMALLOC_FAILED;
        if (attribute != nullptr) {
            unsigned int consumed = length - offset;
            rc = attribute->SetBuffer(buffer + offset, consumed);
            if (rc == 0) {
                rc = append(attribute);
                offset += consumed;
            }
            if (rc != 0) {
                delete attribute;
            }
        }
        if (rc != 0) {
            Clear();
            return rc;
        }
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other)
{
    if (&other == this) {
        return 0;
    }
    Clear();
    unsigned int handle = 0;
    long rc = 0;
    for (;;) {
        unsigned short type = 0;
        if (other.IsBasicValue(handle)) {
            unsigned short value = 0;
            rc = other.GetAttribute(handle, type, value);
            if (rc == 0) {
                rc = AddAttribute(type, value);
            }
        } else {
            unsigned short length = 0;
            const unsigned char* value = nullptr;
            rc = other.GetAttribute(handle, type, length, &value);
            if (rc == 0) {
                rc = AddAttribute(type, length, value);
            }
        }
        if (rc == 0) {
            rc = other.NextTLV(handle);
        }
        if (rc != 0) {
            break;
        }
    }
    if (rc == TLV_ERROR_NO_MORE_DATA) {
        return 0;
    }
    Clear();
    return rc;
}

long CTLV::GetSingleTLV(unsigned int handle, CSingleTLV** attribute) const
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    const tagTLVList* node = nodeAt(handle);
    if (node == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    *attribute = node->pTLV;
    return 0;
}

long CTLV::GetSingleTLVByType(unsigned int type, CSingleTLV** attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    for (tagTLVList* node = m_pTLVList; node != nullptr; node = node->next) {
        unsigned short nodeType = 0;
        node->pTLV->GetType(nodeType);
        if (nodeType == type) {
            *attribute = node->pTLV;
            return 0;
        }
    }
    return TLV_ERROR_NO_MORE_DATA;
}

unsigned int CTLV::GetAttributeCount() const { return m_uiCount; }

long CTLV::GetType(unsigned int handle, unsigned short& type) const
{
    const tagTLVList* node = nodeAt(handle);
    if (node == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return node->pTLV->GetType(type);
}

bool CTLV::IsBasicValue(unsigned int handle) const
{
    const tagTLVList* node = nodeAt(handle);
    return node != nullptr && node->pTLV->IsBasicValue();
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    const tagTLVList* node = nodeAt(handle);
    if (node == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return node->pTLV->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const
{
    const tagTLVList* node = nodeAt(handle);
    if (node == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return node->pTLV->GetAttribute(type, value);
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        const unsigned char** value) const
{
    const tagTLVList* node = nodeAt(handle);
    if (node == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return node->pTLV->GetAttribute(type, length, value);
}

long CTLV::NextTLV(unsigned int& handle) const
{
    ++handle;
    return handle < m_uiCount ? 0L : static_cast<long>(TLV_ERROR_NO_MORE_DATA);
}

long CTLV::NextTLV(unsigned int& handle, unsigned short& type) const
{
    long rc = NextTLV(handle);
    if (rc != 0) {
        return rc;
    }
    rc = GetType(handle, type);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CTLV::GetType", rc);
    }
    return rc;
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& value) const
{
    const long rc = GetAttribute(handle, type, value);
    return rc != 0 ? rc : NextTLV(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                            unsigned char* buffer) const
{
    const long rc = GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : NextTLV(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                            const unsigned char** value) const
{
    const long rc = GetAttribute(handle, type, length, value);
    return rc != 0 ? rc : NextTLV(handle);
}

long CTLV::GetNextAttribute(unsigned int& handle, bool& basic, unsigned short& type, unsigned short& value,
                            unsigned short& length, unsigned char* buffer) const
{
    basic = IsBasicValue(handle);
    const long rc = basic ? GetAttribute(handle, type, value) : GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : NextTLV(handle);
}

long CTLV::findByType(unsigned int type, unsigned int index, unsigned int& handle) const
{
    handle = 0;
    for (const tagTLVList* node = m_pTLVList; node != nullptr; node = node->next, ++handle) {
        unsigned short nodeType = 0;
        node->pTLV->GetType(nodeType);
        if (nodeType != type) {
            continue;
        }
        if (index == 0) {
            return 0;
        }
        --index;
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

template <class Out>
long CTLV::getValuedByType(unsigned int type, Out out, unsigned int& length, unsigned int index) const
{
    unsigned int handle = 0;
    long rc = findByType(type, index, handle);
    if (rc != 0) {
        return rc;
    }
    unsigned short foundType = 0;
    unsigned short foundLength = clampCapacity(length);
    rc = GetAttribute(handle, foundType, foundLength, out);
    length = foundLength;
    return rc;
}

long CTLV::GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length, unsigned int index) const
{
    return getValuedByType(type, buffer, length, index);
}

long CTLV::GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                         unsigned int index) const
{
    return getValuedByType(type, &value, length, index);
}

long CTLV::GetInfoByType(unsigned int type, unsigned short& value, unsigned int index) const
{
    unsigned int handle = 0;
    const long rc = findByType(type, index, handle);
    if (rc != 0) {
        return rc;
    }
    unsigned short foundType = 0;
    return GetAttribute(handle, foundType, value);
}

bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int length = 0;
    const long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}
