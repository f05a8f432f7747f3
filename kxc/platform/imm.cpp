/*
 * Keeps every input context and every window's association in one process-wide table guarded by a
 * single mutex. ImmCreateContext hands out the next counter value as a handle; ImmDestroyContext
 * erases the context together with every association that points at it. The composition,
 * conversion and status-position calls all go through WithContext, which looks the handle up under
 * the lock and runs a lambda on the live context, or returns a fallback for an unknown handle. The
 * calls here only store and return state and send no window messages.
 */
#include "kxc/platform/imm.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace {

// Defaults give a new context an empty composition in Latin mode with its status window at the
// origin.
struct InputContext {
    std::string composition;
    DWORD conversion = IME_CMODE_ALPHANUMERIC;
    DWORD sentence = 0;
    POINT statusPos = {0, 0};
};

// Every context and every window's association, under one lock.
struct ContextTable {
    std::mutex mutex;
    // Starts at 1 so the first handle is non-null, and only ever increases, so handles are not
    // reused.
    uintptr_t nextHandle = 1;
    std::map<HIMC, InputContext> contexts;
    // Several windows may map to the same context, which is why ImmDestroyContext has to scan this
    // map.
    std::map<HWND, HIMC> associations;
};

ContextTable& Table() {
    static ContextTable* table = new ContextTable;  // never destroyed: usable at exit
    return *table;
}

// Runs fn on the live context hIMC under the table's lock and returns its result, or
// `missing` when there is no such context.
template <typename Result, typename Fn>
Result WithContext(HIMC hIMC, Result missing, Fn fn) {
    ContextTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.contexts.find(hIMC);
    // fn runs while the non-recursive mutex is held, so it must not call back into these
    // functions.
    return found == table.contexts.end() ? missing : fn(found->second);
}

}  // namespace

HIMC ImmCreateContext() {
    ContextTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The handle is the counter value itself: the third context created is (HIMC)3.
    HIMC hIMC = reinterpret_cast<HIMC>(table.nextHandle++);
    table.contexts.emplace(hIMC, InputContext());
    return hIMC;
}

BOOL ImmDestroyContext(HIMC hIMC) {
    ContextTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.contexts.erase(hIMC) == 0) {
        return FALSE;
    }
    for (auto it = table.associations.begin(); it != table.associations.end();) {
        // erase returns the next iterator, which keeps the loop valid while it removes entries.
        it = it->second == hIMC ? table.associations.erase(it) : std::next(it);
    }
    return TRUE;
}

HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC) {
    ContextTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // A null hIMC is allowed and means detach; a non-null handle that is not live is rejected
    // before the existing association is touched.
    if (hWnd == nullptr || (hIMC != nullptr && table.contexts.count(hIMC) == 0)) {
        return nullptr;
    }
    HIMC previous = nullptr;
    auto found = table.associations.find(hWnd);
    if (found != table.associations.end()) {
        previous = found->second;
        // The old entry is erased first because emplace would leave an existing key unchanged.
        table.associations.erase(found);
    }
    if (hIMC != nullptr) {
        table.associations.emplace(hWnd, hIMC);
    }
    return previous;
}

HIMC ImmGetContext(HWND hWnd) {
    ContextTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.associations.find(hWnd);
    return found == table.associations.end() ? nullptr : found->second;
}

// ImmGetContext takes no count, so there is nothing to undo here.
BOOL ImmReleaseContext(HWND, HIMC) { return TRUE; }

LONG ImmGetCompositionStringA(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen) {
    // Only GCS_COMPSTR is kept; the arguments are checked before the lock is taken.
    if (dwIndex != GCS_COMPSTR || (lpBuf == nullptr && dwBufLen > 0)) {
        return IMM_ERROR_GENERAL;
    }
    return WithContext(hIMC, LONG{IMM_ERROR_GENERAL}, [&](InputContext& context) {
        const std::string& text = context.composition;
        if (dwBufLen == 0) {
            return static_cast<LONG>(text.size());
        }
        // With a 4-byte composition and dwBufLen 3, three bytes are copied and 3 is returned; with
        // dwBufLen 0, 4 is returned and lpBuf is not touched.
        size_t n = text.size() < dwBufLen ? text.size() : dwBufLen;
        std::memcpy(lpBuf, text.data(), n);
        return static_cast<LONG>(n);
    });
}

BOOL ImmSetCompositionStringA(HIMC hIMC, DWORD dwIndex, LPVOID lpComp, DWORD dwCompLen, LPVOID,
                              DWORD) {
    if (dwIndex != SCS_SETSTR || (lpComp == nullptr && dwCompLen > 0)) {
        return FALSE;
    }
    return WithContext(hIMC, FALSE, [&](InputContext& context) {
        // A null lpComp with length 0 passes the check above and assigns an empty string without
        // reading through the pointer.
        context.composition.assign(static_cast<const char*>(lpComp), lpComp ? dwCompLen : 0);
        return TRUE;
    });
}

BOOL ImmGetConversionStatus(HIMC hIMC, LPDWORD lpfdwConversion, LPDWORD lpfdwSentence) {
    return WithContext(hIMC, FALSE, [&](InputContext& context) {
        if (lpfdwConversion != nullptr) {
            *lpfdwConversion = context.conversion;
        }
        if (lpfdwSentence != nullptr) {
            *lpfdwSentence = context.sentence;
        }
        return TRUE;
    });
}

BOOL ImmSetConversionStatus(HIMC hIMC, DWORD fdwConversion, DWORD fdwSentence) {
    return WithContext(hIMC, FALSE, [&](InputContext& context) {
        context.conversion = fdwConversion;
        context.sentence = fdwSentence;
        return TRUE;
    });
}

BOOL ImmSetStatusWindowPos(HIMC hIMC, LPPOINT lpptPos) {
    if (lpptPos == nullptr) {
        return FALSE;
    }
    return WithContext(hIMC, FALSE, [&](InputContext& context) {
        context.statusPos = *lpptPos;
        return TRUE;
    });
}

BOOL ImmGetStatusWindowPos(HIMC hIMC, LPPOINT lpptPos) {
    if (lpptPos == nullptr) {
        return FALSE;
    }
    return WithContext(hIMC, FALSE, [&](InputContext& context) {
        *lpptPos = context.statusPos;
        return TRUE;
    });
}
