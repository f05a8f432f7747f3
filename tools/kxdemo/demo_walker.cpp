#include "tools/kxdemo/demo_walker.h"

namespace {

bool SamePoint(const KXVECTOR3& a, const KXVECTOR3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

CDemoWalker::CDemoWalker(DWORD dwSeed) : m_dwRandom(dwSeed * 2654435761u + 1u) {
    m_move.m_vCurrent = {NextCoordinate(), 0.0f, NextCoordinate()};
    NextLeg();
}

const KXVECTOR3& CDemoWalker::Step() {
    m_move.Act();
    // The first Act of a leg only places the point at the leg's start; a leg is over once
    // a later Act has brought it onto the target.
    if (m_move.m_nTick > 1 && SamePoint(m_move.m_vCurrent, m_move.m_vTarget)) {
        if (m_move.m_nMode == 0) {
            ++m_nLinearLegs;
        } else {
            ++m_nEasingLegs;
        }
        NextLeg();
    }
    return m_move.m_vCurrent;
}

void CDemoWalker::NextLeg() {
    // Linear and easing legs take turns, linear first.
    const bool bLinear = (m_nLinearLegs + m_nEasingLegs) % 2 == 0;
    m_move.m_vStart = m_move.m_vCurrent;
    do {
        m_move.m_vTarget = {NextCoordinate(), 0.0f, NextCoordinate()};
    } while (SamePoint(m_move.m_vTarget, m_move.m_vStart));
    m_move.m_nTick = 0;
    m_move.m_nMode = bLinear ? 0 : 1;
    m_move.m_nDivisor = k_nEasingDivisor;
    if (bLinear) {
        m_move.SetLinearMoveTick(k_nLinearFrames);
    }
}

float CDemoWalker::NextCoordinate() {
    // A 32-bit linear congruential generator; the top bits give a whole-numbered
    // coordinate in [-k_fField / 2, k_fField / 2).
    m_dwRandom = m_dwRandom * 1664525u + 1013904223u;
    const int nSide = static_cast<int>(k_fField);
    return static_cast<float>(static_cast<int>((m_dwRandom >> 8) % nSide) - nSide / 2);
}
