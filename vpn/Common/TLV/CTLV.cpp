/*
 * Packs typed attributes into one contiguous byte block and finds them again by position or type.
 * An attribute starts with two big-endian 16-bit words: the type, whose top bit marks a basic
 * value, then either that value or the length of the bytes that follow. CTLV keeps the block in
 * wire form beside an array of entries locating the attributes, so GetTLV is a plain copy and
 * SetTLV one checking walk. The type index and the CSingleTLV views are built on demand from those
 * two, and Clear makes both invalid. Growing moves the block, which ends the life of raw value
 * pointers.
 */
#include "Common/TLV/CTLV.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <string.h>

#include "Common/Logging/CAppLog.h"

namespace {

// The top bit of the first word tells the form, the other 15 bits the type: 0x800E is type 14 as a
// basic value, 0x000E is type 14 with a length.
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
    // 70000 becomes 65535; a plain cast would leave 4464 and turn away values that fit.
    return capacity > 0xFFFF ? static_cast<unsigned short>(0xFFFF) : static_cast<unsigned short>(capacity);
}

}  // namespace

// ---------------------------------------------------------------- CSingleTLV

CSingleTLV::~CSingleTLV() { Clear(); }

// m_BasicValue does double duty: the value itself for a basic attribute, otherwise the byte length
// of m_pValue. The wipe takes its size from it, so it is reset last.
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
    // Tested before the null check, so a null buffer with length 0 works as a size query. A basic
    // value needs 4 bytes, a three-byte value 4 + 3 = 7.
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
    // Clearing first means a failure below leaves an empty object, not the previous attribute. The
    // input must not be this object's own value, which is freed here.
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
    // available is at least 4 by now, so the subtraction cannot wrap. With 10 bytes on hand a
    // length of 6 fits and 7 is refused.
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
    // Reports the bytes consumed, so a caller can step to what follows; a failure leaves length as
    // it came in.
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

// Copies into new memory before clearing, so value may point into the present value and a failed
// allocation leaves the old attribute in place. A zero length leaves m_pValue null.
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

// Lends the stored bytes without copying; the pointer goes stale once the attribute is replaced or
// cleared, and is null for an empty value.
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

namespace {

// Up to this many attributes a lookup by type walks the index of positions;
// beyond it the type index pays for itself.
const unsigned int LINEAR_LOOKUP_LIMIT = 16;

unsigned char* allocateBytes(uint64_t size)
{
    return size > UINT32_MAX ? nullptr : new (std::nothrow) unsigned char[size];
}

}  // namespace

// Positions of attributes grouped by type: one hash slot per type present,
// naming the run of that type's handles (in list order) in one array. Built
// in two linear passes; valid for as many attributes as it was built for
// (attributes are only ever appended or all cleared).
class CTLV::TypeIndex {
public:
    // The first pass counts attributes per type, the middle loop turns the counts into starts in
    // table order, and the last pass fills in the positions. For types 5, 3, 5, with 5's slot
    // ahead of 3's, the counts 2 and 1 give starts 0 and 2, and m_handles becomes 0, 2, 1.
    long build(const Entry* entries, uint32_t count)
    {
        // Marked as unbuilt until the last step, so a failure halfway cannot pass for a usable
        // index.
        m_builtFor = UINT32_MAX;
        // The table grows with the number of types present, which is
        // usually far below the number of attributes.
        if (!reset(MIN_SLOTS) || !m_handles.resize(count)) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        for (uint32_t h = 0; h < count; ++h) {
            Slot* slot = find(static_cast<uint16_t>(entries[h].word & MAX_TYPE));
            if (slot == nullptr) {
                return TLV_ERROR_MEMALLOC_FAILED;
            }
            slot->end++;  // counts first
        }
        uint32_t run = 0;
        for (uint32_t i = 0; i <= m_mask; ++i) {
            if (m_slots[i].used) {
                const uint32_t n = m_slots[i].end;
                m_slots[i].start = run;
                m_slots[i].end = run;  // the fill cursor, the run's end once filled
                run += n;
            }
        }
        // The first pass entered every type met here, so find cannot return null. Walking upwards
        // keeps a run in list order, which is what lookup's index counts by.
        for (uint32_t h = 0; h < count; ++h) {
            Slot* slot = find(static_cast<uint16_t>(entries[h].word & MAX_TYPE));
            m_handles[slot->end++] = h;
        }
        m_builtFor = count;
        return 0;
    }

