/*
 * Formats text into a stack buffer and appends it as one line to a file: warnings pass through the
 * replaceable hook, whose default writes to warnings.txt, while traces go straight to the path
 * given.
 */
#include "kxc/frame/kx_warning.h"

#include <cstdarg>
#include <cstdio>

#include "kxc/frame/internal/format_buffer.h"

namespace {

void AppendLine(const char* path, const char* text) {
    // Opening and closing per line leaves no handle open between calls, and each line is flushed
    // before the call returns.
    std::FILE* file = std::fopen(path, "a+");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "%s\n", text);
    std::fclose(file);
}

void WriteWarningToFile(const char* text) { AppendLine("warnings.txt", text); }

}  // namespace

void (*gKXProcessWarning)(const char* text) = WriteWarningToFile;

void KXWarning(const char* format, ...) {
    char buffer[kFormatBufferBytes];
    va_list args;
    va_start(args, format);
    FormatBounded(buffer, format, args);
    va_end(args);
    // Read once: a hook replaced meanwhile takes effect from the next warning.
    void (*hook)(const char*) = gKXProcessWarning;
    if (hook != nullptr) {
        hook(buffer);
    }
}

void KXFileTrace(const char* path, const char* format, ...) {
    char buffer[kFormatBufferBytes];
    va_list args;
    va_start(args, format);
    FormatBounded(buffer, format, args);
    va_end(args);
    AppendLine(path, buffer);
}
