#ifndef KXC_SYNC_THREAD_BLOCK_H_
#define KXC_SYNC_THREAD_BLOCK_H_

// The library's per-thread block: the thread-local values that several subsystems share.
//
// Every thread has its own block, made when the thread first touches it from a template
// that is all zero except for the two connected-socket values, which start at -1. The
// block lives as long as its thread and needs no set-up or clean-up call.
//
// Owners of the fields: the RPC call state, last called serial, commit-exception switch
// and RPC last error belong to kxc/rpc; the connected-socket values to kxc/socket (the
// accepted pair handed from the handshake thread to OnAccepted); the once-lock record to
// the thread registry and the once locks in kxc/sync; the library last error to
// KXSetLastError/KXGetLastError; the cancel set to a running CancelRequest.
//
// This header is library-private: hosts reach these values only through the functions of
// their owners.
//
// Thread safety: each thread reads and writes only its own block; no lock is needed and
// none may be taken to reach another thread's block (there is no way to).

#include <cstdint>

#include "kxc/platform/win_types.h"

class CRpcCallState;
class CKXThreadData;
class CRpcCancelRequestSet;

struct KXThreadBlock {
    CRpcCallState* m_pRpcCallState = nullptr;  // null until RpcThreadInit
    DWORD m_dwLastCalledSerial = 0;
    bool m_bCommitException = false;
    int32_t m_nRpcLastError = 0;
    int32_t m_hConnectedTcp = -1;  // stream socket handed over to OnAccepted, -1 when empty
    int32_t m_hConnectedUdp = -1;  // datagram socket handed over with it, -1 when empty
    CKXThreadData* m_pThreadData = nullptr;        // null outside a CKXThreadInitializer
    DWORD m_dwLastError = 0;                       // KXSetLastError / KXGetLastError
    CRpcCancelRequestSet* m_pCancelSet = nullptr;  // set only while CancelRequest runs
};

// The calling thread's block. The reference stays valid until the thread ends.
KXThreadBlock& KXGetThreadBlock();

#endif  // KXC_SYNC_THREAD_BLOCK_H_
