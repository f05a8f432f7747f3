#ifndef KXC_PLATFORM_LAST_ERROR_H_
#define KXC_PLATFORM_LAST_ERROR_H_

// The system last error and its message texts.
//
// GetLastError / SetLastError hold one system error code per thread (0 in a new thread).
// The platform layer's own calls set it when they fail, with the system error codes below;
// a failure whose errno has no code of its own is stored as ERROR_ERRNO_FLAG | errno, so
// no failure is lost. The code is independent of the library's own last error
// (KXGetLastError) and of the Windows Sockets error (WSAGetLastError).
//
// FormatMessageA gives the message text of a code. Only texts "from the system" exist, in
// one language (the language id is not checked):
//   - a code of the table below: the C library's strerror text of the errno the code
//     stands for, or for the few codes without an errno a short text of ours;
//   - ERROR_ERRNO_FLAG | errno: the strerror text of that errno;
//   - any other code has no text.
// Texts carry no line end.
//
// Thread safety: all functions may be called from any thread.

#include <cerrno>
#include <cstdarg>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

// The system error codes the platform layer sets: name, code, the errno it stands for (0:
// none) and the text for codes without an errno (nullptr: the errno's strerror text).
// The first row with a given errno is the code that errno becomes.
#define KXC_SYSTEM_ERRORS(X)                                                     \
    X(ERROR_SUCCESS, 0, 0, "No error")                                           \
    X(ERROR_INVALID_FUNCTION, 1, ENOSYS, nullptr)                                \
    X(ERROR_FILE_NOT_FOUND, 2, ENOENT, nullptr)                                  \
    X(ERROR_PATH_NOT_FOUND, 3, ENOTDIR, nullptr)                                 \
    X(ERROR_TOO_MANY_OPEN_FILES, 4, EMFILE, nullptr)                             \
    X(ERROR_ACCESS_DENIED, 5, EACCES, nullptr)                                   \
    X(ERROR_INVALID_HANDLE, 6, EBADF, nullptr)                                   \
    X(ERROR_NOT_ENOUGH_MEMORY, 8, ENOMEM, nullptr)                               \
    X(ERROR_NO_MORE_FILES, 18, 0, "No more files match the search")              \
    X(ERROR_NOT_SUPPORTED, 50, ENOTSUP, nullptr)                                 \
    X(ERROR_FILE_EXISTS, 80, EEXIST, nullptr)                                    \
    X(ERROR_INVALID_PARAMETER, 87, EINVAL, nullptr)                              \
    X(ERROR_DISK_FULL, 112, ENOSPC, nullptr)                                     \
    X(ERROR_INSUFFICIENT_BUFFER, 122, 0, "The buffer is too small for the data") \
    X(ERROR_DIR_NOT_EMPTY, 145, ENOTEMPTY, nullptr)                              \
    X(ERROR_BUSY, 170, EBUSY, nullptr)                                           \
    X(ERROR_ALREADY_EXISTS, 183, 0, "The named object already exists")           \
    X(ERROR_FILENAME_EXCED_RANGE, 206, ENAMETOOLONG, nullptr)                    \
    X(ERROR_NOT_OWNER, 288, 0, "The thread does not own the mutex")              \
    X(ERROR_MR_MID_NOT_FOUND, 317, 0, "No message text exists for this code")    \
    X(ERROR_IO_DEVICE, 1117, EIO, nullptr)                                       \
    X(ERROR_TIMEOUT, 1460, ETIMEDOUT, nullptr)

#define KXC_SYSTEM_ERROR_ENUM(name, code, errnum, text) name = code,
enum : DWORD { KXC_SYSTEM_ERRORS(KXC_SYSTEM_ERROR_ENUM) };
#undef KXC_SYSTEM_ERROR_ENUM

// Marks a code that carries an errno value instead of a system error code.
#define ERROR_ERRNO_FLAG 0x20000000u

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

KXC_API DWORD GetLastError();
KXC_API void SetLastError(DWORD dwErrCode);

// Writes the text of dwMessageId into lpBuffer (nSize bytes, terminated).
// REQUIRES: dwFlags is FORMAT_MESSAGE_FROM_SYSTEM, optionally with
// FORMAT_MESSAGE_IGNORE_INSERTS; lpSource and Arguments are not used.
// Returns the text's length without the terminator. Returns 0 and sets the last error,
// leaving lpBuffer untouched, when: the flags ask for anything else, or lpBuffer is null
// or nSize is 0 (ERROR_INVALID_PARAMETER); the code has no text (ERROR_MR_MID_NOT_FOUND);
// the text does not fit (ERROR_INSUFFICIENT_BUFFER).
KXC_API DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                             LPSTR lpBuffer, DWORD nSize, va_list* Arguments);

#endif  // KXC_PLATFORM_LAST_ERROR_H_
