#include "kxc/frame/internal/format_buffer.h"

#include <cstdio>

void FormatBounded(char (&buffer)[kFormatBufferBytes], const char* format, va_list args) {
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) {
        buffer[0] = '\0';  // an encoding error leaves the contents unspecified
    }
}
