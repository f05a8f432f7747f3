/*
 * Tests CBalletMove3D, a point that moves from m_vStart toward m_vTarget by one Act call at a
 * time. When m_nTick is 0, Act places the point on the start. Later calls step each axis: mode 0
 * moves by the fixed size in m_vSpeed and stops exactly on the target, and mode 1 moves by a share
 * of the remaining distance set by m_nDivisor. Other modes only count ticks. SetLinearMoveTick
 * derives a mode-0 speed from the distance between start and target.
 */
#include "kxc/game/ballet_move_3d.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void ExpectAt(const CBalletMove3D& move, float x, float y, float z) {
    EXPECT_EQ(move.m_vCurrent.x, x);
    EXPECT_EQ(move.m_vCurrent.y, y);
    EXPECT_EQ(move.m_vCurrent.z, z);
}

// Leaves m_nTick at its default of 0, so the first Act places the point on the start.
CBalletMove3D Movement(int mode, KXVECTOR3 start, KXVECTOR3 target) {
    CBalletMove3D move;
    move.m_nMode = mode;
    move.m_vStart = start;
    move.m_vTarget = target;
    return move;
}

TEST(BalletMove3DTest, Defaults) {
    CBalletMove3D move;
    EXPECT_EQ(move.m_nDivisor, 10);
    EXPECT_EQ(move.m_nTick, 0);
    EXPECT_EQ(move.m_nMode, 0);
    ExpectAt(move, 0, 0, 0);
    EXPECT_EQ(move.m_vSpeed.x, 1);
    EXPECT_EQ(move.m_vSpeed.z, 1);
    EXPECT_EQ(move.m_vAux1.y, 1);
    EXPECT_EQ(move.m_vAux2.y, 0);
}

TEST(BalletMove3DTest, LinearStepsLandExactlyAndStay) {
    struct Case {
        const char* name;
        float speed;
        std::vector<float> xs;  // x after each Act following the placing one
    } cases[] = {
        {"speed 1: ten steps", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}},
        {"speed 3: the last distance is shorter than a step", 3, {3, 6, 9, 10, 10}},
        {"a step longer than the whole way", 25, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBalletMove3D move = Movement(0, {0, 0, 0}, {10, 0, 0});
        move.m_vCurrent = {-5, -5, -5};  // the first Act must replace it with the start
        move.m_vSpeed = {c.speed, c.speed, c.speed};
        move.Act();
        ExpectAt(move, 0, 0, 0);
        EXPECT_EQ(move.m_nTick, 1);
        for (float x : c.xs) {
            move.Act();
            ExpectAt(move, x, 0, 0);  // y and z are on target and never move
        }
        // Counts one tick for the placing Act and one for each later Act, including those that no
        // longer move the point.
        EXPECT_EQ(move.m_nTick, 1 + static_cast<int>(c.xs.size()));
    }
}

TEST(BalletMove3DTest, LinearMovesDownwardAxesToo) {
    CBalletMove3D move = Movement(0, {5, 0, 1}, {-1, 2, 1});
    move.m_vSpeed = {4, 4, 4};
    move.Act();
    // With steps of 4, x goes from 5 to 1, and y goes from 0 to 2, stopping short of its full step
    // at the target.
    move.Act();
    ExpectAt(move, 1, 2, 1);
    // Another full step would take x to -3, so it stops on -1.
    move.Act();
    ExpectAt(move, -1, 2, 1);
}

TEST(BalletMove3DTest, SetLinearMoveTickDividesEachAxisDistance) {
    CBalletMove3D move = Movement(0, {0, 0, 0}, {8, -4, 2});
    move.Act();
    // Divides each axis distance by 4: 8/4=2, 4/4=1 and 2/4=0.5. The speed is stored positive, so
    // the direction comes from the target.
    move.SetLinearMoveTick(4);
    EXPECT_EQ(move.m_vSpeed.x, 2);
    EXPECT_EQ(move.m_vSpeed.y, 1);
    EXPECT_EQ(move.m_vSpeed.z, 0.5f);
    for (int i = 0; i < 4; ++i) {
        move.Act();
    }
    ExpectAt(move, 8, -4, 2);
}

