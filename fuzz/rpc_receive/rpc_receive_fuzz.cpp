// The call layer's receiving entry points over any message: ProcessServerReceive (calls
// from the server, their handlers and the DummyFunc reply), ProcessClientReceive (replies)
// and the MutualInitialize reply's decoding on the calling thread.
//
// Input: byte 0: bit 0 type checking on, bit 1 the commit-exception switch on, bit 2
// Reply fails, bits 3-4 the mode:
//   0  ProcessServerReceive of the message
//   1  ProcessClientReceive of the message, nobody waiting
//   2  MutualInitialize, answered with method 100002, its serial, then the message
//   3  the same with method 0 (the any-reply id)
// The rest is the message.
//
// Checked beyond the sanitizers, against a plain reading of the bytes (each value behind
// its 0xFF marker when checking is on; a value cut short takes the bytes that are left as
// its low bytes; nothing left, or another marker, throws): which handler runs with which
// values, the reply's bytes and ends, what is thrown, and what MutualInitialize returns.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "kxc/frame/kx_exception.h"
#include "kxc/frame/kx_socket_exception.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/rpc/internal/reply_hand_over.h"
#include "kxc/rpc/kx_rpc_client_to_server.h"
#include "kxc/rpc/kx_rpc_server_to_client.h"
#include "kxc/rpc/rpc_exception.h"
#include "kxc/rpc/rpc_method_ids.h"
#include "kxc/rpc/rpc_state.h"

namespace {

constexpr DWORD kBoundMs = 10000;
constexpr unsigned long kFirst = 7;
constexpr unsigned long kSecond = 9;
constexpr DWORD kResultMask = 0x5A5A5A5Au;

// What a read does: ok, nothing left (CKXSocketException ERR_READ_EMPTY), wrong marker
// (CKXException).
enum EThrown { kNone, kEmpty, kMarker, kRpc };

// The plain reading of a message.
struct CReader {
    const uint8_t* p;
    size_t n;
    bool bMarkers;
    size_t at = 0;

