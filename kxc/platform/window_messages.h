#ifndef KXC_PLATFORM_WINDOW_MESSAGES_H_
#define KXC_PLATFORM_WINDOW_MESSAGES_H_

// Window messages as values, and the sink through which an input layer hands them to a
// window's procedure.
//
// Headless windows have no message queue. Whoever produces messages for a window (the
// host's input layer, a test) passes each one as (message, wParam, lParam) to a
// WindowMessageSink, usually a lambda that calls the window object's WindowProc.

#include <functional>

#include "kxc/platform/win_types.h"

#define WM_CHAR 0x0102                  // wParam: one character byte
#define WM_IME_STARTCOMPOSITION 0x010D  // a composition begins
#define WM_IME_ENDCOMPOSITION 0x010E    // the composition is empty again
#define WM_IME_COMPOSITION 0x010F       // wParam: the character changed; lParam: GCS_* flags
#define WM_IME_NOTIFY 0x0282            // wParam: IMN_* command

// Delivers one message to a window procedure. Called on the window's thread.
using WindowMessageSink = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

#endif  // KXC_PLATFORM_WINDOW_MESSAGES_H_