    // The count is enough to recognise the list while it only grows. A cleared and refilled list
    // can reach the same count, hence invalidate.
    bool isFor(uint32_t count) const { return m_builtFor == count; }
    void invalidate() { m_builtFor = UINT32_MAX; }

    bool lookup(unsigned int type, unsigned int index, unsigned int& handle) const
    {
        if (type > MAX_TYPE) {
            return false;
        }
        // Linear probing: the type is met before the first unused slot or it is absent. find keeps
        // at least half of the slots unused, so the loop ends. It needs a successful build first.
        for (uint32_t i = hash(static_cast<uint16_t>(type));; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.used) {
                return false;
            }
            if (slot.type == type) {
                if (index >= slot.end - slot.start) {
                    return false;
                }
                handle = m_handles[slot.start + index];
                return true;
            }
        }
    }

private:
    static const uint32_t MIN_SLOTS = 32;

    struct Slot {
        uint32_t start;
        uint32_t end;
        uint16_t type;
        bool used;
    };

    // A plain owned array; its contents are positions, not values.
    template <class T>
    class Array {
    public:
        ~Array() { delete[] m_p; }
        // Old contents are not carried over to a larger array; build and reset write what they
        // need afterwards.
        bool resize(uint32_t n)
        {
            if (n <= m_capacity) {
                return true;
            }
            T* p = new (std::nothrow) T[n];
            if (p == nullptr) {
                return false;
            }
            delete[] m_p;
            m_p = p;
            m_capacity = n;
            return true;
        }
        void swap(Array& other)
        {
            std::swap(m_p, other.m_p);
            std::swap(m_capacity, other.m_capacity);
        }
        T& operator[](uint32_t i) { return m_p[i]; }
        const T& operator[](uint32_t i) const { return m_p[i]; }

    private:
        T* m_p = nullptr;
        uint32_t m_capacity = 0;
    };

    // The upper half of the 32-bit product picks the slot: type 1 in a table of 32 gives 0x9E37 &
    // 31 = 23. Sixteen bits are enough, as 32768 possible types at half load need 65536 slots. The
    // mask works because the slot count is a power of two.
    uint32_t hash(uint16_t type) const { return (static_cast<uint32_t>(type) * 0x9E3779B1u >> 16) & m_mask; }

    bool reset(uint32_t slots)
    {
        if (!m_slots.resize(slots)) {
            return false;
        }
        m_mask = slots - 1;
        m_used = 0;
        for (uint32_t i = 0; i < slots; ++i) {
            m_slots[i] = Slot{0, 0, 0, false};
        }
        return true;
    }

    // The slot of a type, added when new; the table doubles before it is
    // half full. Null when it cannot grow.
    Slot* find(uint16_t type)
    {
        for (;;) {
            for (uint32_t i = hash(type);; i = (i + 1) & m_mask) {
                Slot& slot = m_slots[i];
                if (slot.used && slot.type == type) {
                    return &slot;
                }
                if (!slot.used) {
                    // With 32 slots the sixteenth type still goes in (16 * 2 = 32). The
                    // seventeenth doubles the table to 64, and the outer loop searches again
                    // because the slots have moved.
                    if ((m_used + 1) * 2 <= m_mask + 1) {
                        slot = Slot{0, 0, type, true};
                        ++m_used;
                        return &slot;
                    }
                    break;
                }
            }
            if (!grow()) {
                return nullptr;
            }
        }
    }

    bool grow()
    {
        // Swapping out leaves m_slots without capacity, so reset has to allocate. If that fails,
        // the old table is swapped back and still matches m_mask and m_used, which reset changes
        // only after its allocation.
        Array<Slot> old;
        old.swap(m_slots);
        const uint32_t oldSlots = m_mask + 1;
        if (!reset(oldSlots * 2)) {
            m_slots.swap(old);
            return false;
        }
        for (uint32_t i = 0; i < oldSlots; ++i) {
            if (old[i].used) {
                // The types are already distinct, so the first free slot will do. start and end
                // move along, which keeps the counts gathered so far.
                uint32_t j = hash(old[i].type);
                while (m_slots[j].used) {
                    j = (j + 1) & m_mask;
                }
                m_slots[j] = old[i];
                ++m_used;
            }
        }
        return true;
    }

    Array<Slot> m_slots;
    Array<uint32_t> m_handles;
    uint32_t m_mask = 0;
    uint32_t m_used = 0;
    uint32_t m_builtFor = UINT32_MAX;
};

