#include "kxc/packet/zt_packet.h"

bool CZTPacket::_bCheckType = false;

CZTPacket::CZTPacket() : CZTPacket(static_cast<Mode>(0)) {}

// The data area is left uninitialised: only bytes below the size are ever read, and
// clearing 8 KB per packet would cost more than building most messages.
CZTPacket::CZTPacket(Mode mode) : m_bTouched(false), m_nPoint(0), m_nSize(0), m_nMode(mode) {}

void CZTPacket::WritePartial(const void* p, unsigned int n) {
    const int room = Room();
    if (room == 0 || n == 0) {
        KXThrowSocketException(CKXSocketException::ERR_WRITE_FULL);
    }
    // n is larger than the room: store what fits and drop the rest without error.
    Write(p, static_cast<unsigned int>(room));
}

unsigned int CZTPacket::ReadPartial(void* p, unsigned int n) {
    const int remaining = Remaining();
    if (remaining == 0 || n == 0) {
        KXThrowSocketException(CKXSocketException::ERR_READ_EMPTY);
    }
    // n is larger than what remains: take the rest, leaving p's further bytes alone.
    return Read(p, static_cast<unsigned int>(remaining));
}

void CZTPacket::ThrowTypeMismatch() const {
    // "패킷에서 %d번째 바이트의 타입이 틀렸음" (the type of byte number %d in the packet is
    // wrong), code page 949. The marker has just been read, so it lies one before the cursor.
    KXThrowException(
        "\xc6\xd0\xc5\xb6\xbf\xa1\xbc\xad %d\xb9\xf8\xc2\xb0 \xb9\xd9\xc0\xcc\xc6\xae\xc0\xc7 "
        "\xc5\xb8\xc0\xd4\xc0\xcc \xc6\xb2\xb7\xc8\xc0\xbd",
        m_nPoint - 1);
}

void CZTPacket::WriteString(const char* s) {
    if (_bCheckType) {
        WriteCheckType();
    }
    Write(s, static_cast<unsigned int>(std::strlen(s) + 1));
}

void CZTPacket::ReadString(CString& s) {
    m_bTouched = true;
    if (_bCheckType) {
        ReadCheckType();
    }
    // The zero byte is searched for only within the valid data, so a text sent without
    // one is cut at the end of the message instead of running into stale bytes. Throwing
    // before the buffer is taken leaves s as it was.
    const int remaining = Remaining();
    if (remaining == 0) {
        KXThrowSocketException(CKXSocketException::ERR_READ_EMPTY);
    }
    const unsigned char* text = m_data + m_nPoint;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(remaining));
    const int length = zero != nullptr
                           ? static_cast<int>(static_cast<const unsigned char*>(zero) - text)
                           : remaining;
    // length + 1 takes the zero byte when there is one, else stops at the end of the data.
    Read(s.GetBuffer(length + 1), static_cast<unsigned int>(length + 1));
    s.ReleaseBuffer(length);
}

CZTPacket& CZTPacket::operator<<(const CZTPacket& inner) {
    *this << inner.m_nSize;
    // A negative size (only SetSize can make one) stores nothing, as it reads nothing at
    // the other end; an oversized one is cut at the capacity like every write.
    Write(inner.m_data, inner.m_nSize > 0 ? static_cast<unsigned int>(inner.m_nSize) : 0);
    return *this;
}

CZTPacket& CZTPacket::operator>>(CZTPacket& inner) {
    int size = 0;
    *this >> size;
    // The size comes from the peer: inner is emptied first so that whatever happens it
    // holds only bytes actually copied, and the copy is bounded by what remains here.
    inner.Reset();
    const unsigned int count = Read(inner.m_data, size > 0 ? static_cast<unsigned int>(size) : 0);
    inner.m_nSize = static_cast<int>(count);
    return *this;
}

CZTPacket& CZTPacket::Append(const CZTPacket& other) {
    if (other.m_nSize > 0) {
        Write(other.m_data, static_cast<unsigned int>(other.m_nPoint));
    }
    return *this;
}

void CZTPacket::Assign(const unsigned char* p, int n) {
    const int count = n < 0 ? 0 : (n > k_nCapacity ? k_nCapacity : n);
    // memmove: the source may be a part of this packet's own data. An empty message may
    // come with no buffer at all, which memmove must not be given.
    if (count > 0) {
        std::memmove(m_data, p, static_cast<size_t>(count));
    }
    m_nSize = count;
    m_nPoint = 0;
}

void CZTPacket::CopyTo(CZTPacket& dest) const {
    if (&dest == this) {
        return;
    }
    dest.m_bTouched = m_bTouched;
    std::memcpy(dest.m_data, m_data, sizeof m_data);
    dest.m_nMode = m_nMode;
    dest.m_nPoint = m_nPoint;
    dest.m_nSize = m_nSize;
}

CZTContentsInfo::CZTContentsInfo() = default;
CZTContentsInfo::CZTContentsInfo(const CZTContentsInfo&) = default;
CZTContentsInfo& CZTContentsInfo::operator=(const CZTContentsInfo&) = default;
CZTContentsInfo::~CZTContentsInfo() = default;

CZTPacket& operator<<(CZTPacket& p, const CString& s) {
    p.WriteString(s);
    return p;
}

CZTPacket& operator>>(CZTPacket& p, CString& s) {
    p.ReadString(s);
    return p;
}

CZTPacket& operator<<(CZTPacket& p, const ZTVERSIONINFO& v) {
    return p << v.byMajor << v.byMinor << v.wBuild;
}

CZTPacket& operator>>(CZTPacket& p, ZTVERSIONINFO& v) {
    return p >> v.byMajor >> v.byMinor >> v.wBuild;
}
