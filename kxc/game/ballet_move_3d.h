#ifndef KXC_GAME_BALLET_MOVE_3D_H_
#define KXC_GAME_BALLET_MOVE_3D_H_

// CBalletMove3D: moves a point in three dimensions from a start position to a target, one
// step per call of Act (the host calls it once per game tick).
//
// Two ways of moving, chosen by m_nMode:
//   0 (linear): every axis moves by its own fixed step m_vSpeed toward the target and
//     lands on it exactly once the remaining distance is no longer than one step. Derive
//     the steps from a number of ticks with SetLinearMoveTick.
//   1 (easing): every axis covers about 1/m_nDivisor of its remaining distance per tick.
//     The step never falls below kMinEaseStep, and an axis whose remaining distance is at
//     most one step (or too small to change the float) lands on the target exactly, so the movement
//     ends on the target after a bounded number of ticks (about log(distance / kMinEaseStep) /
//     log(d / (d - 1))
//     + d ticks for a divisor d). A divisor below 1 lands at once.
//   anything else: Act only counts ticks.
// In both moving modes the first Act after m_nTick was set to 0 only places the point at
// m_vStart. A point on its target stays there.
//
// The positions, steps, divisor, tick counter and mode are plain fields that the host
// sets directly; to restart a movement, set m_vStart, m_vTarget (and m_vSpeed or call
// SetLinearMoveTick after the first Act) and m_nTick = 0.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include "kxc/platform/export.h"

// Three 32-bit floats, copied as a unit.
struct KXVECTOR3 {
    float x;
    float y;
    float z;
};

class KXC_API CBalletMove3D {
public:
    // The smallest distance an easing step covers.
    static constexpr float kMinEaseStep = 0.01f;

    // Divisor 10, every vector (0,0,0) except m_vSpeed and m_vAux1 (1,1,1), tick 0,
    // linear mode.
    CBalletMove3D();
    CBalletMove3D(const CBalletMove3D&) = default;
    CBalletMove3D& operator=(const CBalletMove3D&) = default;
    virtual ~CBalletMove3D();

    // One tick of movement in the current mode; see above. Adds 1 to m_nTick.
    void Act();

    // Sets each axis of m_vSpeed to |m_vCurrent - m_vTarget| / nTicks, so that the linear
    // mode reaches the target from the current position in nTicks ticks. nTicks below 1
    // counts as 1 (the target is reached on the next tick) rather than dividing by zero.
    void SetLinearMoveTick(int nTicks);

    int m_nDivisor;        // easing: fraction of the remaining distance covered per tick
    KXVECTOR3 m_vCurrent;  // the position, written by Act
    KXVECTOR3 m_vTarget;   // where the movement ends
    KXVECTOR3 m_vStart;    // where the movement begins; placed by the first Act
    KXVECTOR3 m_vSpeed;    // linear: per-tick step per axis. REQUIRES: each axis >= 0
    KXVECTOR3 m_vAux1;     // carried for the host; no operation reads it
    KXVECTOR3 m_vAux2;     // carried for the host; no operation reads it
    int m_nTick;           // Act calls since the movement was (re)started
    int m_nMode;           // 0 linear, 1 easing, other values only count ticks
};

#endif  // KXC_GAME_BALLET_MOVE_3D_H_
