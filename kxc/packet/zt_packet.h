#ifndef KXC_PACKET_ZT_PACKET_H_
#define KXC_PACKET_ZT_PACKET_H_

// CZTPacket: the fixed-capacity buffer in which every message is built and read.
//
// A packet holds up to k_nCapacity (8190) bytes of data, a cursor (the point: where the
// next write stores and the next read takes) and a size (the number of valid bytes).
// Values are written one after another at the cursor and read back in the same order.
// The mode (store / load) only records what the packet is for; reading and writing never
// look at it.
//
// Wire encoding (shared with the peer, byte for byte):
// - Little-endian, no alignment, no padding between values.
// - bool, char, unsigned char: 1 byte (a bool is 0 or 1).
// - short, unsigned short: 2 bytes.
// - int, unsigned int, long, unsigned long: 4 bytes. `long` is 4 bytes on the wire on
//   every platform: a host long outside the 32-bit range keeps its low 32 bits, and a
//   read long is sign-extended (unsigned long zero-extended) from 32 bits.
// - float: 4 bytes IEEE 754 single; double: 8 bytes IEEE 754 double.
// - text: its characters, then one zero byte; no length.
// - ZTVERSIONINFO: byMajor, byMinor (1 byte each), wBuild (2 bytes): 4 bytes.
// - packet in packet: the inner size as int, then that many raw bytes.
// When type checking is on (SetCheckType(true), process-wide, not sent: both ends must
// agree), every typed value (operator<< / >> and the strings) is preceded by one marker
// byte 0xFF; a ZTVERSIONINFO then takes 7 bytes (FF major FF minor FF build). Write, Read
// and Append are raw and never carry a marker.
//
// Bounds: no transfer ever touches a byte outside the data area, whatever the cursor and
// size hold (SetPoint and SetSize do not check) and whatever sizes a received packet
// carries. A write that does not wholly fit is cut at the capacity; a read that finds
// fewer bytes than asked takes what remains (a typed value then gets only its low bytes,
// the rest of the variable is left as it was).
//
// Failure: a write that stores nothing (no room, a cursor outside the data area, or a
// length of 0) throws CKXSocketException* with ERR_WRITE_FULL; a read that takes nothing
// throws CKXSocketException* with ERR_READ_EMPTY. Cursor, size and data are then unchanged
// (a read has still set the touched flag). With type checking on, a marker byte other than
// 0xFF throws CKXException* whose text gives the marker's offset; the cursor stays after
// the marker. The catcher releases the exception with Delete().
//
// Memory: the data lives inside the object (about 8 KB: mind the stack); no operation
// allocates, except that ReadString grows the caller's CString.
//
// Thread safety: distinct objects safe; one packet belongs to one thread at a time. Set
// the type-check switch once at start-up, before any traffic.
//
// Packets are never copied by value; CopyTo copies explicitly.

#include <cstdint>
#include <cstring>

#include "kxc/frame/kx_exception.h"
#include "kxc/frame/kx_socket_exception.h"
#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "CZTPacket copies values as they lie in memory: the wire is little-endian");

class KXC_API CZTPacket {
public:
    // Bit flags, 32 bits.
    enum Mode {
        store = 1,  // built to be sent
        load = 2,   // holds received bytes
    };

    // The size of the data area: the largest message sent or received in one piece.
    static constexpr int k_nCapacity = 8190;

    // Flag false, point 0, size 0, mode 0 (neither store nor load).
    CZTPacket();
    // The same with the given mode.
    explicit CZTPacket(Mode mode);
    CZTPacket(const CZTPacket&) = delete;
    CZTPacket& operator=(const CZTPacket&) = delete;

    // Copies n bytes from p to the cursor, cut at the capacity; the point grows by the
    // bytes stored, and the size becomes the end of the bytes stored if that is beyond it
    // (a write behind the end overwrites in place and leaves the size alone).
    // Throws ERR_WRITE_FULL when nothing is stored (full, cursor outside the data, n == 0).
    void Write(const void* p, unsigned int n);

    // Copies up to n bytes from the cursor to p, no further than the size (nor the
    // capacity); the point grows by the bytes taken. Sets the touched flag.
    // Returns the count taken (1..n). Throws ERR_READ_EMPTY when nothing is taken.
    unsigned int Read(void* p, unsigned int n);

