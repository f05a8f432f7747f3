// Typed reads of a received packet, in an order the input chooses.
//
// Input: byte 0 bit 0 turns type checking (marker bytes) on; byte 1 is the length k of the
// script that follows; the k script bytes choose the operations; every byte after them is
// the received message. Each operation that throws releases its exception and the script
// goes on, as a receiver that skips a bad message would.
//
// Besides the sanitizers' checks, every step verifies that the packet's own fields that no
// transfer may touch (its mode) are intact, and that a nested packet read never claims more
// bytes than its data area holds.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/cstring.h"
#include "kxc/platform/exception.h"
#include "fuzz/fuzz_check.h"

namespace {

class CScript {
public:
    CScript(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool More() const { return m_i < m_n; }
    uint8_t Byte() { return m_i < m_n ? m_p[m_i++] : 0; }
    int Int16() {
        int lo = Byte();
        return static_cast<int16_t>(lo | Byte() << 8);
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_i = 0;
};

template <typename T>
void ReadTyped(CZTPacket& packet) {
    T value{};
    packet >> value;
}

template <typename T>
void WriteTyped(CZTPacket& packet, CScript& script) {
    T value = static_cast<T>(script.Int16());
    packet << value;
}

// Reads the typed values of a nested packet, as a handler of a forwarded message would.
void ReadInner(CZTPacket& inner, CScript& script) {
    FUZZ_CHECK(inner.GetSize() >= 0 && inner.GetSize() <= CZTPacket::k_nCapacity);
    FUZZ_CHECK(inner.GetPoint() == 0);
    for (int i = 0; i < 4 && script.More(); ++i) {
        try {
            switch (script.Byte() % 4) {
                case 0: ReadTyped<int>(inner); break;
                case 1: ReadTyped<double>(inner); break;
                case 2: { CString s; inner >> s; break; }
                default: { ZTVERSIONINFO v; inner >> v; break; }
            }
        } catch (CException* e) {
            e->Delete();
        }
    }
}

void Step(CZTPacket& packet, CScript& script) {
    switch (script.Byte() % 24) {
        case 0: ReadTyped<bool>(packet); break;
        case 1: ReadTyped<char>(packet); break;
        case 2: ReadTyped<unsigned char>(packet); break;
        case 3: ReadTyped<short>(packet); break;
        case 4: ReadTyped<unsigned short>(packet); break;
        case 5: ReadTyped<int>(packet); break;
        case 6: ReadTyped<unsigned int>(packet); break;
        case 7: ReadTyped<long>(packet); break;
        case 8: ReadTyped<unsigned long>(packet); break;
        case 9: ReadTyped<float>(packet); break;
        case 10: ReadTyped<double>(packet); break;
        case 11: { CString s; packet.ReadString(s); break; }
        case 12: { CString s; packet >> s; break; }
        case 13: { ZTVERSIONINFO v; packet >> v; break; }
        case 14: {
            auto inner = std::make_unique<CZTPacket>(CZTPacket::load);
            packet >> *inner;
            ReadInner(*inner, script);
            break;
        }
        case 15: {
            unsigned char buffer[300];
            unsigned int n = script.Byte() + 1u;
            FUZZ_CHECK(packet.Read(buffer, n) <= n);
            break;
        }
        // The cursor and size are plain fields that a careless caller may set to anything;
        // the transfers must still stay inside the data area.
        case 16: packet.SetPoint(script.Int16() * 4); break;
        case 17: packet.SetSize(script.Int16() * 4); break;
        case 18: packet.Rewind(); break;
        case 19: WriteTyped<int>(packet, script); break;
        case 20: WriteTyped<double>(packet, script); break;
        case 21: {
            char text[] = "reply text";
            text[script.Byte() % sizeof text] = '\0';
            packet.WriteString(text);
            break;
        }
        case 22: {
            auto inner = std::make_unique<CZTPacket>(CZTPacket::store);
            inner->Write("abcdefgh", 1 + script.Byte() % 8);
            if (script.Byte() & 1) {
                packet << *inner;
            } else {
                packet.Append(*inner);
            }
            break;
        }
        default: {
            auto copy = std::make_unique<CZTPacket>();
            packet.CopyTo(*copy);
            FUZZ_CHECK(copy->GetSize() == packet.GetSize() && copy->GetPoint() == packet.GetPoint());
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    CZTPacket::SetCheckType((data[0] & 1) != 0);
    size_t k = data[1];
    data += 2;
    size -= 2;
    if (k > size) {
        k = size;
    }
    CScript script(data, k);
    // On the heap, so that a transfer past the data area (the last member) is caught.
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    packet->Assign(data + k, static_cast<int>(size - k));
    while (script.More()) {
        try {
            Step(*packet, script);
        } catch (CException* e) {
            e->Delete();
        }
        FUZZ_CHECK(packet->m_nMode == CZTPacket::load);
    }
    CZTPacket::SetCheckType(false);
    return 0;
}
