/*
 * Emulates the clipboard and movable-memory calls with one process-wide Store guarded by a single
 * mutex. GlobalAlloc registers each Block in the live set and hands out the Block's address as the
 * handle. Every other call checks the handle against that set under the lock before touching the
 * block. SetClipboardData moves a caller's block into the per-format map and marks it store-owned;
 * EmptyClipboard or a later store for the same format then frees it. The open flag and the opening
 * thread gate EmptyClipboard, SetClipboardData, GetClipboardData and CloseClipboard, while
 * KXGetClipboardText and GetClipboardSequenceNumber read under the mutex without that check.
 */
#include "kxc/platform/clipboard.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "kxc/platform/last_error.h"

namespace {

// locks counts GlobalLock calls not yet undone. ownedByStore marks a block handed over by
// SetClipboardData, which GlobalFree and a second SetClipboardData then refuse.
struct Block {
    std::unique_ptr<BYTE[]> data;
    SIZE_T size = 0;
    int locks = 0;
    bool ownedByStore = false;
};

// The whole store sits behind one mutex: blocks, their registry and the open state. The
// calls are short, and the clipboard is a diagnostic channel, not a hot path.
struct Store {
    std::mutex mutex;
    std::unordered_set<Block*> live;  // every block GlobalAlloc made and nobody freed
    std::map<UINT, Block*> data;      // the store's blocks by format
    bool open = false;
    std::thread::id opener;
    DWORD sequence = 0;
};

Store& TheStore() {
    // Never destroyed: threads of the host may still write while statics are torn down.
    static Store* store = new Store;
    return *store;
}

// The handle is used only as a lookup key before any dereference, so a freed or foreign pointer
// yields nullptr without being read.
Block* FindLive(Store& s, HANDLE h) {
    Block* block = static_cast<Block*>(h);
    return s.live.count(block) != 0 ? block : nullptr;
}

void FreeBlock(Store& s, Block* block) {
    s.live.erase(block);
    delete block;
}

bool OpenByCaller(const Store& s) { return s.open && s.opener == std::this_thread::get_id(); }

// The HANDLE-returning calls ignore this FALSE and return nullptr themselves.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL OpenClipboard(HWND /*hWndNewOwner*/) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A repeated open from the owning thread succeeds but is not counted, so a single
    // CloseClipboard closes it.
    if (s.open && s.opener != std::this_thread::get_id()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    s.open = true;
    s.opener = std::this_thread::get_id();
    return TRUE;
}

BOOL CloseClipboard() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenByCaller(s)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    s.open = false;
    s.opener = std::thread::id();
    return TRUE;
}

BOOL EmptyClipboard() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenByCaller(s)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    for (auto& entry : s.data) {
        FreeBlock(s, entry.second);
    }
    s.data.clear();
    // Raised even when no format was stored.
    ++s.sequence;
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenByCaller(s)) {
        Fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (uFormat == 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Block* block = FindLive(s, hMem);
    // Because store-owned blocks are rejected here, hMem can never be the old block freed just
    // below for the same format.
    if (block == nullptr || block->ownedByStore) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto it = s.data.find(uFormat);
    if (it != s.data.end()) {
        FreeBlock(s, it->second);
    }
    block->ownedByStore = true;
    s.data[uFormat] = block;
    ++s.sequence;
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenByCaller(s)) {
        Fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto it = s.data.find(uFormat);
    return it != s.data.end() ? it->second : nullptr;
}

DWORD GetClipboardSequenceNumber() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sequence;
}

HGLOBAL GlobalAlloc(UINT /*uFlags*/, SIZE_T dwBytes) {
    if (dwBytes == 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<Block> block(new (std::nothrow) Block);
    // The value-initialised array gives the zero fill. Both allocations happen before the mutex is
    // taken, and the unique_ptr frees the Block when the data allocation fails.
    BYTE* data = block ? new (std::nothrow) BYTE[dwBytes]() : nullptr;
    if (data == nullptr) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->data.reset(data);
    block->size = dwBytes;
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.insert(block.get());
    return block.release();
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    Block* block = FindLive(s, hMem);
    if (block == nullptr || block->ownedByStore) {
        Fail(ERROR_INVALID_HANDLE);
        // Returning hMem rather than NULL tells the caller the block is still theirs.
        return hMem;
    }
    FreeBlock(s, block);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Store-owned blocks may be locked too, which is how GetClipboardData readers reach the bytes.
    Block* block = FindLive(s, hMem);
    if (block == nullptr) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++block->locks;
    return block->data.get();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    Block* block = FindLive(s, hMem);
    if (block == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (block->locks > 0) {
        --block->locks;
    }
    // Cleared so that a FALSE meaning "no locks remain" can be told apart from a bad handle.
    SetLastError(ERROR_SUCCESS);
    return block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    Block* block = FindLive(s, hMem);
    return block != nullptr ? block->size : 0;
}

CString KXGetClipboardText() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.data.find(CF_TEXT);
    if (it == s.data.end()) {
        return CString();
    }
    const Block& block = *it->second;
    const char* text = reinterpret_cast<const char*>(block.data.get());
    // memchr is bounded by the block size, so text without a zero byte is read only to the block's
    // end. An 8-byte block holding "hi" followed by zeros gives length 2.
    const void* zero = std::memchr(text, '\0', block.size);
    size_t length = zero != nullptr ? static_cast<const char*>(zero) - text : block.size;
    return CString(text, static_cast<int>(length));
}
