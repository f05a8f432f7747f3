#include "kxc/client/packet_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/bounded_thread.h"

namespace {

using std::chrono::seconds;

// Reaches the slot map: registers slots by hand and watches ReceiveFiltered's
// registrations.
class FilterProbe : public CPacketFilter {
public:
    void Register(DWORD dwMachineId, DWORD dwKind, CPacketFilterVal* pSlot) {
        CSingleLock lock(&m_csFilter, TRUE);
        m_mapFilter.SetAt(CPacketFilterKey(dwMachineId, dwKind), pSlot);
    }
    int Registered() {
        CSingleLock lock(&m_csFilter, TRUE);
        return m_mapFilter.GetCount();
    }
    // Spins (yielding) until n keys are registered; false after the deadline.
    bool AwaitRegistered(int n) {
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (Registered() != n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

// A message of the given kind with one value after it, its cursor just after the kind.
void MakeMessage(CZTPacket& p, unsigned long dwKind, unsigned long dwValue) {
    p.Reset();
    p << dwKind << dwValue;
    p.Rewind();
    unsigned long kind = 0;
    p >> kind;
}

bool TakeEvent(CPacketFilterVal& slot) {
    CSingleLock lock(&slot.m_event);
    return lock.Lock(0) != FALSE;
}

TEST(PacketFilter, KeysHashByTheirResiduesSum) {
    EXPECT_EQ(HashKey<const CPacketFilterKey&>(CPacketFilterKey(23423 + 5, 23423 * 2 + 7)), 12u);
    EXPECT_EQ(HashKey<const CPacketFilterKey&>(CPacketFilterKey(0xFFFFFFFF, 0xFFFFFFFF)),
              2u * (0xFFFFFFFFu % 23423u));
    FilterProbe filter;
    CPacketFilterVal slot;
    filter.Register(1, 2, &slot);
    EXPECT_EQ(filter.Registered(), 1);
}

// A notification looks up (machine, kind), (0, kind) and (machine, 0).
TEST(PacketFilter, NotifyReachesExactAndAnyKeys) {
    struct Case {
        const char* name;
        DWORD dwKeyMachine, dwKeyKind;
        unsigned long dwMachine, dwKind;
        bool bReached;
    };
    const Case cases[] = {
        {"exact", 7, 42, 7, 42, true},
        {"any machine", 0, 42, 3, 42, true},
        {"any kind", 7, 0, 7, 5, true},
        {"other machine", 7, 42, 8, 42, false},
        {"other kind", 7, 42, 7, 43, false},
        {"any machine, other kind", 0, 42, 3, 43, false},
        {"any kind, other machine", 7, 0, 8, 5, false},
        {"any of both is not looked up", 0, 0, 3, 5, false},
    };
    CZTPacket::SetCheckType(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterProbe filter;
        CPacketFilterVal slot;
        filter.Register(c.dwKeyMachine, c.dwKeyKind, &slot);
        CZTPacket message(CZTPacket::load);
        MakeMessage(message, c.dwKind, 1234);
        filter.NotifyToFilter(c.dwMachine, c.dwKind, message);
        EXPECT_EQ(TakeEvent(slot), c.bReached);
        if (c.bReached) {
            // The copy keeps the cursor: the receiver reads on after the kind.
            EXPECT_EQ(slot.m_packet.GetPoint(), 4);
            unsigned long value = 0;
            slot.m_packet >> value;
            EXPECT_EQ(value, 1234u);
        }
    }
}

// Machine id 0 and kind 0 in a notification find the same slot through several look-ups:
// it gets the copy more than once but is signalled once.
TEST(PacketFilter, SlotFoundTwiceIsSignalledOnce) {
    FilterProbe filter;
    CPacketFilterVal slot;
    filter.Register(0, 42, &slot);
    CZTPacket message(CZTPacket::load);
    MakeMessage(message, 42, 1);
    filter.NotifyToFilter(0, 42, message);
    EXPECT_TRUE(TakeEvent(slot));
    EXPECT_FALSE(TakeEvent(slot));
}

TEST(PacketFilter, ReceiveFilteredReturnsTheIndexOfTheKindThatCame) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        FilterProbe filter;
        unsigned long kinds[2] = {10, 20};
        CZTPacket out;
        int result = -2;
        BoundedThread waiter([&] { result = filter.ReceiveFiltered(out, 7, 2, kinds, INFINITE); });
        ASSERT_TRUE(filter.AwaitRegistered(2));

        CZTPacket message(CZTPacket::load);
        MakeMessage(message, 30, 1);  // not awaited
        filter.NotifyToFilter(7, 30, message);
        MakeMessage(message, 20, 555);
        filter.NotifyToFilter(7, 20, message);
        ASSERT_TRUE(waiter.JoinFor(seconds(10)));

        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.GetSize(), message.GetSize());
        EXPECT_EQ(out.GetPoint(), message.GetPoint());
        unsigned long value = 0;
        out >> value;
        EXPECT_EQ(value, 555u);
        EXPECT_EQ(filter.Registered(), 0);
    }
    CZTPacket::SetCheckType(false);
}

TEST(PacketFilter, TimeOutAndRefusedCallsLeaveTheMapClean) {
    FilterProbe filter;
    unsigned long kinds[CPacketFilter::k_nMaxKinds + 1] = {};
    for (int i = 0; i <= CPacketFilter::k_nMaxKinds; ++i) {
        kinds[i] = static_cast<unsigned long>(100 + i);
    }
    CZTPacket out;
    out << 77;  // must stay as it is
    struct Case {
        const char* name;
        int nKinds;
        unsigned long dwTimeOut;
    };
    const Case cases[] = {
        {"one kind, time-out", 1, 0},
        {"most kinds, time-out", CPacketFilter::k_nMaxKinds, 20},
        {"too many kinds, refused at once", CPacketFilter::k_nMaxKinds + 1, INFINITE},
        {"no kinds", 0, INFINITE},
        {"negative count", -1, INFINITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        BoundedThread waiter(
            [&] { result = filter.ReceiveFiltered(out, 0, c.nKinds, kinds, c.dwTimeOut); });
        ASSERT_TRUE(waiter.JoinFor(seconds(10)));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(filter.Registered(), 0);
        EXPECT_EQ(out.GetSize(), 4);
    }
}

// A cancel wakes the waiting call, which fails as on a time-out with out untouched, even
// when a message matched just before; the next call waits as usual.
TEST(PacketFilter, CancelWakesTheWaiterWhichFails) {
    FilterProbe filter;
    unsigned long kinds[2] = {10, 20};
    CZTPacket out;
    out << 77;
    int result = -2;
    BoundedThread waiter([&] { result = filter.ReceiveFiltered(out, 0, 2, kinds, INFINITE); });
    ASSERT_TRUE(filter.AwaitRegistered(2));
    CZTPacket message(CZTPacket::load);
    MakeMessage(message, 10, 1);
    filter.NotifyToFilter(3, 10, message);
    filter.CancelReceiveFiltered();
    ASSERT_TRUE(waiter.JoinFor(seconds(10)));
    // The notification may have been taken before the cancel; if not, it is dropped.
    if (result == -1) {
        EXPECT_EQ(out.GetSize(), 4);
    } else {
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(filter.Registered(), 0);

    filter.CancelReceiveFiltered();  // nobody waits: nothing happens
    EXPECT_EQ(filter.ReceiveFiltered(out, 0, 2, kinds, 0), -1);
    BoundedThread next([&] { result = filter.ReceiveFiltered(out, 0, 2, kinds, INFINITE); });
    ASSERT_TRUE(filter.AwaitRegistered(2));
    MakeMessage(message, 20, 2);
    filter.NotifyToFilter(3, 20, message);
    ASSERT_TRUE(next.JoinFor(seconds(10)));
    EXPECT_EQ(result, 1);
}

// Notifications race registrations and removals: one waiter after another takes a
// message while the dispatch side keeps notifying.
TEST(PacketFilter, NotifyWhileWaitersComeAndGo) {
    FilterProbe filter;
    std::atomic<bool> bDone{false};
    BoundedThread notifier([&] {
        CZTPacket message(CZTPacket::load);
        unsigned long n = 0;
        while (!bDone.load()) {
            MakeMessage(message, 42, ++n);
            filter.NotifyToFilter(9, 42, message);
            std::this_thread::yield();
        }
    });
    unsigned long kinds[2] = {41, 42};
    for (int i = 0; i < 300; ++i) {
        CZTPacket out;
        ASSERT_EQ(filter.ReceiveFiltered(out, i % 2 == 0 ? 9 : 0, 2, kinds, 10000), 1);
        unsigned long value = 0;
        out >> value;
        EXPECT_NE(value, 0u);
    }
    bDone = true;
    ASSERT_TRUE(notifier.JoinFor(seconds(10)));
    EXPECT_EQ(filter.Registered(), 0);
}

}  // namespace
