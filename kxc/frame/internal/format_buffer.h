#ifndef KXC_FRAME_INTERNAL_FORMAT_BUFFER_H_
#define KXC_FRAME_INTERNAL_FORMAT_BUFFER_H_

// The stack buffer into which the frame's printf-style functions format.

#include <cstdarg>
#include <cstddef>

constexpr size_t kFormatBufferBytes = 1280;

// Formats with the printf rules into `buffer`; a longer result is cut to 1,279 characters
// and always terminated.
void FormatBounded(char (&buffer)[kFormatBufferBytes], const char* format, va_list args);

#endif  // KXC_FRAME_INTERNAL_FORMAT_BUFFER_H_