    // Writes the text and its zero byte (marker first when checking is on).
    // REQUIRES: s is not null.
    void WriteString(const char* s);
    // Reads a text up to and including its zero byte (marker first when checking is on).
    // A text that runs to the end of the valid data without a zero byte is taken whole;
    // the search never looks past the valid data. Throws ERR_READ_EMPTY when the cursor
    // is at the end (s is then unchanged). Sets the touched flag.
    void ReadString(CString& s);

    CZTPacket& operator<<(bool v);
    CZTPacket& operator<<(char v);
    CZTPacket& operator<<(unsigned char v);
    CZTPacket& operator<<(short v);
    CZTPacket& operator<<(unsigned short v);
    CZTPacket& operator<<(int v);
    CZTPacket& operator<<(unsigned int v);
    CZTPacket& operator<<(long v);
    CZTPacket& operator<<(unsigned long v);
    CZTPacket& operator<<(float v);
    CZTPacket& operator<<(double v);

    // A received bool byte other than 0 reads as true.
    CZTPacket& operator>>(bool& v);
    CZTPacket& operator>>(char& v);
    CZTPacket& operator>>(unsigned char& v);
    CZTPacket& operator>>(short& v);
    CZTPacket& operator>>(unsigned short& v);
    CZTPacket& operator>>(int& v);
    CZTPacket& operator>>(unsigned int& v);
    CZTPacket& operator>>(long& v);
    CZTPacket& operator>>(unsigned long& v);
    CZTPacket& operator>>(float& v);
    CZTPacket& operator>>(double& v);

    // Packet in packet: writes inner's size as int, then that many bytes of its data.
    // An inner size of 0 or below throws ERR_WRITE_FULL after the size has been written.
    CZTPacket& operator<<(const CZTPacket& inner);
    // Reads the inner size, then at most that many bytes into inner's data (no more than
    // remain here); inner's size becomes the count taken, its point 0, its flag false.
    // A received size of 0 or below takes nothing: inner is left empty and rewound, and
    // ERR_READ_EMPTY is thrown.
    CZTPacket& operator>>(CZTPacket& inner);

    // Appends other's bytes from its start up to its cursor, raw (no size, no marker).
    // Does nothing when other's size is 0 or less; throws ERR_WRITE_FULL when other's
    // size is positive but its cursor is 0, or when nothing fits here.
    CZTPacket& Append(const CZTPacket& other);

    // Replaces the contents with n bytes from p: size n, point 0; flag and mode kept.
    // n is clamped to 0..k_nCapacity. p may point into this packet's own data.
    void Assign(const unsigned char* p, int n);
    // Copies flag, the whole data area, mode, point and size into dest.
    void CopyTo(CZTPacket& dest) const;

    // Flag false, point 0, size 0; mode kept.
    void Reset() {
        Rewind();
        m_nSize = 0;
    }
    // Flag false, point 0; size kept: read the same message again from the start.
    void Rewind() {
        m_bTouched = false;
        m_nPoint = 0;
    }
    // Flag false only.
    void ResetVirgin() { m_bTouched = false; }

    // Plain accessors without checks (the transfers above stay inside the data whatever
    // these hold). Receive paths copy bytes into m_data and then call SetSize.
    void SetSize(int n) { m_nSize = n; }
    void SetPoint(int n) { m_nPoint = n; }
    int GetSize() const { return m_nSize; }
    int GetPoint() const { return m_nPoint; }

    bool IsEmpty() const { return m_nSize <= 0; }
    int IsStoring() const { return (m_nMode & store) != 0 ? 1 : 0; }
    int IsLoading() const { return (m_nMode & load) != 0 ? 1 : 0; }

    static void SetCheckType(bool bCheck) { _bCheckType = bCheck; }
    static bool GetCheckType() { return _bCheckType; }

    // False while nothing has been read since construction, Reset, Rewind or ResetVirgin.
    bool m_bTouched;
    int m_nPoint;
    int m_nSize;
    Mode m_nMode;
    unsigned char m_data[k_nCapacity];

private:
    // The marker byte that precedes every typed value while checking is on.
    static constexpr unsigned char k_byTypeMarker = 0xFF;

    void WriteCheckType();
    void ReadCheckType();

