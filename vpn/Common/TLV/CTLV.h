#pragma once
// The attribute-list codec of every IPC message body and of the code-signature
// block. An attribute is either a basic value (15-bit type, 16-bit value; four
// bytes on the wire) or a valued attribute (type, 16-bit length, that many
// bytes). Type and length words are big-endian; value bytes travel as given.
//
//   basic value:  [0x8000 | type : be16] [value : be16]
//   valued:       [type : be16] [length : be16] [length bytes]
//
// A list is its attributes back to back: no count, no header, no padding.
#include <cstdint>
#include <cstring>

#include "StatusCode.h"
#include "errors/TLVErrors.h"

// One attribute. Value bytes are owned, exactly as long as the value, and
// zeroed before they are released.
class CSingleTLV {
public:
    CSingleTLV() = default;
    virtual ~CSingleTLV();
    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;

    // Encoded size: 4 for a basic value, 4 + length otherwise.
    unsigned int GetSize() const;

    // Encodes at buffer. A capacity (length) below GetSize() gets the needed
    // size back with TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetBuffer(unsigned char* buffer, unsigned int& length) const;

    // Decodes one attribute from the start of buffer; length is the number of
    // bytes available on entry and the number consumed on success.
    long SetBuffer(const unsigned char* buffer, unsigned int& length);

    // Types above 0x7FFF cannot be told apart from the basic-value marker on
    // the wire and are refused with TLV_ERROR_INVALID_TYPE.
    long SetAttribute(unsigned short type, unsigned short value);
    long SetAttribute(unsigned short type, unsigned short length, const unsigned char* value);

    bool IsBasicValue() const { return m_bBasicValue; }
    long GetType(unsigned short& type) const;

    long GetAttribute(unsigned short& type, unsigned short& value) const;
    // Copy form: length is the capacity of buffer on entry, the value length on
    // return. A null buffer with capacity 0 is a size query.
    long GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const;
    // Pointer form: *value points into the attribute (null for an empty value)
    // until the attribute is cleared.
    long GetAttribute(unsigned short& type, unsigned short& length, const unsigned char** value) const;

    void Clear();

private:
    unsigned char* m_pValue = nullptr;
    unsigned short m_uiType = 0;
    bool m_bBasicValue = false;
    unsigned short m_BasicValue = 0;  // the value of a basic value, the length otherwise
};

// An ordered, owning list of attributes; several attributes may share a type.
// A handle is the zero-based position of an attribute in the list.
//
// The list keeps its attributes encoded, back to back, in one buffer (inside
// the object while the message is small), with an index of where each one
// starts: building or decoding a message costs a constant number of
// allocations, reads by handle cost the same at any position, and lookups by
// type use an index of positions by type once the list is large. Every byte
// of the buffer is wiped before its memory is reused or released.
//
// The lookups (GetInfoByType, HasAttribute, GetNextAttribute, SetTLV(other))
// read through the virtual GetAttribute/AddAttribute forms, so a derived
// message class that protects values in transit is seen in clear by them.
class CTLV {
public:
    CTLV() = default;
    virtual ~CTLV();
    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;

    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                              unsigned char* buffer) const;
    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const;
    virtual long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                              const unsigned char** value) const;
    // Types above 0x7FFF are refused with TLV_ERROR_INVALID_TYPE; a valued
    // attribute without its bytes with TLV_ERROR_INVALID_BUFFER. Defined here:
    // adding is the common path of building every message.
    virtual long AddAttribute(unsigned short type, unsigned short length, const unsigned char* value)
    {
        if (length != 0 && value == nullptr) {
            return TLV_ERROR_INVALID_BUFFER;
        }
        if (type > MAX_ATTRIBUTE_TYPE) {
            return TLV_ERROR_INVALID_TYPE;
        }
        return append(type, length, value, length);
    }
    virtual long AddAttribute(unsigned short type, unsigned short value)
    {
        if (type > MAX_ATTRIBUTE_TYPE) {
            return TLV_ERROR_INVALID_TYPE;
        }
        return append(static_cast<uint16_t>(BASIC_VALUE_BIT | type), value, nullptr, 0);
    }

    // Appends a copy of the attribute and takes ownership of (destroys) the
    // object handed over, also on failure.
    long AddSingleTLV(CSingleTLV* attribute);

    // Encodes the whole list. A null buffer with length 0 is the size query.
    long GetTLV(unsigned char* buffer, unsigned int& length) const;
    // Replaces the list with the attributes decoded from length bytes. Any
    // malformed, truncated or surplus byte fails the whole decode and leaves
    // the list empty.
    long SetTLV(const unsigned char* buffer, unsigned int length);
    // Replaces the list with a copy of other's attributes, read through other's
    // virtual readers and added through this object's virtual adders.
    long SetTLV(const CTLV& other);

    void Clear();

    // The attribute as an object the list owns until it is cleared. It is a
    // copy, so it is handed out read-only: a change made through it would
    // never reach the list.
    long GetSingleTLV(unsigned int handle, const CSingleTLV** attribute) const;
    long GetSingleTLVByType(unsigned int type, const CSingleTLV** attribute);
    unsigned int GetAttributeCount() const;

    long GetType(unsigned int handle, unsigned short& type) const;
    bool IsBasicValue(unsigned int handle) const;

    // Always advances handle; TLV_ERROR_NO_MORE_DATA once it is past the end.
    long NextTLV(unsigned int& handle) const;
    long NextTLV(unsigned int& handle, unsigned short& type) const;

    // Read the attribute at handle, then advance it. Reading the last attribute
    // succeeds with TLV_ERROR_NO_MORE_DATA, which callers treat as success. A
    // failed read leaves handle where it was.
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& value) const;
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                          unsigned char* buffer) const;
    long GetNextAttribute(unsigned int& handle, unsigned short& type, unsigned short& length,
                          const unsigned char** value) const;
    long GetNextAttribute(unsigned int& handle, bool& basic, unsigned short& type, unsigned short& value,
                          unsigned short& length, unsigned char* buffer) const;

    // The index-th attribute (from 0) of a type. TLV_ERROR_NO_ATTRIBUTE when
    // there is none. Capacities above 65535 count as 65535, which holds any
    // value.
    long GetInfoByType(unsigned int type, unsigned char* buffer, unsigned int& length, unsigned int index) const;
    long GetInfoByType(unsigned int type, const unsigned char*& value, unsigned int& length,
                       unsigned int index) const;
    long GetInfoByType(unsigned int type, unsigned short& value, unsigned int index) const;

    // True when the first attribute of the type is a valued attribute.
    bool HasAttribute(unsigned int type) const;

