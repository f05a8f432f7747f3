#ifndef KXC_RPC_KX_RPC_SERVER_TO_CLIENT_H_
#define KXC_RPC_KX_RPC_SERVER_TO_CLIENT_H_

// CKXRpcServerToClient: the calls the game server makes on a client: receiving them,
// calling their handlers and sending their replies.
//
// ProcessServerReceive decodes a call and runs its handler; the handlers (DummyFunc,
// SetLatency) and the reply transport (Reply) are pure slots that the client connection
// fills.
//
// Method packets (kxc/rpc/rpc_method_ids.h; every value carries its type marker while
// type checking is on):
//   DummyFunc request   200001, serial, argument (signed 32-bit)
//   DummyFunc reply     200002, the request's serial, result (signed 32-bit); sent with
//                       Reply(second, first, ...): the two ends exchanged
//   SetLatency          200003, serial, latency (unsigned 32-bit); no reply
//
// Thread safety: ProcessServerReceive runs on the connection's receiving thread and calls
// the handlers and Reply on that thread. The class holds no state.
//
// Copying copies nothing. The destructor is protected: objects are destroyed as their
// derived class, never through this base.

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"

class KXC_API CKXRpcServerToClient {
public:
    CKXRpcServerToClient();
    CKXRpcServerToClient(const CKXRpcServerToClient& other);
    CKXRpcServerToClient& operator=(const CKXRpcServerToClient& other);

    // Handler of DummyFunc (200001): may set `result` (it starts at 0), which the reply
    // carries. The return value is not used.
    virtual long DummyFunc(unsigned long first, unsigned long second, int argument,
                           int& result) = 0;
    // Handler of SetLatency (200003). The return value is not used.
    virtual long SetLatency(unsigned long first, unsigned long second, unsigned long latency) = 0;

protected:
    // Takes a received packet (read from the start) in as a call from the server:
    // - 200001: calls DummyFunc with the argument and sends the reply (200002, the
    //   request's serial, result) with Reply(second, first, reply); true. A failed Reply
    //   throws CRpcException* (-3) while the commit-exception switch is on and otherwise
    //   counts as handled.
    // - 200003: calls SetLatency with the latency; true. Nothing is sent.
    // - any other id: false, the packet is not the call layer's.
    // @throws what packet reads throw when the packet is malformed.
    virtual bool ProcessServerReceive(unsigned long first, unsigned long second, CZTPacket& packet);

public:
    // Sends a reply packet's valid bytes to the server (the connection sends it queued on
    // the stream channel). Returns false when it could not be sent.
    virtual bool Reply(unsigned long first, unsigned long second, CZTPacket& packet) = 0;

protected:
    ~CKXRpcServerToClient();
};

#endif  // KXC_RPC_KX_RPC_SERVER_TO_CLIENT_H_
