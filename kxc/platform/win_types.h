#ifndef KXC_PLATFORM_WIN_TYPES_H_
#define KXC_PLATFORM_WIN_TYPES_H_

// The fixed-width scalar types that the library's interfaces are written in.
//
// DWORD is exactly 32 bits, so tick arithmetic wraps at 2^32 as on the original platform.
// BOOL is int with TRUE 1 and FALSE 0. Function signatures elsewhere keep the C types
// `long` and `unsigned long` where hosts override virtuals by signature; on the wire those
// are always 4 bytes (see kxc/packet).

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
typedef const char* LPCTSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INFINITE 0xFFFFFFFFu

#endif  // KXC_PLATFORM_WIN_TYPES_H_
