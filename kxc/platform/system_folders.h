#ifndef KXC_PLATFORM_SYSTEM_FOLDERS_H_
#define KXC_PLATFORM_SYSTEM_FOLDERS_H_

// The well-known folders of the machine and the program's own file, under their Windows
// names, mapped to Linux:
//
//   GetModuleFileNameA(nullptr, ...)  the executable of this process (/proc/self/exe,
//                                     symbolic links resolved)
//   GetWindowsDirectoryA              "/usr/share": the system's shared, read-only data,
//                                     which is what programs look for in the Windows
//                                     folder (fonts, shared settings)
//   GetSystemDirectoryA               "/usr/lib": the system's libraries
//   GetTempPathA                      $TMPDIR when set and not empty, else "/tmp", always
//                                     with a trailing '/'
//
// As on Windows, the Windows and system folders come without a trailing separator and the
// temporary folder with one. No call checks that the folder exists.
//
// Buffer rules (Windows rules):
// - GetModuleFileNameA returns the length copied, without the terminator. When the name
//   does not fit in nSize bytes it is cut to nSize - 1 bytes and terminated, the result
//   is nSize and the last error is ERROR_INSUFFICIENT_BUFFER.
// - GetWindowsDirectoryA, GetSystemDirectoryA and GetTempPathA return the length copied,
//   without the terminator; when the text does not fit they copy nothing and return the
//   size needed, terminator included.
//
// Failure: 0 with the last error set (GetLastError): GetModuleFileNameA for any module but
// the process's own (nullptr), ERROR_INVALID_PARAMETER, or when the executable's link
// cannot be read (the error of that read).
//
// Thread safety: all functions may be called from any thread; GetTempPathA reads the
// environment, which must not be changed by another thread at the same time.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

KXC_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
KXC_API UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
KXC_API UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
KXC_API DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

#endif  // KXC_PLATFORM_SYSTEM_FOLDERS_H_