    EThrown U32(DWORD& v) {
        if (bMarkers) {
            if (at >= n) {
                return kEmpty;
            }
            if (p[at++] != 0xFF) {
                return kMarker;
            }
        }
        if (at >= n) {
            return kEmpty;
        }
        const size_t k = n - at < 4 ? n - at : 4;
        memcpy(&v, p + at, k);  // little-endian: the low bytes
        at += k;
        return kNone;
    }
};

void PutU32(std::vector<uint8_t>& out, DWORD v, bool bMarkers) {
    if (bMarkers) {
        out.push_back(0xFF);
    }
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

EThrown Classify(CException* e) {
    EThrown thrown = kNone;
    if (auto* socket = dynamic_cast<CKXSocketException*>(e)) {
        FUZZ_CHECK(socket->m_errCode == CKXSocketException::ERR_READ_EMPTY);
        thrown = kEmpty;
    } else if (dynamic_cast<CKXException*>(e) != nullptr) {
        thrown = kMarker;
    } else if (auto* rpc = dynamic_cast<CRpcException*>(e)) {
        FUZZ_CHECK(rpc->m_lError == -3);
        thrown = kRpc;
    } else {
        FUZZ_CHECK(!"an exception of another kind");
    }
    e->Delete();
    return thrown;
}

// Both halves of the call layer over a transport that records instead of sending.
class CTransport : public CKXRpcClientToServer, public CKXRpcServerToClient {
public:
    using CKXRpcClientToServer::ProcessClientReceive;
    using CKXRpcServerToClient::ProcessServerReceive;

    bool m_bReplyFails = false;
    int m_nDummy = 0;
    int m_nArgument = 0;
    int m_nLatency = 0;
    DWORD m_dwLatency = 0;
    int m_nReplies = 0;
    unsigned long m_replyEnds[2] = {};
    std::vector<uint8_t> m_reply;
    std::atomic<DWORD> m_dwRequestSerial{0};

    long DummyFunc(unsigned long first, unsigned long second, int argument, int& result) override {
        FUZZ_CHECK(first == kFirst && second == kSecond && result == 0);
        ++m_nDummy;
        m_nArgument = argument;
        result = static_cast<int>(static_cast<DWORD>(argument) ^ kResultMask);
        return 0;
    }
    long SetLatency(unsigned long first, unsigned long second, unsigned long latency) override {
        FUZZ_CHECK(first == kFirst && second == kSecond);
        ++m_nLatency;
        m_dwLatency = static_cast<DWORD>(latency);
        return 0;
    }
    bool Reply(unsigned long first, unsigned long second, CZTPacket& packet) override {
        ++m_nReplies;
        m_replyEnds[0] = first;
        m_replyEnds[1] = second;
        m_reply.assign(packet.m_data, packet.m_data + packet.GetSize());
        return !m_bReplyFails;
    }
    // Records the request's serial (method id, then serial) and sends nothing.
    bool Request(unsigned long, unsigned long, CZTPacket& packet, unsigned long, bool) override {
        CReader reader{packet.m_data, static_cast<size_t>(packet.GetSize()),
                       CZTPacket::GetCheckType()};
        DWORD method = 0;
        DWORD serial = 0;
        FUZZ_CHECK(reader.U32(method) == kNone && method == k_dwRpcMutualInitialize);
        FUZZ_CHECK(reader.U32(serial) == kNone);
        m_dwRequestSerial = serial;
        return true;
    }
    int CancelRequest(CRpcCancelRequestSet&, int) override { return 0; }
};

void ServerReceive(const uint8_t* message, size_t n, bool bMarkers, bool bCommit,
                   bool bReplyFails) {
    CTransport transport;
    transport.m_bReplyFails = bReplyFails;
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    packet->Assign(message, static_cast<int>(n));
    bool bResult = false;
    EThrown thrown = kNone;
    try {
        bResult = transport.ProcessServerReceive(kFirst, kSecond, *packet);
    } catch (CException* e) {
        thrown = Classify(e);
    }

    CReader reader{message, n, bMarkers};
    DWORD method = 0;
    DWORD serial = 0;
    DWORD value = 0;
    EThrown expected = reader.U32(method);
    const bool bDummy = expected == kNone && method == k_dwRpcDummyFunc;
    const bool bLatency = expected == kNone && method == k_dwRpcSetLatency;
    if (bDummy || bLatency) {
        expected = reader.U32(serial);
        if (expected == kNone) {
            expected = reader.U32(value);
        }
    }
    const bool bHandled = expected == kNone && (bDummy || bLatency);
    if (bHandled && bDummy && bReplyFails && bCommit) {
        expected = kRpc;
    }
    FUZZ_CHECK(thrown == expected);
    FUZZ_CHECK(thrown != kNone || bResult == bHandled);
    FUZZ_CHECK(transport.m_nDummy == (bHandled && bDummy ? 1 : 0));
    FUZZ_CHECK(transport.m_nLatency == (bHandled && bLatency ? 1 : 0));
    FUZZ_CHECK(transport.m_nReplies == transport.m_nDummy);
    if (transport.m_nDummy == 1) {
        FUZZ_CHECK(transport.m_nArgument == static_cast<int>(value));
        FUZZ_CHECK(transport.m_replyEnds[0] == kSecond && transport.m_replyEnds[1] == kFirst);
        std::vector<uint8_t> reply;
        PutU32(reply, k_dwRpcDummyFuncReply, bMarkers);
        PutU32(reply, serial, bMarkers);
        PutU32(reply, value ^ kResultMask, bMarkers);
        FUZZ_CHECK(transport.m_reply == reply);
    }
    if (transport.m_nLatency == 1) {
        FUZZ_CHECK(transport.m_dwLatency == value);
    }
}

void ClientReceive(const uint8_t* message, size_t n, bool bMarkers) {
    CTransport transport;
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    packet->Assign(message, static_cast<int>(n));
    bool bResult = false;
    EThrown thrown = kNone;
    try {
        bResult = transport.ProcessClientReceive(kFirst, kSecond, *packet);
    } catch (CException* e) {
        thrown = Classify(e);
    }
    CReader reader{message, n, bMarkers};
    DWORD method = 0;
    FUZZ_CHECK(thrown == reader.U32(method));
    FUZZ_CHECK(thrown != kNone ||
               bResult == (method == k_dwRpcMutualInitializeReply || method == k_dwRpcAnyReply));
}

// The caller (this thread) waits in MutualInitialize; a receiving thread hands it the
// reply: method, the request's serial, then the message, where the result is read from.
void MutualInitializeReply(const uint8_t* message, size_t n, bool bMarkers, DWORD method) {
    CTransport transport;
    RpcSetLastError(0);
    std::thread receiver([&] {
        FUZZ_CHECK(RpcWaitForWaitingCalls(1, kBoundMs));
        std::vector<uint8_t> bytes;
        PutU32(bytes, method, bMarkers);
        PutU32(bytes, transport.m_dwRequestSerial.load(), bMarkers);
        bytes.insert(bytes.end(), message, message + n);
        auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
        packet->Assign(bytes.data(), static_cast<int>(bytes.size()));
        FUZZ_CHECK(transport.ProcessClientReceive(kFirst, kSecond, *packet));
    });
    const DWORD kUntouched = 0xC3C3C3C3u;
    unsigned long result = kUntouched;
    long code = 1;
    EThrown thrown = kNone;
    try {
        code = transport.MutualInitialize(kFirst, kSecond, ZTVERSIONINFO{}, 0, result, false);
    } catch (CException* e) {
        thrown = Classify(e);
    }
    receiver.join();

    CReader reader{message, n, bMarkers};
    DWORD expected = kUntouched;
    FUZZ_CHECK(thrown == reader.U32(expected));
    if (thrown == kNone) {
        FUZZ_CHECK(code == 0 && static_cast<DWORD>(result) == expected);
        FUZZ_CHECK(RpcGetLastCalledSerial() == transport.m_dwRequestSerial.load());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    RpcThreadInit();
    RpcReplyTimeOut = kBoundMs;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > static_cast<size_t>(CZTPacket::k_nCapacity) - 10) {
        return 0;
    }
    const bool bMarkers = (data[0] & 1) != 0;
    const bool bCommit = (data[0] & 2) != 0;
    CZTPacket::SetCheckType(bMarkers);
    RpcSetEnableCommitException(bCommit);
    const uint8_t* message = data + 1;
    const size_t n = size - 1;
    switch ((data[0] >> 3) & 3) {
        case 0:
            ServerReceive(message, n, bMarkers, bCommit, (data[0] & 4) != 0);
            break;
        case 1:
            ClientReceive(message, n, bMarkers);
            break;
        case 2:
            MutualInitializeReply(message, n, bMarkers, k_dwRpcMutualInitializeReply);
            break;
        default:
            MutualInitializeReply(message, n, bMarkers, k_dwRpcAnyReply);
            break;
    }
    RpcSetEnableCommitException(false);
    CZTPacket::SetCheckType(false);
    return 0;
}
