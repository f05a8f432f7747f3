/*
 * Implements the client's calls to the server. Each call takes a serial from RpcGetRequestSerial,
 * writes it into the request packet and sends the packet through Request. MutualInitialize then
 * waits in RpcWaitForReply on that serial and pops its reply from the reply queue. The receiving
 * thread feeds replies into that queue through ProcessClientReceive and RpcReplyQueuePush.
 */
#include "kxc/rpc/kx_rpc_client_to_server.h"

#include "kxc/rpc/internal/rpc_fail.h"
#include "kxc/rpc/rpc_method_ids.h"
#include "kxc/rpc/rpc_state.h"

namespace {

// Send flags of Request: the channel a method travels on.
constexpr unsigned long k_dwStreamFlags = 1;
constexpr unsigned long k_dwDatagramFlags = 2;

}  // namespace

CKXRpcClientToServer::CKXRpcClientToServer() = default;
CKXRpcClientToServer::CKXRpcClientToServer(const CKXRpcClientToServer&) = default;
CKXRpcClientToServer& CKXRpcClientToServer::operator=(const CKXRpcClientToServer&) = default;
CKXRpcClientToServer::~CKXRpcClientToServer() = default;

long CKXRpcClientToServer::MutualInitialize(unsigned long first, unsigned long second,
                                            ZTVERSIONINFO version, unsigned long value,
                                            unsigned long& result, bool async) {
    const unsigned long dwSerial = RpcGetRequestSerial();
    CZTPacket request(CZTPacket::store);
    // The cast selects the unsigned long insertion, which matches the unsigned long read of the
    // method id in ProcessClientReceive and RpcCancelOk.
    request << static_cast<unsigned long>(k_dwRpcMutualInitialize) << dwSerial << version << value;
    if (!Request(first, second, request, k_dwStreamFlags, async)) {
        return RpcFail(-3);
    }
    // The time-out is loaded once here, so a later change of RpcReplyTimeOut does not affect a
    // wait that has already begun.
    if (!RpcWaitForReply(dwSerial, RpcReplyTimeOut.load())) {
        return RpcFail(RpcGetLastError());
    }
    // A wait that returned true may still have been woken without a reply, so nothing is popped
    // and -2 is reported.
    if (RpcReplyCancelled()) {
        return RpcFail(-2);
    }
    CZTPacket reply(CZTPacket::load);
    RpcReplyQueuePop(reply);
    // The method id and serial are read only to reach the result, and the reply's serial, not
    // dwSerial, is recorded below.
    unsigned long dwMethod = 0;
    unsigned long dwReplySerial = 0;
    reply >> dwMethod >> dwReplySerial >> result;
    RpcSetLastCalledSerial(dwReplySerial);
    return 0;
}

int CKXRpcClientToServer::CancelRequest_MutualInitialize(unsigned long first, unsigned long second,
                                                         int count) {
    CRpcCancelRequestSet set(first, second, k_dwRpcMutualInitialize);
    return CancelRequest(set, count);
}

long CKXRpcClientToServer::LatencySign(unsigned long first, unsigned long second, bool async) {
    const unsigned long dwSerial = RpcGetRequestSerial();
    CZTPacket request(CZTPacket::store);
    request << static_cast<unsigned long>(k_dwRpcLatencySign) << dwSerial;
    if (!Request(first, second, request, k_dwDatagramFlags, async)) {
        return RpcFail(-3);
    }
    // With no reply to wait for, the request's own serial becomes the last called serial at once.
    RpcSetLastCalledSerial(dwSerial);
    return 0;
}

int CKXRpcClientToServer::CancelRequest_LatencySign(unsigned long first, unsigned long second,
                                                    int count) {
    CRpcCancelRequestSet set(first, second, k_dwRpcLatencySign);
    return CancelRequest(set, count);
}

bool CKXRpcClientToServer::ProcessClientReceive(unsigned long, unsigned long, CZTPacket& packet) {
    packet.Rewind();
    unsigned long dwMethod = 0;
    packet >> dwMethod;
    if (dwMethod != k_dwRpcMutualInitializeReply && dwMethod != k_dwRpcAnyReply) {
        return false;
    }
    RpcReplyQueuePush(packet);
    return true;
}
