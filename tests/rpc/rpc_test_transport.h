#ifndef KXC_TESTS_RPC_RPC_TEST_TRANSPORT_H_
#define KXC_TESTS_RPC_RPC_TEST_TRANSPORT_H_

// LoopbackTransport: a stand-in for the client connection in RPC tests. It derives from
// both call interfaces, records every request, cancel, handler call and reply, and can
// answer a MutualInitialize request the way the server does (from any thread).
// Also: Le32 and Golden, to spell expected method packets byte for byte.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "kxc/rpc/kx_rpc_client_to_server.h"
#include "kxc/rpc/kx_rpc_server_to_client.h"

using Bytes = std::vector<unsigned char>;

// The four little-endian bytes of v.
inline Bytes Le32(unsigned long v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// The bytes of a packet whose typed values are `values`, in order: each preceded by the
// 0xFF marker when type checking is on.
inline Bytes Golden(bool bCheck, std::initializer_list<Bytes> values) {
    Bytes out;
    for (const Bytes& v : values) {
        if (bCheck) {
            out.push_back(0xFF);
        }
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

inline Bytes PacketBytes(const CZTPacket& packet) {
    return Bytes(packet.m_data, packet.m_data + packet.GetSize());
}

struct SentPacket {
    unsigned long dwFirst = 0;
    unsigned long dwSecond = 0;
    unsigned long dwFlags = 0;
    bool bAsync = false;
    Bytes bytes;
};

struct CancelCall {
    DWORD dwFirst = 0;
    DWORD dwSecond = 0;
    DWORD dwMethodId = 0;
    int nCount = 0;
};

class LoopbackTransport : public CKXRpcClientToServer, public CKXRpcServerToClient {
public:
    using CKXRpcClientToServer::ProcessClientReceive;
    using CKXRpcServerToClient::ProcessServerReceive;

    bool Request(unsigned long first, unsigned long second, CZTPacket& packet, unsigned long flags,
                 bool async) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        SentPacket sent{first, second, flags, async, PacketBytes(packet)};
        m_requests.push_back(sent);
        m_pending.push_back(sent);
        m_cv.notify_all();
        return m_bRequestOk;
    }
    int CancelRequest(CRpcCancelRequestSet& set, int count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastCancel = {set.m_dwFirst, set.m_dwSecond, set.m_dwMethodId, count};
        return m_nCancelResult;
    }
    long DummyFunc(unsigned long first, unsigned long second, int argument, int& result) override {
        m_handlerCalls.push_back({first, second, static_cast<unsigned long>(argument), false,
                                  Le32(static_cast<unsigned long>(result))});
        result = m_nDummyResult;
        return -99;  // not used by the caller
    }
    long SetLatency(unsigned long first, unsigned long second, unsigned long latency) override {
        m_handlerCalls.push_back({first, second, latency, true, {}});
        return -99;
    }
    bool Reply(unsigned long first, unsigned long second, CZTPacket& packet) override {
        m_replies.push_back({first, second, 0, false, PacketBytes(packet)});
        return m_bReplyOk;
    }

    // Waits up to 10 seconds for a request not yet taken, and takes it.
    bool WaitForRequest(SentPacket& out) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_pending.empty(); })) {
            return false;
        }
        out = m_pending.front();
        m_pending.pop_front();
        return true;
    }

    // Answers a MutualInitialize request as the server does: the reply's bytes (reply id,
    // the request's serial, result) spelled out, handed in through ProcessClientReceive
    // with the two ends exchanged.
    void AnswerMutualInitialize(const SentPacket& request, unsigned long dwReplyId,
                                unsigned long dwResult) {
        CZTPacket in(CZTPacket::load);
        in.Assign(request.bytes.data(), static_cast<int>(request.bytes.size()));
        unsigned long dwMethod = 0, dwSerial = 0;
        in >> dwMethod >> dwSerial;
        const Bytes bytes = Golden(CZTPacket::GetCheckType(),
                                   {Le32(dwReplyId), Le32(dwSerial), Le32(dwResult)});
        CZTPacket reply(CZTPacket::load);
        reply.Assign(bytes.data(), static_cast<int>(bytes.size()));
        ProcessClientReceive(request.dwSecond, request.dwFirst, reply);
    }

    void SetRequestResult(bool bOk) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRequestOk = bOk;
    }
    void SetCancelResult(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nCancelResult = n;
    }
    SentPacket LastRequest() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.empty() ? SentPacket() : m_requests.back();
    }
    int RequestCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_requests.size());
    }
    CancelCall LastCancel() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastCancel;
    }

    // Server-to-client side, used on one thread only.
    int m_nDummyResult = 0;
    bool m_bReplyOk = true;
    // DummyFunc: dwFlags holds the argument, bytes the result it was given; SetLatency:
    // dwFlags holds the latency, bAsync is true.
    std::vector<SentPacket> m_handlerCalls;
    std::vector<SentPacket> m_replies;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRequestOk = true;
    int m_nCancelResult = 0;
    std::vector<SentPacket> m_requests;
    std::deque<SentPacket> m_pending;
    CancelCall m_lastCancel;
};

#endif  // KXC_TESTS_RPC_RPC_TEST_TRANSPORT_H_
