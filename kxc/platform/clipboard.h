#ifndef KXC_PLATFORM_CLIPBOARD_H_
#define KXC_PLATFORM_CLIPBOARD_H_

// The clipboard: a process-wide store of data blocks, one per format, and the movable
// memory blocks (HGLOBAL) that carry data into it.
//
// Writing follows the usual sequence: OpenClipboard, EmptyClipboard, GlobalAlloc a block,
// GlobalLock it, fill it, GlobalUnlock, SetClipboardData (the store takes the block over),
// CloseClipboard. One thread at a time has the clipboard open; OpenClipboard by another
// thread fails at once (it never waits), so a writer that cannot open it simply loses
// that copy. Reading back (hosts showing the text, tests) goes through GetClipboardData
// inside an open/close pair, or through KXGetClipboardText, which needs no open.
//
// Every change of the contents (EmptyClipboard, a successful SetClipboardData) raises
// GetClipboardSequenceNumber by one, so a reader can tell whether anything was written.
//
// Blocks: GlobalAlloc returns a handle to a zero-filled block of the given size; the
// handle is checked by every call, so a stale or foreign handle fails instead of
// touching memory. The caller owns a block until SetClipboardData succeeds with it; from
// then on the store owns it and frees it when it is replaced or emptied, and the caller
// must not free, lock or write it any more.
//
// Failures set the system last error (GetLastError): ERROR_ACCESS_DENIED when the
// clipboard is not open by the calling thread (or is open by another one),
// ERROR_INVALID_HANDLE for a handle that is not a live block, ERROR_INVALID_PARAMETER for
// a size of 0 or format 0, ERROR_NOT_ENOUGH_MEMORY when allocation fails.
//
// Thread safety: every function may be called from any thread.

#include <cstddef>

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

typedef void* HGLOBAL;
typedef size_t SIZE_T;

// GlobalAlloc flags. Blocks are always zero-filled and movable; the flags are accepted
// for the callers' sake and change nothing.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// Clipboard formats. CF_TEXT is terminated text; any other nonzero value names an opaque
// block.
#define CF_TEXT 1u

// Opens the clipboard for the calling thread (the owner window is ignored). Opening it
// again from the thread that has it open succeeds. Returns FALSE when another thread has
// it open.
KXC_API BOOL OpenClipboard(HWND hWndNewOwner);
// Closes it. Returns FALSE when the calling thread does not have it open.
KXC_API BOOL CloseClipboard();
// Frees every stored block. REQUIRES: the clipboard is open by the calling thread
// (else FALSE).
KXC_API BOOL EmptyClipboard();
// Stores hMem as the data of uFormat, freeing the block stored before for that format.
// REQUIRES: the clipboard is open by the calling thread. Returns hMem, or NULL on failure
// (not open, hMem not a live block, or already the store's, uFormat 0), in which case the
// caller still owns hMem.
KXC_API HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The block stored for uFormat, or NULL when none is. The block stays the store's; read it
// through GlobalLock/GlobalUnlock before the clipboard is closed.
// REQUIRES: the clipboard is open by the calling thread (else NULL).
KXC_API HANDLE GetClipboardData(UINT uFormat);
// Counts changes of the contents since the process started.
KXC_API DWORD GetClipboardSequenceNumber();

// Allocates a zero-filled block of dwBytes bytes. Returns NULL for 0 bytes or when memory
// runs out.
KXC_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Frees a block that the caller owns. Returns NULL on success, hMem on failure (not a live
// block, or one that the clipboard owns).
KXC_API HGLOBAL GlobalFree(HGLOBAL hMem);
// The block's memory, valid until the block is freed; each lock counts until unlocked.
// NULL for a handle that is not a live block.
KXC_API LPVOID GlobalLock(HGLOBAL hMem);
// Undoes one GlobalLock. Returns TRUE while locks remain, FALSE when none remains (the
// last one was undone, or none was taken) or the handle is not a live block
// (ERROR_INVALID_HANDLE).
KXC_API BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size in bytes, 0 for a handle that is not a live block.
KXC_API SIZE_T GlobalSize(HGLOBAL hMem);

// The CF_TEXT data as it stands: the bytes of the stored block up to its first zero byte
// (or the whole block when it has none). Empty when no text is stored. Needs no
// OpenClipboard and never fails because another thread has the clipboard open.
KXC_API CString KXGetClipboardText();

#endif  // KXC_PLATFORM_CLIPBOARD_H_