// Zero or negative ticks would divide by zero or give negative steps that run away from
// the target; both count as one tick.
TEST(BalletMove3DTest, SetLinearMoveTickBelowOneReachesTargetNextTick) {
    for (int ticks : {0, -3}) {
        SCOPED_TRACE(ticks);
        CBalletMove3D move = Movement(0, {1, 1, 1}, {7, 1, -2});
        move.Act();
        // The speeds become the whole distances, 6, 0 and 3, so the next Act lands on the target.
        move.SetLinearMoveTick(ticks);
        EXPECT_EQ(move.m_vSpeed.x, 6);
        EXPECT_EQ(move.m_vSpeed.y, 0);
        EXPECT_EQ(move.m_vSpeed.z, 3);
        move.Act();
        ExpectAt(move, 7, 1, -2);
    }
}

TEST(BalletMove3DTest, EasingApproachesByShareAndEndsExactlyOnTarget) {
    struct Case {
        const char* name;
        int divisor;
        KXVECTOR3 start;
        KXVECTOR3 target;
    } cases[] = {
        {"default divisor", 10, {0, 0, 0}, {100, -50, 0.3f}},
        {"large distances", 10, {-1e6f, 3e5f, 7}, {1e6f, -2e5f, 7}},
        {"divisor 2", 2, {1, 2, 3}, {-0.001f, 2.5f, 1e-7f}},
        {"divisor 1 lands at once", 1, {0, 0, 0}, {9, 9, 9}},
        {"divisor 0 lands at once", 0, {0, 0, 0}, {-9, 9, 9}},
        {"negative divisor lands at once", -4, {0, 0, 0}, {9, -9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBalletMove3D move = Movement(1, c.start, c.target);
        move.m_nDivisor = c.divisor;
        move.Act();
        ExpectAt(move, c.start.x, c.start.y, c.start.z);
        if (c.divisor == 10) {
            // The first step covers a tenth of each axis's own distance.
            move.Act();
            EXPECT_FLOAT_EQ(move.m_vCurrent.x, c.start.x + (c.target.x - c.start.x) / 10);
            EXPECT_FLOAT_EQ(move.m_vCurrent.y, c.start.y + (c.target.y - c.start.y) / 10);
        }
        // Bounded at 1000 ticks so that an easing which never converges fails instead of hanging;
        // each case must reach the target exactly, not only come close.
        int ticks = 0;
        while (ticks < 1000 &&
               (move.m_vCurrent.x != c.target.x || move.m_vCurrent.y != c.target.y ||
                move.m_vCurrent.z != c.target.z)) {
            move.Act();
            ++ticks;
        }
        EXPECT_LT(ticks, 1000);
        ExpectAt(move, c.target.x, c.target.y, c.target.z);
        move.Act();
        ExpectAt(move, c.target.x, c.target.y, c.target.z);
    }
}

TEST(BalletMove3DTest, OtherModesOnlyCountTicks) {
    CBalletMove3D move = Movement(2, {4, 4, 4}, {8, 8, 8});
    for (int i = 0; i < 3; ++i) {
        move.Act();
    }
    // Mode 2 never places the point on the start, so it stays at its default origin.
    ExpectAt(move, 0, 0, 0);
    EXPECT_EQ(move.m_nTick, 3);
}

TEST(BalletMove3DTest, RestartPlacesThePointAtTheNewStart) {
    CBalletMove3D move = Movement(0, {0, 0, 0}, {2, 0, 0});
    move.Act();
    move.Act();
    move.m_vStart = {10, 10, 10};
    move.m_vTarget = {10, 12, 10};
    // Resetting m_nTick to 0 makes the next Act place the point on the new start, as on a first
    // run.
    move.m_nTick = 0;
    move.Act();
    ExpectAt(move, 10, 10, 10);
    move.Act();
    ExpectAt(move, 10, 11, 10);

    // The copy carries the position and the tick, so its own Act finishes the move without
    // changing the original.
    CBalletMove3D copy(move);
    copy.Act();
    ExpectAt(copy, 10, 12, 10);
    ExpectAt(move, 10, 11, 10);
}

}  // namespace
