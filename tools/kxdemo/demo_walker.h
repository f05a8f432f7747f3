#ifndef TOOLS_KXDEMO_DEMO_WALKER_H_
#define TOOLS_KXDEMO_DEMO_WALKER_H_

// CDemoWalker: the movement of one demo player, one step per frame.
//
// The player walks from target to target inside a square field of side k_fField centred
// on the origin (y stays 0). The legs alternate between the two ways CBalletMove3D moves:
// linear legs take a fixed number of frames, easing legs slow down as they close in.
// Targets come from a small generator seeded with the player's machine id, so a run is
// repeatable and different players walk different paths. Each leg ends exactly on its
// target (CBalletMove3D lands on it), and the next leg starts there.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include "kxc/game/ballet_move_3d.h"
#include "kxc/platform/win_types.h"

class CDemoWalker {
public:
    static constexpr float k_fField = 100.0f;
    static constexpr int k_nLinearFrames = 20;
    static constexpr int k_nEasingDivisor = 4;

    explicit CDemoWalker(DWORD dwSeed);

    // Moves one frame and returns the new position.
    const KXVECTOR3& Step();

    const KXVECTOR3& GetPosition() const { return m_move.m_vCurrent; }
    // Legs walked to their end so far, by kind.
    int GetLinearLegs() const { return m_nLinearLegs; }
    int GetEasingLegs() const { return m_nEasingLegs; }

private:
    // Starts the next leg from where the player stands.
    void NextLeg();
    float NextCoordinate();

    CBalletMove3D m_move;
    DWORD m_dwRandom;
    int m_nLinearLegs = 0;
    int m_nEasingLegs = 0;
};

#endif  // TOOLS_KXDEMO_DEMO_WALKER_H_