// Clear must come first: it wipes the bytes, while releaseStorage frees them as they are.
CTLV::~CTLV()
{
    Clear();
    releaseStorage();
    delete m_pTypeIndex;
}

// Empties the list but keeps its blocks for reuse. The wipe covers the bytes in use, so it runs
// before m_uiSize is reset. Without the invalidation, a new list with the old count would be
// searched with stale positions.
void CTLV::Clear()
{
    if (m_uiSize != 0) {
        explicit_bzero(m_pBytes, m_uiSize);
    }
    m_uiSize = 0;
    m_uiCount = 0;
    if (m_pTypeIndex != nullptr) {
        m_pTypeIndex->invalidate();
    }
    dropViews();
}

// Ends the life of the objects handed out by GetSingleTLV. Slots not yet built are null, which
// delete accepts.
void CTLV::dropViews() const
{
    if (m_ppViews != nullptr) {
        for (uint32_t i = 0; i < m_uiViewSlots; ++i) {
            delete m_ppViews[i];
        }
        delete[] m_ppViews;
        m_ppViews = nullptr;
        m_uiViewSlots = 0;
    }
}

void CTLV::releaseStorage()
{
    // Cleared before: nothing of value is left in either block.
    if (m_pBytes != m_inlineBytes) {
        delete[] m_pBytes;
        m_pBytes = m_inlineBytes;
        m_uiCapacity = INLINE_BYTES;
    }
    if (m_pEntries != m_inlineEntries) {
        delete[] m_pEntries;
        m_pEntries = m_inlineEntries;
        m_uiEntryCapacity = INLINE_ENTRIES;
    }
}

