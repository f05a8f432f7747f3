#ifndef KXC_GAME_DISTRIBUTOR_H_
#define KXC_GAME_DISTRIBUTOR_H_

// CDistributor: hands every block of bytes a producer gives it to each attached receiver
// (CDistReceiver, kxc/game/dist_receiver.h) whose Filter accepts it.
//
// Receivers attach and detach themselves with CDistReceiver::SetDistributor; the
// distributor keeps them in the order of attachment and offers each block to them in that
// order. Every receiver that accepts a block queues its own copy, so producers and
// consumers never share a buffer.
//
// Thread safety: Distribute may be called from any thread, also while receivers attach or
// detach on other threads. One lock (m_mutex) guards the receiver list; see
// kxc/game/dist_receiver.h for the lock order.
// Ownership: the distributor neither owns nor frees its receivers.
// Blocking: Distribute holds m_mutex while it offers the block, so an attach or detach of
// a receiver waits for a running Distribute to finish (and vice versa).
//
// REQUIRES: every receiver is detached (or destroyed) before its distributor is
// destroyed; the destructor does not tell the receivers.

#include "kxc/platform/export.h"
#include "kxc/platform/list.h"
#include "kxc/platform/object.h"
#include "kxc/sync/auto_mutex.h"

class CDistReceiver;

class KXC_API CDistributor : public CObject {
public:
    // The largest block Distribute passes on, in bytes.
    static constexpr int k_cbMaxBlock = 8192;

    CDistributor();
    ~CDistributor() noexcept(false) override;

    // Offers nSize bytes at pData with dwParam to every attached receiver, from the first
    // attached to the last: each whose Filter returns true queues a copy. A block with
    // nSize below 0 or above k_cbMaxBlock is refused: nobody receives it.
    // REQUIRES: pData points to nSize readable bytes (it may be null when nSize is 0).
    void Distribute(unsigned char* pData, int nSize, unsigned long dwParam);

protected:
    CMimicAutoMutex m_mutex;   // guards m_listReceivers
    CPtrList m_listReceivers;  // CDistReceiver*, in the order of attachment

private:
    friend class CDistReceiver;

    // Appends / removes (the first entry of) a receiver under m_mutex.
    void Attach(CDistReceiver* pReceiver);
    void Detach(CDistReceiver* pReceiver);
};

#endif  // KXC_GAME_DISTRIBUTOR_H_
