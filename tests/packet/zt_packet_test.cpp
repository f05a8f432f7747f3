#include "kxc/packet/zt_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const CZTPacket& p) { return Bytes(p.m_data, p.m_data + p.GetSize()); }

// Sets the process-wide type-check switch for one scope.
class ScopedCheckType {
public:
    explicit ScopedCheckType(bool on) : m_bWas(CZTPacket::GetCheckType()) {
        CZTPacket::SetCheckType(on);
    }
    ~ScopedCheckType() { CZTPacket::SetCheckType(m_bWas); }

private:
    bool m_bWas;
};

// Runs `f` and returns the code of the CKXSocketException* it throws, or -1 if none.
int SocketErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CKXSocketException* e) {
        const int code = e->m_errCode;
        e->Delete();
        return code;
    }
    return -1;
}

// Packets are 8 KB: tests keep them on the heap.
std::unique_ptr<CZTPacket> NewPacket() { return std::make_unique<CZTPacket>(CZTPacket::store); }

// One value of each wire type: how it is written, the bytes it gives with type checking
// off and on, and a check that reading those bytes gives the value back.
struct WireCase {
    const char* name;
    std::function<void(CZTPacket&)> write;
    Bytes plain;
    Bytes checked;
    std::function<void(CZTPacket&)> readAndCheck;
};

template <typename T>
WireCase Typed(const char* name, T value, Bytes plain) {
    Bytes checked{0xFF};
    checked.insert(checked.end(), plain.begin(), plain.end());
    return {name, [value](CZTPacket& p) { p << value; }, plain, checked,
            [value](CZTPacket& p) {
                T got{};
                p >> got;
                EXPECT_EQ(got, value);
            }};
}

std::vector<WireCase> WireCases() {
    std::vector<WireCase> cases = {
        Typed("bool", true, {0x01}),
        Typed("char", 'A', {0x41}),
        Typed("unsigned char", static_cast<unsigned char>(0xFE), {0xFE}),
        Typed("short", static_cast<short>(-2), {0xFE, 0xFF}),
        Typed("unsigned short", static_cast<unsigned short>(0x1234), {0x34, 0x12}),
        Typed("int", 0x01020304, {0x04, 0x03, 0x02, 0x01}),
        Typed("unsigned int", 0xFFFFFFFEu, {0xFE, 0xFF, 0xFF, 0xFF}),
        // long is 4 bytes on the wire although the host long is 8.
        Typed("long", -2L, {0xFE, 0xFF, 0xFF, 0xFF}),
        Typed("unsigned long", 0x89ABCDEFul, {0xEF, 0xCD, 0xAB, 0x89}),
        Typed("float", 1.0f, {0x00, 0x00, 0x80, 0x3F}),
        Typed("double", -2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}),
        Typed("CString", CString("hi"), {'h', 'i', 0x00}),
        Typed("empty CString", CString(""), {0x00}),
    };
    // Each field of the version record is a typed value with its own marker.
    cases.push_back({"ZTVERSIONINFO",
                     [](CZTPacket& p) { p << ZTVERSIONINFO(1, 2, 0x0304); },
                     {0x01, 0x02, 0x04, 0x03},
                     {0xFF, 0x01, 0xFF, 0x02, 0xFF, 0x04, 0x03},
                     [](CZTPacket& p) {
                         ZTVERSIONINFO v;
                         p >> v;
                         EXPECT_TRUE(v == ZTVERSIONINFO(1, 2, 0x0304));
                     }});
    // The inner size is a typed int; the inner bytes are raw.
    cases.push_back({"packet in packet",
                     [](CZTPacket& p) {
                         auto inner = NewPacket();
                         inner->Write("abc", 3);
                         p << *inner;
                     },
                     {0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},
                     {0xFF, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'},
                     [](CZTPacket& p) {
                         auto inner = NewPacket();
                         p >> *inner;
                         EXPECT_EQ(BytesOf(*inner), (Bytes{'a', 'b', 'c'}));
                         EXPECT_EQ(inner->GetPoint(), 0);
                     }});
    // Write, Read and Append never carry a marker.
    cases.push_back({"raw Write and Append",
                     [](CZTPacket& p) {
                         p.Write("ab", 2);
                         auto other = NewPacket();
                         other->Write("cd", 2);
                         p.Append(*other);
                     },
                     {'a', 'b', 'c', 'd'},
                     {'a', 'b', 'c', 'd'},
                     [](CZTPacket& p) {
                         char got[4];
                         EXPECT_EQ(p.Read(got, 4), 4u);
                         EXPECT_EQ(std::string(got, 4), "abcd");
                     }});
    return cases;
}

