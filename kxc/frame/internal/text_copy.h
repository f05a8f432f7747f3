#ifndef KXC_FRAME_INTERNAL_TEXT_COPY_H_
#define KXC_FRAME_INTERNAL_TEXT_COPY_H_

// Bounded text copy shared by the exception classes and the text helpers.

#include <cstddef>

// Copies at most cbDest - 1 bytes of `text` into `dest` and terminates it. Does nothing
// when dest is null or cbDest is 0.
void CopyTextTerminated(char* dest, size_t cbDest, const char* text);

#endif  // KXC_FRAME_INTERNAL_TEXT_COPY_H_
