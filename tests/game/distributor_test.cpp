/*
 * Tests CDistributor, which hands a copy of each block to every attached CDistReceiver whose
 * filter accepts it. A receiver filters either by overriding Filter or through the function
 * pointer m_pfnFilter, and refused copies are never queued. Blocks of 0 up to k_cbMaxBlock bytes
 * are copied, while larger or negative sizes reach no receiver. A destroyed receiver removes
 * itself from the list. Attaching, detaching and distributing may run on different threads at the
 * same time.
 */
#include "kxc/game/distributor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "kxc/game/dist_receiver.h"
#include "tests/support/bounded_thread.h"

namespace {

using std::chrono::seconds;

// Used through m_pfnFilter, it accepts only even parameters, so of 1, 2 and 4 two copies arrive.
bool OnlyEvenParams(unsigned char*, int, unsigned long dwParam) { return dwParam % 2 == 0; }

class RefuseAll : public CDistReceiver {
public:
    using CDistReceiver::CDistReceiver;
    // Refusing every copy keeps this receiver's queue empty.
    bool Filter(unsigned char*, int, unsigned long) override { return false; }
};

TEST(Distributor, FansOutToReceiversThatAccept) {
    CDistributor dist;
    CDistReceiver all(&dist);
    RefuseAll none(&dist);
    CDistReceiver even(&dist);
    even.m_pfnFilter = &OnlyEvenParams;

    unsigned char data[3] = {1, 2, 3};
    for (unsigned long param : {1ul, 2ul, 4ul}) {
        dist.Distribute(data, 3, param);
    }
    EXPECT_EQ(all.GetReceivedAmount(), 3);
    EXPECT_EQ(none.GetReceivedAmount(), 0);
    EXPECT_EQ(even.GetReceivedAmount(), 2);

    // Order and parameters are kept.
    unsigned char buf[3];
    unsigned long param = 0;
    for (unsigned long want : {1ul, 2ul, 4ul}) {
        ASSERT_EQ(all.Receive(buf, 3, param, 0), 3);
        EXPECT_EQ(param, want);
    }
}

// A copy holds at most 8192 bytes: anything larger, or a negative size, reaches nobody.
TEST(Distributor, BlockSizeLimits) {
    struct Case {
        const char* name;
        int nSize;
        int nQueued;
    };
    const Case cases[] = {
        {"empty", 0, 1},
        {"largest", CDistributor::k_cbMaxBlock, 1},
        {"one byte over", CDistributor::k_cbMaxBlock + 1, 0},
        {"negative", -1, 0},
    };
    std::vector<unsigned char> data(CDistributor::k_cbMaxBlock + 1, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDistributor dist;
        CDistReceiver rx(&dist);
        dist.Distribute(data.data(), c.nSize, 0);
        EXPECT_EQ(rx.GetReceivedAmount(), c.nQueued);
        if (c.nQueued == 1) {
            std::vector<unsigned char> buf(CDistributor::k_cbMaxBlock + 10, 0);
            unsigned long param = 1;
            EXPECT_EQ(rx.Receive(buf.data(), static_cast<int>(buf.size()), param, 0), c.nSize);
            // The byte after the block stays zero, which shows Receive copied exactly nSize bytes.
            EXPECT_EQ(buf[static_cast<size_t>(c.nSize)], 0);
        }
    }
}

TEST(Distributor, DestroyedReceiverLeavesTheList) {
    CDistributor dist;
    CDistReceiver stays(&dist);
    { CDistReceiver gone(&dist); }
    unsigned char b = 1;
    // Distributing after gone's destructor ran must not touch it; only stays gets the copy.
    dist.Distribute(&b, 1, 0);
    EXPECT_EQ(stays.GetReceivedAmount(), 1);
}

// A producer distributes while receivers attach and detach (both lock orders meet), and a
// consumer takes blocks from a receiver that stays attached: no deadlock, nothing lost or
// reordered on the steady receiver.
TEST(Distributor, DistributeWhileReceiversAttachAndDetach) {
    constexpr int kBlocks = 2000;
    constexpr int kChurners = 3;
    CDistributor dist;
    CDistReceiver steady(&dist);
    std::atomic<bool> bProducing{true};

    std::vector<std::unique_ptr<BoundedThread>> churners;
    for (int t = 0; t < kChurners; ++t) {
        // Each churner passes its receiver through dist, another distributor and none on every
        // loop, so dist's list keeps changing while the producer distributes.
        churners.push_back(std::make_unique<BoundedThread>([&] {
            CDistReceiver rx;
            CDistributor other;
            unsigned char buf[8];
            unsigned long param = 0;
            while (bProducing.load()) {
                rx.SetDistributor(&dist);
                // A non-waiting Receive also drains blocks while attached, so these receivers
                // consume copies just as the steady one does.
                rx.Receive(buf, sizeof buf, param, 0);
                rx.SetDistributor(&other);
                rx.SetDistributor(nullptr);
            }
        }));
    }

    std::vector<unsigned long> received;
    BoundedThread consumer([&] {
        unsigned char buf[8];
        unsigned long param = 0;
        while (received.size() < kBlocks) {
            // A 10-second time-out turns a lost block into a failure report instead of a hang.
            if (steady.Receive(buf, sizeof buf, param, 10000) == 4) {
                received.push_back(param);
            } else {
                ADD_FAILURE() << "Receive gave up after " << received.size() << " blocks";
                return;
            }
        }
    });
    BoundedThread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            unsigned char data[4] = {1, 2, 3, 4};
            dist.Distribute(data, 4, static_cast<unsigned long>(i));
        }
    });

    // The churners keep looping until both producer and consumer have finished, so the churning
    // overlaps every Distribute call.
    ASSERT_TRUE(producer.JoinFor(seconds(60)));
    ASSERT_TRUE(consumer.JoinFor(seconds(60)));
    bProducing = false;
    for (auto& t : churners) {
        ASSERT_TRUE(t->JoinFor(seconds(60)));
    }
    ASSERT_EQ(received.size(), static_cast<size_t>(kBlocks));
    // Every parameter from 0 to 1999 must arrive exactly once and in order on the steady receiver.
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(received[static_cast<size_t>(i)], static_cast<unsigned long>(i));
    }
}

}  // namespace
