/*
 * Implements a fixed-capacity byte packet with one cursor shared by writes and reads. Each
 * operator<< copies a value's raw bytes at the cursor and raises the size to the furthest byte
 * written; each operator>> copies bytes back out, bounded by that size. No type markers are
 * stored, so reads must follow the writes' order and types, usually after Rewind. A transfer that
 * does not fit throws std::out_of_range before anything is copied.
 */
#include "plain_packet.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

void PlainPacket::Reset() {
    m_nPoint = 0;
    m_nSize = 0;
}

// Moves only the cursor; the size stays, so what was written can be read back.
void PlainPacket::Rewind() { m_nPoint = 0; }

int PlainPacket::GetSize() const { return m_nSize; }

int PlainPacket::GetPoint() const { return m_nPoint; }

// Fixed-size copies, inlined into each exported operator.
template <typename T>
inline void PlainPacket::Put(T v) {
    const int n = static_cast<int>(sizeof v);
    // Written as a subtraction so no sum can overflow: with the cursor at 8188, a 4-byte value (4
    // > 2) throws and leaves cursor and size unchanged.
    if (n > k_nCapacity - m_nPoint) {
        throw std::out_of_range("packet full");
    }
    std::memcpy(m_data + m_nPoint, &v, sizeof v);
    m_nPoint += n;
    // The size is a high-water mark: after Rewind, rewriting the first bytes leaves it where it
    // was.
    if (m_nPoint > m_nSize) {
        m_nSize = m_nPoint;
    }
}

template <typename T>
inline void PlainPacket::Get(T& v) {
    const int n = static_cast<int>(sizeof v);
    if (n > m_nSize - m_nPoint) {
        throw std::out_of_range("packet empty");
    }
    std::memcpy(&v, m_data + m_nPoint, sizeof v);
    m_nPoint += n;
}

PlainPacket& PlainPacket::operator<<(bool v) {
    // Stored as one byte, 0 or 1; on reading, any nonzero byte gives true.
    Put(static_cast<unsigned char>(v ? 1 : 0));
    return *this;
}
PlainPacket& PlainPacket::operator<<(unsigned char v) {
    Put(v);
    return *this;
}
PlainPacket& PlainPacket::operator<<(short v) {
    Put(v);
    return *this;
}
PlainPacket& PlainPacket::operator<<(int v) {
    Put(v);
    return *this;
}
PlainPacket& PlainPacket::operator<<(unsigned int v) {
    Put(v);
    return *this;
}
PlainPacket& PlainPacket::operator<<(unsigned long v) {
    // Narrowed so the value always takes 4 bytes whatever the width of unsigned long; higher bits
    // are dropped, so 2^32 + 5 reads back as 5.
    Put(static_cast<uint32_t>(v));
    return *this;
}
PlainPacket& PlainPacket::operator<<(float v) {
    Put(v);
    return *this;
}
PlainPacket& PlainPacket::operator<<(double v) {
    Put(v);
    return *this;
}

PlainPacket& PlainPacket::operator>>(bool& v) {
    unsigned char b;
    Get(b);
    v = b != 0;
    return *this;
}
PlainPacket& PlainPacket::operator>>(unsigned char& v) {
    Get(v);
    return *this;
}
PlainPacket& PlainPacket::operator>>(short& v) {
    Get(v);
    return *this;
}
PlainPacket& PlainPacket::operator>>(int& v) {
    Get(v);
    return *this;
}
PlainPacket& PlainPacket::operator>>(unsigned int& v) {
    Get(v);
    return *this;
}
PlainPacket& PlainPacket::operator>>(unsigned long& v) {
    uint32_t w;
    Get(w);
    v = w;
    return *this;
}
PlainPacket& PlainPacket::operator>>(float& v) {
    Get(v);
    return *this;
}
PlainPacket& PlainPacket::operator>>(double& v) {
    Get(v);
    return *this;
}