    // The bytes that a write at the cursor may store: 0 when the cursor is outside the
    // data area.
    int Room() const;
    // The bytes that a read at the cursor may take: 0 when the cursor is outside the valid
    // data.
    int Remaining() const;

    // True when n bytes (n > 0) lie between the cursor and `end`. A negative cursor turns
    // into a large unsigned one, so one compare covers every bound.
    bool Fits(unsigned int n, int end) const {
        return n != 0 && static_cast<int64_t>(static_cast<uint32_t>(m_nPoint)) + n <= end;
    }

    // The hot end of Write: stores all n bytes and returns true when they fit (n > 0);
    // otherwise stores nothing and returns false.
    bool WriteWhole(const void* p, unsigned int n);
    // The hot end of Read: sets the touched flag, takes all n bytes and returns true when
    // they lie in the data (n > 0); otherwise takes nothing and returns false.
    bool ReadWhole(void* p, unsigned int n);

    // The cold ends of Write and Read: a transfer that does not wholly fit is cut, one that
    // moves nothing throws.
    void WritePartial(const void* p, unsigned int n);
    unsigned int ReadPartial(void* p, unsigned int n);
    [[noreturn]] void ThrowTypeMismatch() const;

    template <typename T>
    CZTPacket& WriteValue(T v);
    // Out of line and by value, so that the hot path never takes the address of the value
    // it writes (an address that escapes would pin the value, and the packet's cursor, in
    // memory).
    template <typename T>
    [[gnu::noinline, gnu::cold]] void WriteValueCut(T v);
    template <typename T>
    CZTPacket& ReadValue(T& v);

    static bool _bCheckType;
};

// The protocol version record sent in the handshake.
struct KXC_API ZTVERSIONINFO {
    ZTVERSIONINFO() : byMajor(0), byMinor(0), wBuild(0) {}
    ZTVERSIONINFO(unsigned char major, unsigned char minor, unsigned short build)
        : byMajor(major), byMinor(minor), wBuild(build) {}

    bool operator==(const ZTVERSIONINFO& o) const {
        return byMajor == o.byMajor && byMinor == o.byMinor && wBuild == o.wBuild;
    }
    bool operator!=(const ZTVERSIONINFO& o) const { return !(*this == o); }

    unsigned char byMajor;
    unsigned char byMinor;
    unsigned short wBuild;
};

// An empty polymorphic base for the host's contents records; the library makes none.
class KXC_API CZTContentsInfo {
public:
    CZTContentsInfo();
    CZTContentsInfo(const CZTContentsInfo&);
    CZTContentsInfo& operator=(const CZTContentsInfo&);
    virtual ~CZTContentsInfo();
};

// Text through WriteString / ReadString.
KXC_API CZTPacket& operator<<(CZTPacket& p, const CString& s);
KXC_API CZTPacket& operator>>(CZTPacket& p, CString& s);
// byMajor, byMinor, wBuild as typed values (each with its marker when checking is on).
KXC_API CZTPacket& operator<<(CZTPacket& p, const ZTVERSIONINFO& v);
KXC_API CZTPacket& operator>>(CZTPacket& p, ZTVERSIONINFO& v);

// The typed transfers are inline: they run per value on every message, and the common
// case (the whole value fits) is one compare and one fixed-size copy.

inline int CZTPacket::Room() const {
    return m_nPoint >= 0 && m_nPoint < k_nCapacity ? k_nCapacity - m_nPoint : 0;
}

inline int CZTPacket::Remaining() const {
    const int end = m_nSize < k_nCapacity ? m_nSize : k_nCapacity;
    return m_nPoint >= 0 && m_nPoint < end ? end - m_nPoint : 0;
}

inline void CZTPacket::Write(const void* p, unsigned int n) {
    if (!WriteWhole(p, n)) {
        WritePartial(p, n);
    }
}

inline bool CZTPacket::WriteWhole(const void* p, unsigned int n) {
    if (!Fits(n, k_nCapacity)) {
        return false;
    }
    // Cursor and size are taken before the copy: the byte stores could alias them, which
    // would force reloads on every value.
    const int point = m_nPoint;
    const int size = m_nSize;
    const int count = static_cast<int>(n);
    std::memcpy(m_data + point, p, n);
    m_nPoint = point + count;
    m_nSize = size > point + count ? size : point + count;
    return true;
}