private:
    // Where an attribute's encoded bytes start, and its header words as they
    // are on the wire (first word with the basic-value bit).
    struct Entry {
        uint32_t offset;
        uint16_t word;
        uint16_t value;  // the basic value, or the value length
    };
    class TypeIndex;

    // Room kept inside the object: a typical message needs no allocation.
    static const unsigned int INLINE_BYTES = 320;
    static const unsigned int INLINE_ENTRIES = 32;

    const Entry* entryAt(unsigned int handle) const { return handle < m_uiCount ? &m_pEntries[handle] : nullptr; }
    // Room for more bytes and entries; existing content is kept.
    long reserve(uint64_t bytes, uint64_t entries);
    long growBytes(uint64_t bytes);
    long growEntries(uint64_t entries);
    // The number of attributes held from offset on (at least 1).
    uint32_t countFrom(uint32_t offset) const;
    static const uint16_t BASIC_VALUE_BIT = 0x8000;
    static const uint16_t MAX_ATTRIBUTE_TYPE = 0x7FFF;

    // Appends one encoded attribute; value may point into this list.
    long append(uint16_t word, uint16_t second, const unsigned char* value, uint16_t length)
    {
        const uint32_t size = m_uiSize;
        const uint32_t count = m_uiCount;
        if (static_cast<uint64_t>(size) + 4 + length > m_uiCapacity || count == m_uiEntryCapacity) {
            return appendGrowing(word, second, value, length);
        }
        unsigned char* out = m_pBytes + size;
        // Both big-endian header words in one store.
        const uint32_t header = __builtin_bswap32(static_cast<uint32_t>(word) << 16 | second);
        memcpy(out, &header, 4);
        copyValue(out + 4, value, length);
        m_pEntries[count] = Entry{size, word, second};
        m_uiSize = size + 4 + length;
        m_uiCount = count + 1;
        return 0;
    }
    long appendGrowing(uint16_t word, uint16_t second, const unsigned char* value, uint16_t length);
    // Values are mostly a few bytes: copied inline, the library call only
    // for longer ones.
    static void copyValue(unsigned char* to, const unsigned char* from, unsigned int length)
    {
        if (length > 16) {
            memcpy(to, from, length);
        } else if (length >= 8) {
            memcpy(to, from, 8);
            memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4) {
            memcpy(to, from, 4);
            memcpy(to + length - 4, from + length - 4, 4);
        } else if (length != 0) {
            to[0] = from[0];
            to[length / 2] = from[length / 2];
            to[length - 1] = from[length - 1];
        }
    }
    // Finds the handle of the index-th attribute of a type.
    long findByType(unsigned int type, unsigned int index, unsigned int& handle) const;
    // A valued read of the index-th attribute of a type, copied or pointed to.
    template <class Out>
    long getValuedByType(unsigned int type, Out out, unsigned int& length, unsigned int index) const;
    void dropViews() const;
    void releaseStorage();

    unsigned char* m_pBytes = m_inlineBytes;
    uint32_t m_uiSize = 0;
    uint32_t m_uiCapacity = INLINE_BYTES;
    Entry* m_pEntries = m_inlineEntries;
    uint32_t m_uiCount = 0;
    uint32_t m_uiEntryCapacity = INLINE_ENTRIES;
    mutable TypeIndex* m_pTypeIndex = nullptr;  // built on demand, rebuilt when stale
    mutable CSingleTLV** m_ppViews = nullptr;    // GetSingleTLV's objects, one slot per handle
    mutable uint32_t m_uiViewSlots = 0;
    unsigned char m_inlineBytes[INLINE_BYTES];
    Entry m_inlineEntries[INLINE_ENTRIES];
};
