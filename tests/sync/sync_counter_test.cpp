#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kxc/platform/clock.h"
#include "kxc/sync/internal/sync_counter_loop.h"
#include "kxc/sync/sync_thread.h"

namespace {

// Records the due time of every frame; breaks on the frame numbered breakAt (1-based),
// and may change the interval from a given frame on.
struct Recorder {
    std::vector<DWORD> dueTimes;
    DWORD breakAt = 0;
    DWORD newIntervalFrom = 0;
    DWORD newInterval = 0;

    static SYNCCOUNTER_RESULT Frame(CSyncCounter* counter, void* param) {
        Recorder* self = static_cast<Recorder*>(param);
        self->dueTimes.push_back(counter->m_dwLastTime);
        const DWORD frame = static_cast<DWORD>(self->dueTimes.size());
        if (self->newIntervalFrom != 0 && frame >= self->newIntervalFrom) {
            counter->m_dwInterval = self->newInterval;
        }
        return frame == self->breakAt ? SYNCCOUNTER_BREAK : SYNCCOUNTER_CONTINUE;
    }
};

TEST(CSyncCounter, StartsWithTheDesignedFieldsAndCopiesThemAll) {
    CSyncCounter c;
    EXPECT_EQ(c.m_dwLoops, 0u);
    EXPECT_EQ(c.m_dwFrames, 0u);
    EXPECT_EQ(c.m_dwLastTime, 0u);
    EXPECT_EQ(c.m_dwInterval, 1000u);
    EXPECT_EQ(c.m_dwMaxLoops, 0u);
    c.m_dwLoops = 1, c.m_dwFrames = 2, c.m_dwLastTime = 3, c.m_dwInterval = 4, c.m_dwMaxLoops = 5;
    CSyncCounter copy(c);
    CSyncCounter assigned;
    assigned = c;
    for (const CSyncCounter* x : {&copy, &assigned}) {
        EXPECT_EQ(x->m_dwLoops, 1u);
        EXPECT_EQ(x->m_dwFrames, 2u);
        EXPECT_EQ(x->m_dwLastTime, 3u);
        EXPECT_EQ(x->m_dwInterval, 4u);
        EXPECT_EQ(x->m_dwMaxLoops, 5u);
    }
}

TEST(CSyncCounter, FirstCallOnlyStartsTheClock) {
    CSyncCounter c;
    Recorder r;
    EXPECT_EQ(KXSyncCounterLoop(c, 5000, &Recorder::Frame, &r), SYNCCOUNTER_CONTINUE);
    EXPECT_EQ(c.m_dwLastTime, 5000u);
    EXPECT_TRUE(r.dueTimes.empty());
}

TEST(CSyncCounter, MakesTheDueFramesAtAFixedStep) {
    struct Case {
        const char* name;
        DWORD start;     // due time of the last frame before the call
        DWORD now;
        DWORD interval;
        DWORD maxLoops;
        DWORD breakAt;
        std::vector<DWORD> dueTimes;  // due time of each callback, in order
        DWORD loops, frames;
    };
    const DWORD wrap = 0xFFFFFFFFu - 49;  // 50 ms before the clock wraps to 0
    const Case cases[] = {
        {"one ms short of due", 1000, 1099, 100, 0, 0, {}, 0, 0},
        {"exactly due", 1000, 1100, 100, 0, 0, {1100}, 1, 1},
        {"five intervals late catches up", 1000, 1550, 100, 0, 0,
         {1100, 1200, 1300, 1400, 1500}, 5, 5},
        // The limit stops the third callback; the due time stays behind for later calls.
        {"limit of two", 1000, 1550, 100, 2, 0, {1100, 1200}, 3, 2},
        {"break ends at once and is not counted", 1000, 1550, 100, 0, 2, {1100, 1200}, 2, 1},
        {"across the wrap", wrap, 200, 100, 0, 0, {wrap + 100, wrap + 200}, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSyncCounter c;
        c.m_dwLastTime = k.start;
        c.m_dwInterval = k.interval;
        c.m_dwMaxLoops = k.maxLoops;
        Recorder r;
        r.breakAt = k.breakAt;
        EXPECT_EQ(KXSyncCounterLoop(c, k.now, &Recorder::Frame, &r), SYNCCOUNTER_CONTINUE);
        EXPECT_EQ(r.dueTimes, k.dueTimes);
        EXPECT_EQ(c.m_dwLoops, k.loops);
        EXPECT_EQ(c.m_dwFrames, k.frames);
        EXPECT_EQ(c.m_dwLastTime, k.start + k.interval * static_cast<DWORD>(k.dueTimes.size()));
    }
}

TEST(CSyncCounter, LimitedCallsCatchUpOverSeveralCalls) {
    CSyncCounter c;
    c.m_dwLastTime = 1000;
    c.m_dwInterval = 100;
    c.m_dwMaxLoops = 2;
    Recorder r;
    for (int i = 0; i < 3; ++i) {
        KXSyncCounterLoop(c, 1550, &Recorder::Frame, &r);
    }
    EXPECT_EQ(r.dueTimes, (std::vector<DWORD>{1100, 1200, 1300, 1400, 1500}));
    EXPECT_EQ(c.m_dwLoops, 1u);  // the third call had one frame left to make
    EXPECT_EQ(c.m_dwFrames, 5u);
}

TEST(CSyncCounter, ACallbackMayChangeTheRate) {
    CSyncCounter c;
    c.m_dwLastTime = 1000;
    c.m_dwInterval = 100;
    Recorder r;
    r.newIntervalFrom = 1;
    r.newInterval = 200;  // after the first frame at 1100, the next is due at 1300
    KXSyncCounterLoop(c, 1550, &Recorder::Frame, &r);
    EXPECT_EQ(r.dueTimes, (std::vector<DWORD>{1100, 1300, 1500}));
}

TEST(CSyncCounter, NoIntervalMakesOneFramePerCallInsteadOfSpinning) {
    CSyncCounter c;
    c.SetFPS(2000.0f);
    ASSERT_EQ(c.m_dwInterval, 0u);
    c.m_dwLastTime = 1000;
    Recorder r;
    KXSyncCounterLoop(c, 1000, &Recorder::Frame, &r);
    KXSyncCounterLoop(c, 1001, &Recorder::Frame, &r);
    EXPECT_EQ(r.dueTimes.size(), 2u);
    EXPECT_EQ(c.m_dwFrames, 2u);
}

TEST(CSyncCounter, SetFPSTruncatesAndIgnoresRatesWithoutAnInterval) {
    struct Case {
        float fps;
        DWORD interval;
    } const cases[] = {
        {60.0f, 16}, {30.0f, 33}, {1.0f, 1000}, {0.5f, 2000}, {1000.0f, 1},
        // No interval to set: these leave the last one (77) in place.
        {0.0f, 77}, {-30.0f, 77}, {NAN, 77}, {1e-9f, 77},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fps);
        CSyncCounter c;
        c.m_dwInterval = 77;
        c.SetFPS(k.fps);
        EXPECT_EQ(c.m_dwInterval, k.interval);
    }
}

// DoLoop itself on the real clock, started just after the wrap with the last frame due
// before it. The half-interval margin keeps the count exact on a slow machine.
TEST(CSyncCounter, DoLoopOnTheClockAcrossTheWrap) {
    KXSetTickCountForTest(0x100);
    CSyncCounter c;
    c.m_dwInterval = 2000;
    c.m_dwLastTime = 0x100u - 5000u;  // two and a half intervals ago, before the wrap
    Recorder r;
    EXPECT_EQ(c.DoLoop(&Recorder::Frame, &r), SYNCCOUNTER_CONTINUE);
    EXPECT_EQ(r.dueTimes, (std::vector<DWORD>{0x100u - 3000u, 0x100u - 1000u}));
}

}  // namespace
