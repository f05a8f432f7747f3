/*
 * Checks that CPtrHolder and CObHolder free what they hold when they leave scope, unless Release
 * came first, and that neither can be copied. The address sanitizer is what catches a leak or a
 * second free, so the PtrHolder test asserts only the cleared pointer; the ObHolder test counts
 * destructor runs instead.
 */
#include "kxc/util/holders.h"

#include <gtest/gtest.h>

#include <new>
#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<CPtrHolder> && !std::is_copy_assignable_v<CPtrHolder>,
              "two copies would free one block twice");
static_assert(!std::is_copy_constructible_v<CObHolder> && !std::is_copy_assignable_v<CObHolder>,
              "two copies would delete one object twice");

// The address sanitizer build reports a block that is never freed (leak) or freed twice.
TEST(PtrHolder, FreesWhatItHoldsUnlessReleased) {
    { CPtrHolder empty; }
    {
        CPtrHolder holder;
        holder.Hold(::operator new(64));
    }
    void* block = ::operator new(64);
    {
        CPtrHolder holder;
        holder.Hold(block);
        holder.Release();
        EXPECT_EQ(holder.m_p, nullptr);
    }
    ::operator delete(block);  // still ours after Release
}

class CCounted : public CObject {
public:
    explicit CCounted(int* pnDestroyed) : m_pnDestroyed(pnDestroyed) {}
    // Counts each destruction in the caller's int, so the test can see whether the holder deleted
    // the object.
    ~CCounted() noexcept(false) override { ++*m_pnDestroyed; }

private:
    int* m_pnDestroyed;
};

TEST(ObHolder, DeletesThroughTheVirtualDestructorUnlessReleased) {
    int destroyed = 0;
    {
        CObHolder holder;
        holder.Hold(new CCounted(&destroyed));
    }
    EXPECT_EQ(destroyed, 1);

    CCounted* kept = new CCounted(&destroyed);
    {
        CObHolder holder;
        holder.Hold(kept);
        holder.Release();
    }
    EXPECT_EQ(destroyed, 1);
    delete kept;
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
