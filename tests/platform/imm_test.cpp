/*
 * Tests the input-method context functions. Each window handle maps to at most one context, and
 * each context carries a composition string, conversion and sentence modes, and a status-window
 * position. A destroyed context handle is refused by later calls. The window handles here are
 * made-up numbers that serve only as keys.
 */
#include "kxc/platform/imm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

HWND Window(uintptr_t n) { return reinterpret_cast<HWND>(0x7000 + n); }

TEST(ImmTest, AssociationKeepsOneContextPerWindowAndReturnsThePrevious) {
    HWND hWnd = Window(1);
    EXPECT_EQ(ImmGetContext(hWnd), nullptr);  // never associated: no context
    HIMC first = ImmCreateContext();
    HIMC second = ImmCreateContext();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);

    EXPECT_EQ(ImmAssociateContext(hWnd, first), nullptr);
    EXPECT_EQ(ImmGetContext(hWnd), first);
    // Releasing returns TRUE and does not undo the association, so the next association still
    // reports first as the previous context.
    EXPECT_TRUE(ImmReleaseContext(hWnd, first));
    EXPECT_EQ(ImmAssociateContext(hWnd, second), first);
    EXPECT_EQ(ImmGetContext(Window(2)), nullptr);  // other windows are untouched

    // Refused: no window, or a context that does not exist; nothing changes.
    EXPECT_EQ(ImmAssociateContext(nullptr, first), nullptr);
    EXPECT_EQ(ImmAssociateContext(hWnd, reinterpret_cast<HIMC>(0x5eed5eed)), nullptr);
    EXPECT_EQ(ImmGetContext(hWnd), second);

    // Destroying the associated context leaves the window without one, and the handle dead.
    EXPECT_TRUE(ImmDestroyContext(second));
    EXPECT_EQ(ImmGetContext(hWnd), nullptr);
    // Each later call on the destroyed handle fails, returning FALSE or IMM_ERROR_GENERAL
    // depending on the function.
    EXPECT_FALSE(ImmDestroyContext(second));
    EXPECT_FALSE(ImmSetConversionStatus(second, IME_CMODE_NATIVE, 0));
    EXPECT_EQ(ImmGetCompositionStringA(second, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);

    // Destroying second left hWnd without a context, so associating first reports null as the
    // previous one.
    EXPECT_EQ(ImmAssociateContext(hWnd, first), nullptr);
    EXPECT_EQ(ImmAssociateContext(hWnd, nullptr), first);
    EXPECT_EQ(ImmGetContext(hWnd), nullptr);
    EXPECT_TRUE(ImmDestroyContext(first));
}

TEST(ImmTest, CompositionStringIsCopiedBoundedAndUnterminated) {
    HIMC hIMC = ImmCreateContext();
    char buffer[8];
    // A new context has an empty composition string; a null buffer with size zero asks only for
    // the length.
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, nullptr, 0), 0);

    char text[] = "\xC7\xD1\xB1\xDB";  // 한글
    ASSERT_TRUE(ImmSetCompositionStringA(hIMC, SCS_SETSTR, text, 4, nullptr, 0));
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, nullptr, 0), 4);
    std::memset(buffer, 'x', sizeof buffer);
    // The four bytes are copied with no terminator, so the rest of the buffer keeps its 'x' fill.
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::memcmp(buffer,
                          "\xC7\xD1\xB1\xDB"
                          "xxxx",
                          8),
              0);
    // A three-byte buffer gets three bytes and a return of three, not the full length of four.
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, buffer, 3), 3);

    // Only the composition text is kept; other indexes and bad buffers are refused.
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_RESULTSTR, buffer, 8), IMM_ERROR_GENERAL);
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, nullptr, 8), IMM_ERROR_GENERAL);
    EXPECT_FALSE(ImmSetCompositionStringA(hIMC, GCS_RESULTSTR, text, 4, nullptr, 0));
    EXPECT_FALSE(ImmSetCompositionStringA(hIMC, SCS_SETSTR, nullptr, 4, nullptr, 0));

    // A null string with length zero clears the composition, unlike the null string with length
    // four that was refused above.
    ASSERT_TRUE(ImmSetCompositionStringA(hIMC, SCS_SETSTR, nullptr, 0, nullptr, 0));
    EXPECT_EQ(ImmGetCompositionStringA(hIMC, GCS_COMPSTR, buffer, 8), 0);
    ImmDestroyContext(hIMC);
}

TEST(ImmTest, ConversionStatusAndStatusWindow) {
    HIMC hIMC = ImmCreateContext();
    DWORD conversion = 99;
    DWORD sentence = 99;
    ASSERT_TRUE(ImmGetConversionStatus(hIMC, &conversion, &sentence));
    EXPECT_EQ(conversion, DWORD{IME_CMODE_ALPHANUMERIC});
    EXPECT_EQ(sentence, 0u);
    // The mode set as IME_CMODE_HANGUL reads back as IME_CMODE_NATIVE; either out pointer may be
    // null to skip that value.
    ASSERT_TRUE(ImmSetConversionStatus(hIMC, IME_CMODE_HANGUL, 8));
    ASSERT_TRUE(ImmGetConversionStatus(hIMC, &conversion, nullptr));
    EXPECT_EQ(conversion, DWORD{IME_CMODE_NATIVE});
    ASSERT_TRUE(ImmGetConversionStatus(hIMC, nullptr, &sentence));
    EXPECT_EQ(sentence, 8u);

    POINT pos = {-1000, -1000};
    ASSERT_TRUE(ImmSetStatusWindowPos(hIMC, &pos));
    POINT read = {0, 0};
    ASSERT_TRUE(ImmGetStatusWindowPos(hIMC, &read));
    EXPECT_EQ(read.x, -1000);
    EXPECT_EQ(read.y, -1000);
    EXPECT_FALSE(ImmSetStatusWindowPos(hIMC, nullptr));
    ImmDestroyContext(hIMC);
    // After ImmDestroyContext the same handle no longer accepts a status-window position.
    EXPECT_FALSE(ImmSetStatusWindowPos(hIMC, &pos));
}

}  // namespace
