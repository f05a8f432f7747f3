#ifndef KXC_RPC_KX_RPC_CLIENT_TO_SERVER_H_
#define KXC_RPC_KX_RPC_CLIENT_TO_SERVER_H_

// CKXRpcClientToServer: the calls a client makes on the game server, and the receiving of
// their replies.
//
// The class builds the method packets, sends them through the pure Request slot, waits for
// replies (kxc/rpc/rpc_state.h) and takes replies in through ProcessClientReceive. It does
// not know the connection: the client connection derives from it and fills Request and
// CancelRequest.
//
// Method packets (kxc/rpc/rpc_method_ids.h; every value written with the packet's
// insertion operator, so each carries its type marker while type checking is on):
//   MutualInitialize request  100001, serial, version (major, minor, build), value
//                             (unsigned 32-bit); sent with flags 1 (stream)
//   MutualInitialize reply    100002 (or 0), serial, result (unsigned 32-bit)
//   LatencySign               100003, serial; sent with flags 2 (datagram)
// `first` and `second` name the two ends of a call; they go to Request with the packet
// but are not part of it.
//
// Results of the calls: 0 success; -3 Request failed (nothing waited for, no serial
// recorded); otherwise the code of the failed wait: -1 time-out, -2 cancelled, or an RPC
// last error still standing from an earlier call of this thread (kxc/rpc/rpc_state.h).
// While the calling thread's commit-exception switch is on, a failure throws
// CRpcException* with that code instead (the catcher calls Delete).
//
// Thread safety: the calls run on the calling application thread, which must have called
// RpcThreadInit before MutualInitialize. ProcessClientReceive runs on the connection's
// receiving thread. The class holds no state, so both may run at once.
// Blocking: MutualInitialize waits for its reply for at most RpcReplyTimeOut milliseconds
// as it stands when the wait begins (INFINITE by default). ProcessClientReceive may wait
// in RpcReplyQueuePush until the reply's caller begins to wait (bounded there).
//
// Copying copies nothing (there is nothing to copy). The destructor is protected: objects
// are destroyed as their derived class, never through this base.

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/rpc/rpc_cancel_request_set.h"

class KXC_API CKXRpcClientToServer {
public:
    CKXRpcClientToServer();
    CKXRpcClientToServer(const CKXRpcClientToServer& other);
    CKXRpcClientToServer& operator=(const CKXRpcClientToServer& other);

    // Sends the MutualInitialize request with flags 1 and waits for the reply; stores the
    // reply's result in `result`, records the reply's serial as the thread's last called
    // serial and returns 0. Failures: see the class comment (`result` is then untouched).
    // @throws CRpcException* with the failure code while the commit-exception switch is
    //   on; what packet reads throw (kxc/packet/zt_packet.h) when the reply is malformed.
    // REQUIRES: the calling thread has called RpcThreadInit.
    virtual long MutualInitialize(unsigned long first, unsigned long second, ZTVERSIONINFO version,
                                  unsigned long value, unsigned long& result, bool async);
    // Drops up to `count` queued, unsent MutualInitialize requests between first and
    // second (CancelRequest with the set (first, second, 100001)); returns its result.
    // Nothing is sent; a call that already waits for its reply is not touched.
    virtual int CancelRequest_MutualInitialize(unsigned long first, unsigned long second,
                                               int count);
    // Sends LatencySign with flags 2 and returns without waiting: 0 (the thread's last
    // called serial is then this call's serial) or -3 when Request fails.
    // @throws CRpcException* (-3) while the commit-exception switch is on.
    virtual long LatencySign(unsigned long first, unsigned long second, bool async);
    // As CancelRequest_MutualInitialize, for LatencySign (100003).
    virtual int CancelRequest_LatencySign(unsigned long first, unsigned long second, int count);

protected:
    // Takes a received packet (cursor anywhere; it is read from the start) in as a reply:
    // a packet whose method id is 100002 or 0 goes to RpcReplyQueuePush, which hands it to
    // the thread waiting for its serial, and the result is true. Any other id: false, the
    // packet is not the call layer's.
    // @throws what packet reads throw when the packet holds no method id.
    virtual bool ProcessClientReceive(unsigned long first, unsigned long second, CZTPacket& packet);

public:
    // Sends a request packet's valid bytes: flags 1 on the stream channel, 2 on the
    // datagram channel; async queues it on the channel's send queue (only queued packets
    // can be cancelled), otherwise it is sent at once. Returns false when it could not be
    // sent or queued.
    virtual bool Request(unsigned long first, unsigned long second, CZTPacket& packet,
                         unsigned long flags, bool async) = 0;
    // Drops up to `count` queued, unsent requests that match `set` (RpcCancelOk) and
    // returns how many it dropped.
    virtual int CancelRequest(CRpcCancelRequestSet& set, int count) = 0;

protected:
    ~CKXRpcClientToServer();
};

#endif  // KXC_RPC_KX_RPC_CLIENT_TO_SERVER_H_
