#ifndef KXC_FRAME_KX_WARNING_H_
#define KXC_FRAME_KX_WARNING_H_

// Warnings and traces: one line of text per call, appended to a file.
//
// KXWarning formats a warning and hands it to the hook gKXProcessWarning. The hook starts
// as the default writer, which appends the text and "\n" to "warnings.txt" in the current
// directory (opened with mode "a+" and closed per warning; the file only grows). A host
// may point the hook at its own function; a null hook drops warnings.
//
// KXFileTrace appends one formatted line to the file it is given, in the same way.
//
// Formatting: printf rules into a 1,280-byte buffer; a longer result is cut there, never
// overrun.
//
// Failure: neither reports its own failures. A file that cannot be opened gets nothing.
//
// Thread safety: both may be called from any thread. Lines written concurrently to the
// same file stay whole as far as the C library's stream locking keeps them. The hook is a
// plain pointer read without a lock: replace it before other threads start warning.

#include "kxc/platform/export.h"

// The warning hook. Initially the writer to "warnings.txt".
extern KXC_API void (*gKXProcessWarning)(const char* text);

KXC_API void KXWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

KXC_API void KXFileTrace(const char* path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // KXC_FRAME_KX_WARNING_H_
