#pragma once
// Status codes: 0 is success; a failure is 0xFE000000 | module << 16 | index,
// held zero-extended in a signed 64-bit value so that every failure is
// positive. Indexes 1..9 mean the same in every module.
//
// Each module declares its codes once, as a list with explicit indexes, in
// errors/<Prefix>Errors.h:
//
//   #define TLV_ERROR_LIST(X, P)  (each line continued with a backslash)
//       X(P, INVALID_BUFFER, 0x0A, "")
//       X(P, MAX_VALUE_LEN_EXCEEDED, 0x11, ":Value field ...")
//   PXN_DECLARE_ERRORS(TLV, 0x11, CTLV, TLV_ERROR_LIST)
//
// which yields `enum TLV_ERRORS` (TLV_SUCCESS, TLV_NOTERROR_BASEVALUE_CTLV,
// TLV_ERROR_NOT_IMPLEMENTED .. TLV_ERROR_UNEXPECTED, the listed codes with
// their indexes, TLV_ERROR_UNKNOWN one past the last) and the name table
// TLV_ERROR_NAMES used by the log, so a name can never drift from its value.
// A module whose catch-all code stands further on names its index:
// PXN_DECLARE_ERRORS_UNKNOWN_AT(P, MODULE, CLASS, LIST, 0x3A). Indexes not
// listed are unused, not placeholders. The second text of each entry is "" or
// ":" followed by a one-line description. The compiler checks that the module
// fits in 8 bits and that the indexes rise, follow the shared ones and fit
// in 16 bits.
#include <array>
#include <cstddef>
#include <cstdint>

typedef long STATUSCODE;
static_assert(sizeof(STATUSCODE) == 8, "status codes are 64-bit");

#define PXN_STATUS_BASE(module) (0xFE000000L | (static_cast<long>(module) << 16))
#define PXN_STATUS_MODULE(code) ((static_cast<unsigned long>(code) >> 16) & 0xFFu)
#define PXN_STATUS_INDEX(code) (static_cast<unsigned long>(code) & 0xFFFFu)
#define PXN_IS_STATUS_FAILURE(code) ((code) != 0)

// Indexes 1..9 (PXN_LAST_SHARED_INDEX) mean the same in every module.
constexpr unsigned PXN_LAST_SHARED_INDEX = 9;
constexpr unsigned PXN_MAX_INDEX = 0xFFFF;

struct PxnErrorEntry {
    unsigned long index;
    const char* name;
};

// Listed indexes rise strictly from past the shared ones and leave room in 16
// bits for the catch-all code after them.
template <size_t N>
constexpr bool pxnIndexesValid(const PxnErrorEntry (&entries)[N])
{
    unsigned long previous = PXN_LAST_SHARED_INDEX;
    for (size_t i = 1; i < N; ++i) {  // entries[0] only keeps the array non-empty
        if (entries[i].index <= previous || entries[i].index >= PXN_MAX_INDEX) {
            return false;
        }
        previous = entries[i].index;
    }
    return true;
}

// The catch-all index: the one given, else one past the last listed.
template <size_t N>
constexpr unsigned long pxnUnknownIndex(const PxnErrorEntry (&entries)[N], unsigned long given)
{
    const unsigned long last = N > 1 ? entries[N - 1].index : PXN_LAST_SHARED_INDEX;
    return given != 0 ? given : last + 1;
}

// The dense name table indexed by code index; unlisted indexes are null.
template <size_t Size, size_t N>
constexpr std::array<const char*, Size> pxnNameTable(const char* const (&shared)[PXN_LAST_SHARED_INDEX + 1],
                                                     const PxnErrorEntry (&entries)[N], const char* unknown)
{
    std::array<const char*, Size> table{};
    for (size_t i = 0; i <= PXN_LAST_SHARED_INDEX; ++i) {
        table[i] = shared[i];
    }
    for (size_t i = 1; i < N; ++i) {
        table[entries[i].index] = entries[i].name;
    }
    table[Size - 1] = unknown;
    return table;
}

#define PXN_ERROR_ENUM_ENTRY(P, name, index, desc) P##_ERROR_##name = P##_STATUS_BASE_ + (index),
#define PXN_ERROR_TABLE_ENTRY(P, name, index, desc) PxnErrorEntry{(index), #P "_ERROR_" #name desc},

