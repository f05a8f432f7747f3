#include "kxc/game/ballet_move_3d.h"

#include <cmath>

namespace {

// Linear step of one axis: the step toward the target, then exactly onto the target when
// the distance was no longer than the step. Landing on "<=" rather than "<" keeps a step
// that equals the distance from stopping a rounding error short of the target.
void StepLinear(float& current, float target, float speed) {
    float d = current - target;
    if (d < 0) {
        current += speed;
    } else if (d > 0) {
        current -= speed;
    }
    if (std::fabs(d) <= speed) {
        current = target;
    }
}

// Easing step of one axis: a 1/divisor share of the remaining distance, at least
// kMinEaseStep, landing exactly on the target when the distance is no longer than the
// step. The floor on the step is what makes the movement end: a plain share of the
// remaining distance only approaches the target. Far from the origin a floor step can be
// smaller than the float spacing and add nothing; such a step lands as well. Rounding of a
// step shorter than the distance never passes the target, which is itself a float.
void StepEase(float& current, float target, int divisor) {
    float d = target - current;
    float distance = std::fabs(d);
    float step = divisor > 1 ? distance / static_cast<float>(divisor) : distance;
    if (step < CBalletMove3D::kMinEaseStep) {
        step = CBalletMove3D::kMinEaseStep;
    }
    float next = current + (d < 0 ? -step : step);
    current = distance <= step || next == current ? target : next;
}

float LinearSpeed(float current, float target, int nTicks) {
    return std::fabs(current - target) / static_cast<float>(nTicks);
}

}  // namespace

CBalletMove3D::CBalletMove3D()
    : m_nDivisor(10),
      m_vCurrent{0, 0, 0},
      m_vTarget{0, 0, 0},
      m_vStart{0, 0, 0},
      m_vSpeed{1, 1, 1},
      m_vAux1{1, 1, 1},
      m_vAux2{0, 0, 0},
      m_nTick(0),
      m_nMode(0) {}

CBalletMove3D::~CBalletMove3D() = default;

void CBalletMove3D::Act() {
    if (m_nMode == 0 || m_nMode == 1) {
        if (m_nTick == 0) {
            m_vCurrent = m_vStart;
        } else if (m_nMode == 0) {
            StepLinear(m_vCurrent.x, m_vTarget.x, m_vSpeed.x);
            StepLinear(m_vCurrent.y, m_vTarget.y, m_vSpeed.y);
            StepLinear(m_vCurrent.z, m_vTarget.z, m_vSpeed.z);
        } else {
            StepEase(m_vCurrent.x, m_vTarget.x, m_nDivisor);
            StepEase(m_vCurrent.y, m_vTarget.y, m_nDivisor);
            StepEase(m_vCurrent.z, m_vTarget.z, m_nDivisor);
        }
    }
    // Counted in unsigned arithmetic: a counter left running for years wraps instead of
    // overflowing.
    m_nTick = static_cast<int>(static_cast<unsigned>(m_nTick) + 1u);
}

void CBalletMove3D::SetLinearMoveTick(int nTicks) {
    if (nTicks < 1) {
        nTicks = 1;
    }
    m_vSpeed.x = LinearSpeed(m_vCurrent.x, m_vTarget.x, nTicks);
    m_vSpeed.y = LinearSpeed(m_vCurrent.y, m_vTarget.y, nTicks);
    m_vSpeed.z = LinearSpeed(m_vCurrent.z, m_vTarget.z, nTicks);
}