inline unsigned int CZTPacket::Read(void* p, unsigned int n) {
    return ReadWhole(p, n) ? n : ReadPartial(p, n);
}

inline bool CZTPacket::ReadWhole(void* p, unsigned int n) {
    m_bTouched = true;
    if (!Fits(n, m_nSize < k_nCapacity ? m_nSize : k_nCapacity)) {
        return false;
    }
    const int point = m_nPoint;
    std::memcpy(p, m_data + point, n);
    m_nPoint = point + static_cast<int>(n);
    return true;
}

inline void CZTPacket::WriteCheckType() { Write(&k_byTypeMarker, 1); }

inline void CZTPacket::ReadCheckType() {
    unsigned char marker = 0;
    Read(&marker, 1);
    if (marker != k_byTypeMarker) {
        ThrowTypeMismatch();
    }
}

template <typename T>
inline CZTPacket& CZTPacket::WriteValue(T v) {
    if (_bCheckType) {
        // Marker and value as one write when both fit; otherwise one after the other, so
        // that the marker alone, or a cut value, is stored as by two separate writes.
        unsigned char marked[1 + sizeof v];
        marked[0] = k_byTypeMarker;
        std::memcpy(marked + 1, &v, sizeof v);
        if (WriteWhole(marked, sizeof marked)) {
            return *this;
        }
        WriteCheckType();
    }
    if (!WriteWhole(&v, sizeof v)) {
        WriteValueCut(v);
    }
    return *this;
}

template <typename T>
void CZTPacket::WriteValueCut(T v) {
    WritePartial(&v, sizeof v);
}

template <typename T>
inline CZTPacket& CZTPacket::ReadValue(T& v) {
    if (_bCheckType) {
        // Marker and value as one read when both lie in the data; otherwise one after the
        // other, as by two separate reads.
        unsigned char marked[1 + sizeof v];
        if (ReadWhole(marked, sizeof marked)) {
            if (marked[0] != k_byTypeMarker) {
                m_nPoint -= static_cast<int>(sizeof v);  // the cursor stays after the marker
                ThrowTypeMismatch();
            }
            std::memcpy(&v, marked + 1, sizeof v);
            return *this;
        }
        ReadCheckType();
    }
    Read(&v, sizeof v);
    return *this;
}

inline CZTPacket& CZTPacket::operator<<(bool v) {
    return WriteValue(static_cast<unsigned char>(v ? 1 : 0));
}
inline CZTPacket& CZTPacket::operator<<(char v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(unsigned char v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(short v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(unsigned short v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(int v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(unsigned int v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(long v) { return WriteValue(static_cast<int32_t>(v)); }
inline CZTPacket& CZTPacket::operator<<(unsigned long v) {
    return WriteValue(static_cast<uint32_t>(v));
}
inline CZTPacket& CZTPacket::operator<<(float v) { return WriteValue(v); }
inline CZTPacket& CZTPacket::operator<<(double v) { return WriteValue(v); }

// bool goes through a byte: any byte value may arrive, and only 0 and 1 are valid bools.
// One byte is either read whole or not at all (then v is left alone).
inline CZTPacket& CZTPacket::operator>>(bool& v) {
    unsigned char b = 0;
    ReadValue(b);
    v = b != 0;
    return *this;
}
inline CZTPacket& CZTPacket::operator>>(char& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(unsigned char& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(short& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(unsigned short& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(int& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(unsigned int& v) { return ReadValue(v); }
// long and unsigned long are 32 bits on the wire; the temporary starts as the variable's
// low 32 bits so that a cut read leaves the untouched bytes as they were.
inline CZTPacket& CZTPacket::operator>>(long& v) {
    int32_t w = static_cast<int32_t>(v);
    ReadValue(w);
    v = w;
    return *this;
}
inline CZTPacket& CZTPacket::operator>>(unsigned long& v) {
    uint32_t w = static_cast<uint32_t>(v);
    ReadValue(w);
    v = w;
    return *this;
}
inline CZTPacket& CZTPacket::operator>>(float& v) { return ReadValue(v); }
inline CZTPacket& CZTPacket::operator>>(double& v) { return ReadValue(v); }

#endif  // KXC_PACKET_ZT_PACKET_H_
