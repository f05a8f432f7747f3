#ifndef KXC_SYNC_INTERNAL_LIBRARY_THREAD_H_
#define KXC_SYNC_INTERNAL_LIBRARY_THREAD_H_

// CKXLibraryThread: what every thread the library starts holds for its whole life.
//
// Construct one first thing in a thread function and let it go out of scope last: it
// enters the thread in the registry (CKXThreadInitializer) and then gives it an RPC call
// state (RpcThreadInit); its destructor undoes both in the reverse order.
//
// Thread safety: one object per thread, on that thread's stack; never shared.

#include "kxc/rpc/rpc_state.h"
#include "kxc/sync/thread_registry.h"

class CKXLibraryThread {
public:
    CKXLibraryThread() { RpcThreadInit(); }
    ~CKXLibraryThread() { RpcThreadUninit(); }
    CKXLibraryThread(const CKXLibraryThread&) = delete;
    CKXLibraryThread& operator=(const CKXLibraryThread&) = delete;

private:
    CKXThreadInitializer m_initializer;  // built before the body, destroyed after it
};

#endif  // KXC_SYNC_INTERNAL_LIBRARY_THREAD_H_
