/*
 * Copies a C string into a fixed buffer and cuts it to fit, so "hello" into 4 bytes gives "hel".
 * text must not be null.
 */
#include "kxc/frame/internal/text_copy.h"

#include <cstring>

void CopyTextTerminated(char* dest, size_t cbDest, const char* text) {
    if (dest == nullptr || cbDest == 0) {
        return;
    }
    size_t cb = std::strlen(text);
    if (cb >= cbDest) {
        cb = cbDest - 1;
    }
    std::memcpy(dest, text, cb);
    dest[cb] = '\0';
}
