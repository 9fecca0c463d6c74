#pragma once
// Windows-style type names used across the code base, as plain typedefs.
#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int32_t INT32;
typedef int32_t LONG;
typedef uint32_t UINT32;
typedef int BOOL;
typedef char CHAR;
typedef char TCHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
typedef const char* LPCTSTR;
typedef unsigned char* PBYTE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef int SOCKET;

// A scatter/gather buffer; same layout as struct iovec so it can be passed to
// writev/readv.
struct WSABUF {
    void* buf;
    size_t len;
};

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
