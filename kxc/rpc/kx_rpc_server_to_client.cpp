/*
 * Dispatches calls from the server by their leading method id to the DummyFunc and SetLatency
 * slots. It builds and sends the DummyFunc reply here, and returns false for any other id so the
 * caller can pass the packet elsewhere.
 */
#include "kxc/rpc/kx_rpc_server_to_client.h"

#include "kxc/rpc/internal/rpc_fail.h"
#include "kxc/rpc/rpc_method_ids.h"

CKXRpcServerToClient::CKXRpcServerToClient() = default;
CKXRpcServerToClient::CKXRpcServerToClient(const CKXRpcServerToClient&) = default;
CKXRpcServerToClient& CKXRpcServerToClient::operator=(const CKXRpcServerToClient&) = default;
CKXRpcServerToClient::~CKXRpcServerToClient() = default;

bool CKXRpcServerToClient::ProcessServerReceive(unsigned long first, unsigned long second,
                                                CZTPacket& packet) {
    packet.Rewind();
    unsigned long dwMethod = 0;
    packet >> dwMethod;
    switch (dwMethod) {
        case k_dwRpcDummyFunc: {
            unsigned long dwSerial = 0;
            int nArgument = 0;
            packet >> dwSerial >> nArgument;
            int nResult = 0;
            DummyFunc(first, second, nArgument, nResult);
            CZTPacket reply(CZTPacket::store);
            reply << static_cast<unsigned long>(k_dwRpcDummyFuncReply) << dwSerial << nResult;
            // The reply goes back the other way: the two ends exchanged.
            if (!Reply(second, first, reply)) {
                // RpcFail's return value is dropped, so with exceptions off the failed reply
                // leaves no trace and the packet still counts as handled.
                RpcFail(-3);
            }
            return true;
        }
        case k_dwRpcSetLatency: {
            unsigned long dwSerial = 0;
            unsigned long dwLatency = 0;
            // The serial is read only to reach the latency; SetLatency sends no reply, so the
            // serial is not used.
            packet >> dwSerial >> dwLatency;
            SetLatency(first, second, dwLatency);
            return true;
        }
        default:
            return false;
    }
}
