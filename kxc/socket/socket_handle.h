#ifndef KXC_SOCKET_SOCKET_HANDLE_H_
#define KXC_SOCKET_SOCKET_HANDLE_H_

// CKXSocketHandle: a socket handle that several threads may use while one of them closes it.
//
// On Linux, closing a descriptor does not wake a thread blocked in recv, accept or send on
// it, and the number is free for the next socket opened anywhere in the process at once,
// so a thread that uses the number a moment later may talk to a stranger. A
// CKXSocketHandle closes in two steps instead: Close marks the handle closed and shuts the
// socket down, which wakes every blocked call (they fail or read the end of the stream);
// the descriptor itself is released only when the last CUse taken before Close has ended.
// A CUse taken after Close holds nothing and its Get gives INVALID_SOCKET.
//
// Thread safety: all members may be called from any thread, concurrently.
//
// Ownership: the handle owns the socket it was given by Attach; the destructor releases it
// (after the last CUse) if Close was not called.
//
// Blocking: no member blocks; the release happens on whichever thread ends the last use.

#include <memory>
#include <mutex>

#include "kxc/platform/export.h"
#include "kxc/platform/winsock.h"

class KXC_API CKXSocketHandle {
    struct CSlot;

public:
    // One thread's use of the socket, from construction to destruction. Keep it only for
    // the duration of a call or a loop over calls.
    class KXC_API CUse {
    public:
        explicit CUse(const CKXSocketHandle& handle);
        ~CUse();
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;

        // The socket, or INVALID_SOCKET when the handle was empty or closed when this use
        // began.
        SOCKET Get() const;
        explicit operator bool() const { return Get() != INVALID_SOCKET; }

    private:
        std::shared_ptr<CSlot> m_pSlot;
    };

    CKXSocketHandle();
    ~CKXSocketHandle();
    CKXSocketHandle(const CKXSocketHandle&) = delete;
    CKXSocketHandle& operator=(const CKXSocketHandle&) = delete;

    // Takes ownership of s. A socket held before is closed first (as by Close).
    // INVALID_SOCKET just closes.
    void Attach(SOCKET s);

    // Closes the handle: new uses get nothing, blocked calls on the socket are woken by a
    // shutdown of both directions, and the socket is released after the last use. Nothing
    // happens on an empty handle; calling it again is harmless.
    void Close();

    // True while a socket is attached and not closed.
    bool IsValid() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CSlot> m_pSlot;  // guarded by m_mutex; null when empty
};

#endif  // KXC_SOCKET_SOCKET_HANDLE_H_
