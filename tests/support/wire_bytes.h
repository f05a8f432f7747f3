#ifndef KXC_TESTS_SUPPORT_WIRE_BYTES_H_
#define KXC_TESTS_SUPPORT_WIRE_BYTES_H_

// Raw message bytes built by hand, for tests that speak the wire format directly.

#include <initializer_list>
#include <vector>

#include "kxc/platform/win_types.h"

using Bytes = std::vector<unsigned char>;

// Little-endian 32-bit value, as the packet writes it with type checking off.
inline Bytes U32(DWORD v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// The parts one after another.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

#endif  // KXC_TESTS_SUPPORT_WIRE_BYTES_H_
