#include "tools/kxdemo/demo_walker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DemoWalker, WalksBothKindsOfLegInsideTheFieldAndNeverStalls) {
    for (DWORD dwSeed : {0u, 2u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(dwSeed);
        CDemoWalker walker(dwSeed);
        const float fHalf = CDemoWalker::k_fField / 2;
        KXVECTOR3 last = walker.GetPosition();
        int nFramesStill = 0;
        // 2000 frames are far more than a few legs of either kind need.
        for (int frame = 0; frame < 2000; ++frame) {
            const KXVECTOR3 p = walker.Step();
            ASSERT_TRUE(std::fabs(p.x) <= fHalf && std::fabs(p.z) <= fHalf && p.y == 0.0f)
                << "frame " << frame << " at " << p.x << "," << p.z;
            nFramesStill = (p.x == last.x && p.z == last.z) ? nFramesStill + 1 : 0;
            // A leg's first frame only places the point; more frames in a row without a
            // move mean the walker is stuck on a target.
            ASSERT_LT(nFramesStill, 3) << "frame " << frame;
            last = p;
        }
        EXPECT_GE(walker.GetLinearLegs(), 5);
        EXPECT_GE(walker.GetEasingLegs(), 5);
        EXPECT_LE(walker.GetLinearLegs() - walker.GetEasingLegs(), 1);  // they take turns
    }
}

TEST(DemoWalker, SameSeedSamePath) {
    CDemoWalker a(7);
    CDemoWalker b(7);
    CDemoWalker c(8);
    bool bDiffers = false;
    for (int frame = 0; frame < 200; ++frame) {
        const KXVECTOR3 pa = a.Step();
        const KXVECTOR3 pb = b.Step();
        const KXVECTOR3 pc = c.Step();
        ASSERT_TRUE(pa.x == pb.x && pa.z == pb.z);
        bDiffers = bDiffers || pa.x != pc.x || pa.z != pc.z;
    }
    EXPECT_TRUE(bDiffers);
}

}  // namespace
