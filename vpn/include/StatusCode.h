#pragma once
// Status codes: 0 is success; a failure is 0xFE000000 | module << 16 | index,
// held zero-extended in a signed 64-bit value so that every failure is
// positive. Indexes 1..9 mean the same in every module.
//
// Each module declares its codes once, as a list, in errors/<Prefix>Errors.h:
//
//   #define TLV_ERROR_LIST(X, P)  (each line continued with a backslash)
//       X(P, INVALID_BUFFER, "")
//       X(P, MAX_VALUE_LEN_EXCEEDED, ":Value field ...")
//   PXN_DECLARE_ERRORS(TLV, 0x11, CTLV, TLV_ERROR_LIST)
//
// which yields `enum TLV_ERRORS` (TLV_SUCCESS, TLV_NOTERROR_BASEVALUE_CTLV,
// TLV_ERROR_NOT_IMPLEMENTED .. TLV_ERROR_UNEXPECTED, the listed codes from
// index 0xA, TLV_ERROR_UNKNOWN last) and the name table TLV_ERROR_NAMES used by
// the log, so a name can never drift from its value. The second field of each
// entry is "" or ":" followed by a one-line description.
#include <cstddef>
#include <cstdint>

typedef long STATUSCODE;
static_assert(sizeof(STATUSCODE) == 8, "status codes are 64-bit");

#define PXN_STATUS_BASE(module) (0xFE000000L | (static_cast<long>(module) << 16))
#define PXN_STATUS_MODULE(code) ((static_cast<unsigned long>(code) >> 16) & 0xFFu)
#define PXN_STATUS_INDEX(code) (static_cast<unsigned long>(code) & 0xFFFFu)
#define PXN_IS_STATUS_FAILURE(code) ((code) != 0)

#define PXN_ERROR_ENUM_ENTRY(P, name, desc) P##_ERROR_##name,
#define PXN_ERROR_NAME_ENTRY(P, name, desc) #P "_ERROR_" #name desc,

#define PXN_DECLARE_ERRORS(P, MODULE, CLASS, LIST)                                \
    enum P##_ERRORS : long {                                                     \
        P##_SUCCESS = 0,                                                         \
        P##_NOTERROR_BASEVALUE_##CLASS = PXN_STATUS_BASE(MODULE),                \
        P##_ERROR_NOT_IMPLEMENTED,                                               \
        P##_ERROR_BAD_PARAMETER,                                                 \
        P##_ERROR_BAD_HANDLE,                                                    \
        P##_ERROR_MEMALLOC_FAILED,                                               \
        P##_ERROR_NULL_POINTER,                                                  \
        P##_ERROR_INSUFFICIENT_BUFFER,                                           \
        P##_ERROR_NOT_INITIALIZED,                                               \
        P##_ERROR_ALREADY_INITIALIZED,                                           \
        P##_ERROR_UNEXPECTED,                                                    \
        LIST(PXN_ERROR_ENUM_ENTRY, P)                                            \
        P##_ERROR_UNKNOWN                                                        \
    };                                                                           \
    inline constexpr const char* const P##_ERROR_NAMES[] = {                    \
        #P "_SUCCESS",                                                           \
        #P "_ERROR_NOT_IMPLEMENTED",                                             \
        #P "_ERROR_BAD_PARAMETER",                                               \
        #P "_ERROR_BAD_HANDLE",                                                  \
        #P "_ERROR_MEMALLOC_FAILED",                                             \
        #P "_ERROR_NULL_POINTER",                                                \
        #P "_ERROR_INSUFFICIENT_BUFFER",                                         \
        #P "_ERROR_NOT_INITIALIZED",                                             \
        #P "_ERROR_ALREADY_INITIALIZED",                                         \
        #P "_ERROR_UNEXPECTED",                                                  \
        LIST(PXN_ERROR_NAME_ENTRY, P)                                            \
        #P "_ERROR_UNKNOWN"};                                                    \
    inline constexpr unsigned P##_MODULE_NUMBER = (MODULE);

// One module's name table, as the log looks codes up.
struct SC_ERROR_TABLE_INFO {
    uint32_t numTblEntries;
    const char* const* pTbl;
};