// Doubles the block, or takes the exact need when that is larger: 1000 bytes asked for 1500 become
// 2000, asked for 5000 become 5000. The ceiling keeps offsets within 32 bits. On failure the old
// block stays as it was.
long CTLV::growBytes(uint64_t bytes)
{
    uint64_t capacity = static_cast<uint64_t>(m_uiCapacity) * 2;
    if (capacity < bytes) {
        capacity = bytes;
    }
    if (capacity > UINT32_MAX) {
        capacity = UINT32_MAX;
    }
    unsigned char* grown = bytes > UINT32_MAX ? nullptr : allocateBytes(capacity);
    if (grown == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    if (m_uiSize != 0) {
        memcpy(grown, m_pBytes, m_uiSize);
        // The old bytes would otherwise linger in freed memory or in the inline array. Entries
        // hold offsets, not pointers, so they stay right after the move.
        explicit_bzero(m_pBytes, m_uiSize);
    }
    if (m_pBytes != m_inlineBytes) {
        delete[] m_pBytes;
    }
    m_pBytes = grown;
    m_uiCapacity = static_cast<uint32_t>(capacity);
    return 0;
}

// Grows by the same rule as growBytes. It copies m_uiCount entries, so a caller that has filled
// more than that must update the count first, as SetTLV does.
long CTLV::growEntries(uint64_t entries)
{
    uint64_t capacity = static_cast<uint64_t>(m_uiEntryCapacity) * 2;
    if (capacity < entries) {
        capacity = entries;
    }
    if (capacity > UINT32_MAX) {
        capacity = UINT32_MAX;
    }
    Entry* grown = entries > UINT32_MAX ? nullptr : new (std::nothrow) Entry[capacity];
    if (grown == nullptr) {
        return TLV_ERROR_MEMALLOC_FAILED;
    }
    if (m_uiCount != 0) {
        memcpy(grown, m_pEntries, m_uiCount * sizeof(Entry));
    }
    if (m_pEntries != m_inlineEntries) {
        delete[] m_pEntries;
    }
    m_pEntries = grown;
    m_uiEntryCapacity = static_cast<uint32_t>(capacity);
    return 0;
}

// Makes room without changing size or count. If the entries cannot grow after the bytes have, the
// list is still whole.
long CTLV::reserve(uint64_t bytes, uint64_t entries)
{
    if (bytes > m_uiCapacity) {
        const long rc = growBytes(bytes);
        if (rc != 0) {
            return rc;
        }
    }
    if (entries > m_uiEntryCapacity) {
        return growEntries(entries);
    }
    return 0;
}

long CTLV::appendGrowing(uint16_t word, uint16_t second, const unsigned char* value, uint16_t length)
{
    const uint64_t needed = static_cast<uint64_t>(m_uiSize) + HEADER_SIZE + length;
    // The value may be one of this list's own: find it again after the move.
    const bool own = length != 0 && value >= m_pBytes && value < m_pBytes + m_uiSize;
    // reserve may wipe and free the block that value points into. The offset survives: a value 40
    // bytes into the old block is 40 bytes into the new one.
    const size_t ownOffset = own ? static_cast<size_t>(value - m_pBytes) : 0;
    const long rc = reserve(needed, static_cast<uint64_t>(m_uiCount) + 1);
    if (rc != 0) {
        return rc;
    }
    return append(word, second, own ? m_pBytes + ownOffset : value, length);
}

// The object must come from new, since it is deleted here; the append copies its bytes before
// that.
long CTLV::AddSingleTLV(CSingleTLV* attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    unsigned short type = 0;
    attribute->GetType(type);
    long rc = 0;
    if (attribute->IsBasicValue()) {
        unsigned short value = 0;
        attribute->GetAttribute(type, value);
        rc = append(static_cast<uint16_t>(BASIC_VALUE_FLAG | type), value, nullptr, 0);
    } else {
        unsigned short length = 0;
        const unsigned char* value = nullptr;
        attribute->GetAttribute(type, length, &value);
        rc = append(type, length, value, length);
    }
    delete attribute;  // ownership was handed over either way
    return rc;
}

// Null with length 0 asks for the size: a non-empty list answers TLV_ERROR_INSUFFICIENT_BUFFER
// with the size in length, an empty one 0.
long CTLV::GetTLV(unsigned char* buffer, unsigned int& length) const
{
    if (buffer == nullptr && length != 0) {
        CAPPLOG_DEBUG(DBG_Error, "NULL buffer passed with non-zero buffer length");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (length < m_uiSize) {
        length = m_uiSize;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (m_uiSize != 0) {
        memcpy(buffer, m_pBytes, m_uiSize);
    }
    length = m_uiSize;
    return 0;
}

// Lets one growth of the entries serve the rest of SetTLV's walk. A value running past the end
// breaks the loop before offset moves, so the subtractions cannot wrap.
uint32_t CTLV::countFrom(uint32_t offset) const
{
    // Attributes from offset to the end of the bytes held; a malformed tail
    // stops the count (the decode refuses it anyway).
    uint32_t count = 0;
    while (m_uiSize - offset >= HEADER_SIZE) {
        const unsigned char* p = m_pBytes + offset;
        const uint32_t valueLength = (p[0] & 0x80) != 0 ? 0u : readBE16(p + 2);
        if (valueLength > m_uiSize - offset - HEADER_SIZE) {
            break;
        }
        offset += HEADER_SIZE + valueLength;
        ++count;
    }
    return count == 0 ? 1 : count;
}

// Replaces the list with a copy of the buffer. A null buffer is refused before anything is
// cleared, while later failures leave the list empty. Zero length with a non-null buffer gives an
// empty list and status 0.
long CTLV::SetTLV(const unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    Clear();
    long rc = reserve(length, 0);
    if (rc != 0) {
        return rc;
    }
    if (length != 0) {
        memcpy(m_pBytes, buffer, length);
    }
    // Set before the walk, because countFrom measures with it and Clear wipes by it when a fault
    // turns up.
    m_uiSize = length;
    // One walk over the headers checks and indexes them (read from the
    // input, not from the copy just written); the first fault clears (and
    // wipes) everything taken so far.
    uint32_t count = 0;
    Entry* entries = m_pEntries;
    uint32_t capacity = m_uiEntryCapacity;
    for (size_t offset = 0; offset < length;) {
        const size_t available = length - offset;
        if (available < HEADER_SIZE) {
            rc = TLV_ERROR_INVALID_BUFFER;
            break;
        }
        uint32_t header;
        // memcpy, because a header can start at an odd address. The bytes 80 0E 00 01 become
        // 0x800E0001 after the swap: word 0x800E, second 1, step 4.
        memcpy(&header, buffer + offset, sizeof header);
        header = __builtin_bswap32(header);
        const uint16_t word = static_cast<uint16_t>(header >> 16);
        const uint16_t second = static_cast<uint16_t>(header);
        // Where the next attribute starts is the walk's only chain from one
        // attribute to the next. Most values are four-byte numbers: for them
        // the step is a constant behind a predicted branch, so the next
        // header can be read before this one's length has arrived; the
        // length is still checked, off that chain.
        size_t step;
        if ((word & BASIC_VALUE_FLAG) != 0) {
            step = HEADER_SIZE;
        } else if (second == 4) {
            step = HEADER_SIZE + 4;
            __asm__ volatile("" : "+r"(step));  // keeps the branch: not folded into the general case
        } else {
            step = HEADER_SIZE + second;
        }
        // One check covers all three branches: a length that runs past the input ends the walk
        // before an entry is recorded.
        if (step > available) {
            rc = TLV_ERROR_INVALID_BUFFER;
            break;
        }
        if (count == capacity) {
            m_uiCount = count;  // what the move keeps
            if ((rc = growEntries(count + countFrom(static_cast<uint32_t>(offset)))) != 0) {
                break;
            }
            // growEntries has replaced the array, so the local copies are refreshed before the
            // store.
            entries = m_pEntries;
            capacity = m_uiEntryCapacity;
        }
        // One store: the offset, then the two header words as Entry holds
        // them (first word, then second, each in host order).
        const uint64_t entry = static_cast<uint64_t>(offset) |
                               static_cast<uint64_t>(header >> 16 | header << 16) << 32;
        static_assert(sizeof(Entry) == sizeof entry && offsetof(Entry, word) == 4 && offsetof(Entry, value) == 6,
                      "Entry is offset, word, value");
        // This relies on a little-endian host: the low 32 bits land in offset, the next 16 in
        // word, the top 16 in value.
        memcpy(&entries[count++], &entry, sizeof entry);
        offset += step;
    }
    m_uiCount = count;
    if (rc != 0) {
        Clear();
    }
    return rc;
}

// Copying a list onto itself must stop early, because Clear would wipe the source. The loop
// normally ends with TLV_ERROR_NO_MORE_DATA; an empty source gives that from its first
// GetAttribute, so it yields an empty list and 0. Another error clears the partial copy.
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

// Builds a CSingleTLV for a position on first request and returns the same object afterwards. The
// list owns it, so callers must not delete it or keep it past Clear.
long CTLV::GetSingleTLV(unsigned int handle, const CSingleTLV** attribute) const
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    const Entry* entry = entryAt(handle);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if (m_uiViewSlots < m_uiCount) {
        // The trailing () makes the new slots null, meaning not built yet. Just the pointers move
        // to the larger array, so views handed out earlier stay valid.
        CSingleTLV** slots = new (std::nothrow) CSingleTLV*[m_uiCount]();
        if (slots == nullptr) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        for (uint32_t i = 0; i < m_uiViewSlots; ++i) {
            slots[i] = m_ppViews[i];
        }
        delete[] m_ppViews;
        m_ppViews = slots;
        m_uiViewSlots = m_uiCount;
    }
    if (m_ppViews[handle] == nullptr) {
        CSingleTLV* view = new (std::nothrow) CSingleTLV();
        if (view == nullptr) {
            return TLV_ERROR_MEMALLOC_FAILED;
        }
        unsigned int consumed = m_uiSize - entry->offset;
        const long rc = view->SetBuffer(m_pBytes + entry->offset, consumed);
        if (rc != 0) {
            delete view;
            return rc;
        }
        m_ppViews[handle] = view;
    }
    *attribute = m_ppViews[handle];
    return 0;
}

// Takes the first attribute of the type. A missing type is reported as TLV_ERROR_NO_MORE_DATA
// here, not as findByType's TLV_ERROR_NO_ATTRIBUTE.
long CTLV::GetSingleTLVByType(unsigned int type, const CSingleTLV** attribute)
{
    if (attribute == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    unsigned int handle = 0;
    if (findByType(type, 0, handle) != 0) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    return GetSingleTLV(handle, attribute);
}

unsigned int CTLV::GetAttributeCount() const { return m_uiCount; }

long CTLV::GetType(unsigned int handle, unsigned short& type) const
{
    const Entry* entry = entryAt(handle);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    type = static_cast<unsigned short>(entry->word & MAX_TYPE);
    return 0;
}

bool CTLV::IsBasicValue(unsigned int handle) const
{
    const Entry* entry = entryAt(handle);
    return entry != nullptr && (entry->word & BASIC_VALUE_FLAG) != 0;
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        unsigned char* buffer) const
{
    const Entry* entry = entryAt(handle);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if ((entry->word & BASIC_VALUE_FLAG) != 0) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    const unsigned short valueLength = entry->value;
    if (length < valueLength) {
        length = valueLength;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (valueLength != 0 && buffer == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    type = entry->word;
    length = valueLength;
    if (valueLength != 0 && buffer != nullptr) {  // buffer is known set here; said again for the optimiser
        memcpy(buffer, m_pBytes + entry->offset + HEADER_SIZE, valueLength);
    }
    return 0;
}

long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const
{
    const Entry* entry = entryAt(handle);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if ((entry->word & BASIC_VALUE_FLAG) == 0) {
        return TLV_ERROR_NOT_TV_FIELD;
    }
    type = static_cast<unsigned short>(entry->word & MAX_TYPE);
    value = entry->value;
    return 0;
}

// Lends a pointer into the list's own block, null for an empty value. Copy the bytes if they must
// outlast an append or a clear.
long CTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                        const unsigned char** value) const
{
    const Entry* entry = entryAt(handle);
    if (entry == nullptr) {
        return TLV_ERROR_NO_MORE_DATA;
    }
    if ((entry->word & BASIC_VALUE_FLAG) != 0) {
        return TLV_ERROR_NOT_TLV_FIELD;
    }
    if (value == nullptr) {
        return TLV_ERROR_NULL_POINTER;
    }
    type = entry->word;
    length = entry->value;
    *value = entry->value != 0 ? m_pBytes + entry->offset + HEADER_SIZE : nullptr;
    return 0;
}

// Advances even when it reports the end, which leaves handle one past the last position.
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

// Reads at handle, then advances. Reading the last of three attributes fills type and value yet
// returns TLV_ERROR_NO_MORE_DATA, with handle at 3. A failed read leaves handle in place, so the
// overloads with a buffer can be retried with a larger one.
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

// basic tells which outputs hold the result: value when true, otherwise length and buffer.
long CTLV::GetNextAttribute(unsigned int& handle, bool& basic, unsigned short& type, unsigned short& value,
                            unsigned short& length, unsigned char* buffer) const
{
    basic = IsBasicValue(handle);
    const long rc = basic ? GetAttribute(handle, type, value) : GetAttribute(handle, type, length, buffer);
    return rc != 0 ? rc : NextTLV(handle);
}

// Finds occurrence index of a type, counted from 0. Beyond 16 attributes the type index is built
// on first use and rebuilt once the count has changed.
long CTLV::findByType(unsigned int type, unsigned int index, unsigned int& handle) const
{
    if (m_uiCount > LINEAR_LOOKUP_LIMIT) {
        if (m_pTypeIndex == nullptr) {
            m_pTypeIndex = new (std::nothrow) TypeIndex();
        }
        if (m_pTypeIndex != nullptr &&
            (m_pTypeIndex->isFor(m_uiCount) || m_pTypeIndex->build(m_pEntries, m_uiCount) == 0)) {
            return m_pTypeIndex->lookup(type, index, handle) ? 0L : static_cast<long>(TLV_ERROR_NO_ATTRIBUTE);
        }
        // Without memory for the index the walk below still answers.
    }
    for (unsigned int h = 0; h < m_uiCount; ++h) {
        if ((m_pEntries[h].word & MAX_TYPE) != type) {
            continue;
        }
        if (index == 0) {
            handle = h;
            return 0;
        }
        // For types 4, 5, 4 and index 1, the first match lowers index to 0 and the next match
        // returns handle 2.
        --index;
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

// Out is a buffer or the address of a pointer, and so picks the GetAttribute overload. length is
// written back after a failed read too, which is how the needed size reaches the caller; an absent
// type leaves it alone.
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

// Reads the basic form; an attribute of the type that carries a length gives
// TLV_ERROR_NOT_TV_FIELD.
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

// Probes the first occurrence with no room: an empty value returns 0 and a longer one the
// insufficient-buffer status, and both prove presence without copying. A basic value ends in
// TLV_ERROR_NOT_TLV_FIELD and gives false.
bool CTLV::HasAttribute(unsigned int type) const
{
    unsigned int length = 0;
    const long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER;
}