#define PXN_DECLARE_ERRORS(P, MODULE, CLASS, LIST) PXN_DECLARE_ERRORS_UNKNOWN_AT(P, MODULE, CLASS, LIST, 0)

#define PXN_DECLARE_ERRORS_UNKNOWN_AT(P, MODULE, CLASS, LIST, UNKNOWN)                                 \
    static_assert((MODULE) >= 0 && (MODULE) <= 0xFF, #P ": the module number must fit in 8 bits");      \
    inline constexpr long P##_STATUS_BASE_ = PXN_STATUS_BASE(MODULE);                                 \
    inline constexpr PxnErrorEntry P##_ERROR_ENTRIES_[] = {                                           \
        PxnErrorEntry{PXN_LAST_SHARED_INDEX, nullptr}, LIST(PXN_ERROR_TABLE_ENTRY, P)};               \
    static_assert(pxnIndexesValid(P##_ERROR_ENTRIES_),                                                \
                  #P ": indexes must rise, start past the shared ones and fit in 16 bits");         \
    inline constexpr unsigned long P##_UNKNOWN_INDEX_ = pxnUnknownIndex(P##_ERROR_ENTRIES_, (UNKNOWN)); \
    static_assert(P##_UNKNOWN_INDEX_ > pxnUnknownIndex(P##_ERROR_ENTRIES_, 0) - 1 &&                   \
                      P##_UNKNOWN_INDEX_ <= PXN_MAX_INDEX,                                            \
                  #P ": the catch-all index must follow the listed ones and fit in 16 bits");       \
    enum P##_ERRORS : long {                                                                          \
        P##_SUCCESS = 0,                                                                              \
        P##_NOTERROR_BASEVALUE_##CLASS = P##_STATUS_BASE_,                                            \
        P##_ERROR_NOT_IMPLEMENTED,                                                                    \
        P##_ERROR_BAD_PARAMETER,                                                                      \
        P##_ERROR_BAD_HANDLE,                                                                         \
        P##_ERROR_MEMALLOC_FAILED,                                                                    \
        P##_ERROR_NULL_POINTER,                                                                       \
        P##_ERROR_INSUFFICIENT_BUFFER,                                                                \
        P##_ERROR_NOT_INITIALIZED,                                                                    \
        P##_ERROR_ALREADY_INITIALIZED,                                                                \
        P##_ERROR_UNEXPECTED,                                                                         \
        LIST(PXN_ERROR_ENUM_ENTRY, P)                                                                 \
        P##_ERROR_UNKNOWN = P##_STATUS_BASE_ + static_cast<long>(P##_UNKNOWN_INDEX_)                  \
    };                                                                                                \
    static_assert(P##_ERROR_UNEXPECTED == P##_STATUS_BASE_ + PXN_LAST_SHARED_INDEX, #P);              \
    inline constexpr const char* const P##_SHARED_NAMES_[PXN_LAST_SHARED_INDEX + 1] = {               \
        #P "_SUCCESS",                                                                                \
        #P "_ERROR_NOT_IMPLEMENTED",                                                                  \
        #P "_ERROR_BAD_PARAMETER",                                                                    \
        #P "_ERROR_BAD_HANDLE",                                                                       \
        #P "_ERROR_MEMALLOC_FAILED",                                                                  \
        #P "_ERROR_NULL_POINTER",                                                                     \
        #P "_ERROR_INSUFFICIENT_BUFFER",                                                              \
        #P "_ERROR_NOT_INITIALIZED",                                                                  \
        #P "_ERROR_ALREADY_INITIALIZED",                                                              \
        #P "_ERROR_UNEXPECTED"};                                                                      \
    inline constexpr auto P##_ERROR_NAMES = pxnNameTable<P##_UNKNOWN_INDEX_ + 1>(                     \
        P##_SHARED_NAMES_, P##_ERROR_ENTRIES_, #P "_ERROR_UNKNOWN");                                  \
    inline constexpr unsigned P##_MODULE_NUMBER = (MODULE);

// One module's name table, as the log looks codes up.
struct SC_ERROR_TABLE_INFO {
    uint32_t numTblEntries;
    const char* const* pTbl;
};