TEST(ZTPacket, GoldenBytesAndRoundTrips) {
    for (bool check : {false, true}) {
        ScopedCheckType scoped(check);
        for (const WireCase& c : WireCases()) {
            SCOPED_TRACE(std::string(c.name) + (check ? " (checked)" : " (plain)"));
            auto p = NewPacket();
            c.write(*p);
            const Bytes& expected = check ? c.checked : c.plain;
            EXPECT_EQ(BytesOf(*p), expected);
            EXPECT_EQ(p->GetPoint(), static_cast<int>(expected.size()));
            p->Rewind();
            c.readAndCheck(*p);
            EXPECT_EQ(p->GetPoint(), static_cast<int>(expected.size())) << "read all, no more";
        }
    }
}

TEST(ZTPacket, ValuesFollowEachOtherUnpadded) {
    for (bool check : {false, true}) {
        ScopedCheckType scoped(check);
        auto p = NewPacket();
        *p << 1ul << static_cast<unsigned char>(2);
        EXPECT_EQ(BytesOf(*p), check ? (Bytes{0xFF, 1, 0, 0, 0, 0xFF, 2}) : (Bytes{1, 0, 0, 0, 2}));
    }
}

TEST(ZTPacket, LongsAreThirtyTwoBitsOnTheWire) {
    auto p = NewPacket();
    *p << 0x100000005L;  // only the low 32 bits travel
    *p << -1L;
    EXPECT_EQ(BytesOf(*p), (Bytes{5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    p->Rewind();
    long l = 0;
    unsigned long ul = 0;
    *p >> l >> ul;
    EXPECT_EQ(l, 5);
    EXPECT_EQ(ul, 0xFFFFFFFFul) << "unsigned long is zero-extended";
    p->SetPoint(4);
    *p >> l;
    EXPECT_EQ(l, -1) << "long is sign-extended";
}

TEST(ZTPacket, AnyNonZeroByteReadsAsTrue) {
    auto p = NewPacket();
    const unsigned char raw[] = {0, 1, 2, 0xFF};
    p->Assign(raw, 4);
    bool b[4];
    *p >> b[0] >> b[1] >> b[2] >> b[3];
    EXPECT_FALSE(b[0]);
    EXPECT_TRUE(b[1] && b[2] && b[3]);
}

TEST(ZTPacket, WriteIsCutAtCapacityThenThrows) {
    auto p = NewPacket();
    const std::vector<unsigned char> big(8000, 0xAB);
    p->Write(big.data(), 8000);
    p->Write(big.data(), 500);  // only 190 bytes fit: cut, no error
    EXPECT_EQ(p->GetSize(), CZTPacket::k_nCapacity);
    EXPECT_EQ(p->GetPoint(), CZTPacket::k_nCapacity);

    EXPECT_EQ(SocketErrorOf([&] { *p << static_cast<char>(1); }),
              CKXSocketException::ERR_WRITE_FULL);
    EXPECT_EQ(p->GetSize(), CZTPacket::k_nCapacity) << "a failed write changes nothing";
    EXPECT_EQ(p->GetPoint(), CZTPacket::k_nCapacity);

    // A typed value at the edge keeps the bytes that fit.
    p->SetPoint(CZTPacket::k_nCapacity - 2);
    *p << 0x01020304;
    EXPECT_EQ(p->m_data[CZTPacket::k_nCapacity - 2], 0x04);
    EXPECT_EQ(p->m_data[CZTPacket::k_nCapacity - 1], 0x03);

    // Zero-length writes and cursors outside the data area store nothing.
    for (int point : {0, -1, CZTPacket::k_nCapacity + 1}) {
        SCOPED_TRACE(point);
        auto q = NewPacket();
        q->SetPoint(point);
        const unsigned int n = point == 0 ? 0u : 1u;
        EXPECT_EQ(SocketErrorOf([&] { q->Write("x", n); }), CKXSocketException::ERR_WRITE_FULL);
        EXPECT_EQ(q->GetSize(), 0);
    }
}

TEST(ZTPacket, WritingBehindTheEndOverwritesInPlace) {
    // Patching bytes already written must not grow the size: the bytes the size would
    // then take in were never written.
    auto p = NewPacket();
    p->Write("abcdefghij", 10);
    p->SetPoint(0);
    p->Write("XY", 2);
    EXPECT_EQ(BytesOf(*p), (Bytes{'X', 'Y', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
    p->SetPoint(8);
    p->Write("1234", 4);  // runs past the end: the size follows
    EXPECT_EQ(p->GetSize(), 12);
    EXPECT_EQ(p->GetPoint(), 12);
}

TEST(ZTPacket, ReadTakesWhatRemainsThenThrows) {
    auto p = NewPacket();
    *p << static_cast<short>(0x0102);
    p->Rewind();
    int v = 0x7F7F7F7F;
    *p >> v;  // 2 bytes remain: the low two bytes are filled, the rest kept
    EXPECT_EQ(v, 0x7F7F0102);
    EXPECT_EQ(p->GetPoint(), 2);
    EXPECT_TRUE(p->m_bTouched);

    EXPECT_EQ(SocketErrorOf([&] { *p >> v; }), CKXSocketException::ERR_READ_EMPTY);
    EXPECT_EQ(v, 0x7F7F0102);
    EXPECT_EQ(p->GetPoint(), 2);

    // A zero-length read, a cursor past the size and a size beyond the capacity.
    p->Rewind();
    char c;
    EXPECT_EQ(SocketErrorOf([&] { p->Read(&c, 0); }), CKXSocketException::ERR_READ_EMPTY);
    p->SetPoint(5);
    EXPECT_EQ(SocketErrorOf([&] { p->Read(&c, 1); }), CKXSocketException::ERR_READ_EMPTY);
    p->SetPoint(-1);
    EXPECT_EQ(SocketErrorOf([&] { p->Read(&c, 1); }), CKXSocketException::ERR_READ_EMPTY);
    p->SetSize(100000);
    p->SetPoint(CZTPacket::k_nCapacity - 1);
    char two[2] = {'a', 'b'};
    EXPECT_EQ(p->Read(two, 2), 1u) << "reads stop at the end of the data area";
    EXPECT_EQ(two[1], 'b');
}

TEST(ZTPacket, MarkerMismatchNamesTheOffset) {
    auto p = NewPacket();
    {
        ScopedCheckType checked(true);
        *p << 7;
    }
    *p << 8;  // written without a marker: its first byte (offset 5) is 0x08
    ScopedCheckType checked(true);
    p->Rewind();
    int v = 0;
    *p >> v;
    EXPECT_EQ(v, 7);
    try {
        *p >> v;
        FAIL() << "nothing thrown";
    } catch (CKXException* e) {
        // "패킷에서 5번째 바이트의 타입이 틀렸음" in code page 949.
        EXPECT_STREQ(e->m_szMessage,
                     "\xc6\xd0\xc5\xb6\xbf\xa1\xbc\xad 5\xb9\xf8\xc2\xb0 "
                     "\xb9\xd9\xc0\xcc\xc6\xae\xc0\xc7 \xc5\xb8\xc0\xd4\xc0\xcc "
                     "\xc6\xb2\xb7\xc8\xc0\xbd");
        e->Delete();
    }
    EXPECT_EQ(p->GetPoint(), 6) << "the cursor stays after the marker";
}

TEST(ZTPacket, CheckedValueAtTheEdgeIsMarkerThenValue) {
    // With checking on, a marker and its value that do not both fit behave as two
    // transfers: the marker is stored or taken on its own, then the value is cut or fails.
    ScopedCheckType checked(true);
    constexpr int kCap = CZTPacket::k_nCapacity;
    struct WriteCase {
        int point;
        int pointAfter;
        int error;  // -1: no throw
    };
    for (const WriteCase& c : {WriteCase{kCap - 5, kCap, -1}, WriteCase{kCap - 3, kCap, -1},
                               WriteCase{kCap - 1, kCap, CKXSocketException::ERR_WRITE_FULL},
                               WriteCase{kCap, kCap, CKXSocketException::ERR_WRITE_FULL}}) {
        SCOPED_TRACE(c.point);
        auto p = NewPacket();
        p->SetPoint(c.point);
        EXPECT_EQ(SocketErrorOf([&] { *p << 0x01020304; }), c.error);
        EXPECT_EQ(p->GetPoint(), c.pointAfter);
        if (c.point < kCap) {
            EXPECT_EQ(p->m_data[c.point], 0xFF);
            EXPECT_EQ(p->GetSize(), kCap);
        }
        if (c.point + 2 < kCap) {
            EXPECT_EQ(p->m_data[c.point + 1], 0x04);
            EXPECT_EQ(p->m_data[c.point + 2], 0x03);
        }
    }

    auto p = NewPacket();
    const unsigned char raw[] = {0xFF, 0x04, 0x03};
    p->Assign(raw, 3);
    int v = 0x7F7F7F7F;
    *p >> v;  // marker, then the two bytes that remain
    EXPECT_EQ(v, 0x7F7F0304);
    EXPECT_EQ(p->GetPoint(), 3);
    p->Assign(raw, 1);
    EXPECT_EQ(SocketErrorOf([&] { *p >> v; }), CKXSocketException::ERR_READ_EMPTY);
    EXPECT_EQ(p->GetPoint(), 1) << "the marker was taken";
}

TEST(ZTPacket, PacketInPacketSizesFromThePeerAreBounded) {
    struct Case {
        const char* name;
        int sizeField;     // the inner size as received
        int bytesAfter;    // raw bytes that follow it
        int expectedCode;  // -1: no error
        int expectedInnerSize;
    };
    const Case cases[] = {
        {"exact", 3, 3, -1, 3},
        {"oversize takes what remains", 1000, 3, -1, 3},
        {"huge", 0x7FFFFFFF, 3, -1, 3},
        {"zero", 0, 3, CKXSocketException::ERR_READ_EMPTY, 0},
        {"negative reads nothing", -1, 3, CKXSocketException::ERR_READ_EMPTY, 0},
        {"most negative", static_cast<int>(0x80000000u), 3, CKXSocketException::ERR_READ_EMPTY, 0},
        {"nothing after the size", 3, 0, CKXSocketException::ERR_READ_EMPTY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outer = NewPacket();
        *outer << c.sizeField;
        if (c.bytesAfter > 0) {
            outer->Write("xyz", static_cast<unsigned int>(c.bytesAfter));
        }
        outer->Rewind();
        auto inner = NewPacket();
        inner->Write("stale", 5);
        EXPECT_EQ(SocketErrorOf([&] { *outer >> *inner; }), c.expectedCode);
        EXPECT_EQ(inner->GetSize(), c.expectedInnerSize);
        EXPECT_EQ(inner->GetPoint(), 0);
        EXPECT_LE(outer->GetPoint(), outer->GetSize());
    }
}

TEST(ZTPacket, PacketInPacketWriteEdges) {
    auto inner = NewPacket();
    auto outer = NewPacket();
    // An empty inner packet writes its size, then fails at the empty copy.
    EXPECT_EQ(SocketErrorOf([&] { *outer << *inner; }), CKXSocketException::ERR_WRITE_FULL);
    EXPECT_EQ(BytesOf(*outer), (Bytes{0, 0, 0, 0}));

    // A full inner packet does not fit behind its size: the copy is cut, and the reader
    // takes only the bytes that arrived.
    const std::vector<unsigned char> big(CZTPacket::k_nCapacity, 0x5A);
    inner->Write(big.data(), CZTPacket::k_nCapacity);
    outer->Reset();
    *outer << *inner;
    EXPECT_EQ(outer->GetSize(), CZTPacket::k_nCapacity);
    outer->Rewind();
    auto back = NewPacket();
    *outer >> *back;
    EXPECT_EQ(back->GetSize(), CZTPacket::k_nCapacity - 4);
}

TEST(ZTPacket, StringsStayInsideTheValidData) {
    auto p = NewPacket();
    // "abcdef" and its zero lie in the data area, but only "abc" is valid.
    p->Write("abcdef", 7);
    p->SetSize(3);
    p->Rewind();
    CString s = "old";
    *p >> s;
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(p->GetPoint(), 3);
    EXPECT_EQ(SocketErrorOf([&] { *p >> s; }), CKXSocketException::ERR_READ_EMPTY);
    EXPECT_STREQ(s, "abc") << "a failed read leaves the string alone";

    // A text filling the whole data area without a zero byte is taken whole.
    const std::vector<unsigned char> full(CZTPacket::k_nCapacity, 'q');
    p->Assign(full.data(), CZTPacket::k_nCapacity);
    *p >> s;
    EXPECT_EQ(s.GetLength(), CZTPacket::k_nCapacity);
    EXPECT_EQ(p->GetPoint(), CZTPacket::k_nCapacity);

    // A text longer than the room left is cut and loses its zero byte.
    p->Reset();
    p->SetPoint(CZTPacket::k_nCapacity - 2);
    p->WriteString("xyz");
    EXPECT_EQ(p->m_data[CZTPacket::k_nCapacity - 1], 'y');
}

// A message of every kind of value, ending in a one-byte value so that any cut shows up
// as a failed read rather than a short last value.
void WriteMessage(CZTPacket& p) {
    auto inner = NewPacket();
    inner->Write("in", 2);
    p << 100001ul << ZTVERSIONINFO(1, 2, 3) << CString("name") << -7 << 2.5 << *inner << true
      << static_cast<unsigned char>(9);
}

void ReadMessage(CZTPacket& p) {
    unsigned long kind = 0;
    ZTVERSIONINFO version;
    CString name;
    int i = 0;
    double d = 0;
    auto inner = NewPacket();
    bool b = false;
    unsigned char last = 0;
    p >> kind >> version >> name >> i >> d >> *inner >> b >> last;
    EXPECT_EQ(kind, 100001ul);
    EXPECT_TRUE(version == ZTVERSIONINFO(1, 2, 3));
    EXPECT_STREQ(name, "name");
    EXPECT_EQ(i, -7);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(BytesOf(*inner), (Bytes{'i', 'n'}));
    EXPECT_TRUE(b);
    EXPECT_EQ(last, 9);
}

TEST(ZTPacket, EveryTruncatedPrefixIsRejected) {
    for (bool check : {false, true}) {
        ScopedCheckType scoped(check);
        SCOPED_TRACE(check ? "checked" : "plain");
        auto whole = NewPacket();
        WriteMessage(*whole);
        const Bytes bytes = BytesOf(*whole);
        auto p = NewPacket();
        p->Assign(bytes.data(), static_cast<int>(bytes.size()));
        ReadMessage(*p);
        EXPECT_EQ(p->GetPoint(), p->GetSize());

        for (size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(length);
            p->Assign(bytes.data(), static_cast<int>(length));
            EXPECT_EQ(SocketErrorOf([&] { ReadMessage(*p); }), CKXSocketException::ERR_READ_EMPTY);
            EXPECT_LE(p->GetPoint(), static_cast<int>(length));
        }
    }
}

TEST(ZTPacket, AppendAssignCopyAndState) {
    auto p = NewPacket();
    auto empty = NewPacket();
    p->Append(*empty);  // size 0: nothing, no error
    EXPECT_EQ(p->GetSize(), 0);

    // Append takes the other packet's bytes up to its cursor.
    auto other = NewPacket();
    other->Write("abcd", 4);
    other->SetPoint(2);
    p->Append(*other);
    EXPECT_EQ(BytesOf(*p), (Bytes{'a', 'b'}));

    // Assign keeps flag and mode and clamps the length to the data area.
    const std::vector<unsigned char> big(CZTPacket::k_nCapacity + 10, 1);
    p->m_bTouched = true;
    p->Assign(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(p->GetSize(), CZTPacket::k_nCapacity);
    EXPECT_EQ(p->GetPoint(), 0);
    EXPECT_TRUE(p->m_bTouched);
    EXPECT_EQ(p->IsStoring(), 1);
    p->Assign(big.data(), -5);
    EXPECT_TRUE(p->IsEmpty());
    p->Assign(nullptr, 0);  // an empty message may come without a buffer
    EXPECT_TRUE(p->IsEmpty());

    // CopyTo carries everything, cursor included.
    other->m_bTouched = true;
    auto copy = std::make_unique<CZTPacket>(CZTPacket::load);
    other->CopyTo(*copy);
    EXPECT_EQ(BytesOf(*copy), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(copy->GetPoint(), 2);
    EXPECT_TRUE(copy->m_bTouched);
    EXPECT_EQ(copy->IsStoring(), 1);
    EXPECT_EQ(copy->IsLoading(), 0);

    // Reset, Rewind and ResetVirgin.
    copy->ResetVirgin();
    EXPECT_FALSE(copy->m_bTouched);
    EXPECT_EQ(copy->GetPoint(), 2);
    copy->m_bTouched = true;
    copy->Rewind();
    EXPECT_FALSE(copy->m_bTouched);
    EXPECT_EQ(copy->GetPoint(), 0);
    EXPECT_EQ(copy->GetSize(), 4);
    copy->Reset();
    EXPECT_TRUE(copy->IsEmpty());
    EXPECT_EQ(copy->IsStoring(), 1) << "Reset keeps the mode";

    auto plain = std::make_unique<CZTPacket>();
    EXPECT_EQ(plain->IsStoring(), 0);
    EXPECT_EQ(plain->IsLoading(), 0);
    EXPECT_FALSE(plain->m_bTouched);
}

TEST(ZTVersionInfo, Equality) {
    const ZTVERSIONINFO v(1, 2, 3);
    EXPECT_TRUE(v == ZTVERSIONINFO(1, 2, 3));
    EXPECT_FALSE(v != ZTVERSIONINFO(1, 2, 3));
    for (const ZTVERSIONINFO& other :
         {ZTVERSIONINFO(9, 2, 3), ZTVERSIONINFO(1, 9, 3), ZTVERSIONINFO(1, 2, 9)}) {
        EXPECT_TRUE(v != other);
    }
    EXPECT_TRUE(ZTVERSIONINFO() == ZTVERSIONINFO(0, 0, 0));
}

}  // namespace
