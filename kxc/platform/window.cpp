/*
 * Gives each CWnd a process-unique handle when it is created and enters it in a process-wide
 * table, so that the free handle functions can reach the object. The window's text, enabled flag
 * and control texts live in the object itself. CreateHeadless must run before any handle call can
 * find the window; DestroyWindow, which the destructor also runs, removes the entry, after which
 * those calls return FALSE. UpdateData reaches subclasses through the virtual DoDataExchange.
 */
#include "kxc/platform/window.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "kxc/platform/dialog.h"

IMPLEMENT_DYNAMIC(CWnd, CObject)

namespace {

// Handles count up from 1 and are never reused, so a stale handle never names a newer
// window.
HWND NewWindowHandle() {
    // Atomic, so windows created on different threads still get distinct values.
    static std::atomic<uintptr_t> next{1};
    return reinterpret_cast<HWND>(next.fetch_add(1));
}

// The windows that exist, by handle, for the handle calls.
struct WindowTable {
    // Guards windows; every read or change of the map takes it first.
    std::mutex mutex;
    std::map<HWND, CWnd*> windows;
};

WindowTable& Windows() {
    static WindowTable* table = new WindowTable;  // never destroyed: usable at exit
    return *table;
}

void AddWindow(HWND hWnd, CWnd* pWnd) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    Windows().windows[hWnd] = pWnd;
}

void RemoveWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    Windows().windows.erase(hWnd);
}

// Runs fn on the window hWnd under the table's lock, so that the window cannot be
// destroyed meanwhile; FALSE when there is no such window.
template <typename Fn>
BOOL WithWindow(HWND hWnd, Fn fn) {
    std::lock_guard<std::mutex> lock(Windows().mutex);
    auto found = Windows().windows.find(hWnd);
    // fn runs while the lock is held, so it must not call AddWindow, RemoveWindow or WithWindow,
    // which would lock the same non-recursive mutex again.
    return found == Windows().windows.end() ? FALSE : fn(*found->second);
}

// snprintf cuts the text to fit and terminates it, and the result mirrors that: with text "hello"
// and nMaxCount 4 the buffer gets "hel" and 3 comes back; with nMaxCount 6 it gets all of it and
// 5.
int CopyOut(const CString& text, LPTSTR lpBuffer, int nMaxCount) {
    if (lpBuffer == nullptr || nMaxCount <= 0) {
        return 0;
    }
    std::snprintf(lpBuffer, static_cast<size_t>(nMaxCount), "%s", static_cast<const char*>(text));
    return text.GetLength() < nMaxCount ? text.GetLength() : nMaxCount - 1;
}

}  // namespace

CWnd::CWnd() : m_hWnd(nullptr), m_bEnabled(TRUE) {}

// The qualified call runs this class's version, whatever a subclass overrides.
CWnd::~CWnd() noexcept(false) { CWnd::DestroyWindow(); }

// A second call on a live window keeps its handle and table entry.
BOOL CWnd::CreateHeadless() {
    if (m_hWnd == nullptr) {
        m_hWnd = NewWindowHandle();
        AddWindow(m_hWnd, this);
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    RemoveWindow(m_hWnd);
    m_hWnd = nullptr;
    // Controls go with the window, so a window created again starts with none.
    m_controls.clear();
    m_controlOrder.clear();
    return TRUE;
}

void CWnd::SetWindowText(LPCTSTR lpszString) { m_strText = lpszString ? lpszString : ""; }

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
    return CopyOut(m_strText, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowText(CString& rString) const { rString = m_strText; }

int CWnd::GetWindowTextLength() const { return m_strText.GetLength(); }

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    // emplace leaves an existing entry untouched, so only a control's first setting appends its
    // id; later settings just overwrite the text.
    auto inserted = m_controls.emplace(nID, CString());
    if (inserted.second) {
        m_controlOrder.push_back(nID);
    }
    inserted.first->second = lpszString ? lpszString : "";
}

int CWnd::GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const {
    auto found = m_controls.find(nID);
    return CopyOut(found == m_controls.end() ? CString() : found->second, lpStr, nMaxCount);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    auto found = m_controls.find(nID);
    rString = found == m_controls.end() ? CString() : found->second;
    return rString.GetLength();
}

std::vector<int> CWnd::GetDlgItemIds() const { return m_controlOrder; }

BOOL CWnd::EnableWindow(BOOL bEnable) {
    // Example: an enabled window given EnableWindow(FALSE) returns FALSE; the same call again
    // returns TRUE.
    BOOL wasDisabled = !m_bEnabled;
    m_bEnabled = bEnable ? TRUE : FALSE;
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return m_bEnabled; }

void CWnd::BeginModalState() { EnableWindow(FALSE); }

void CWnd::EndModalState() { EnableWindow(TRUE); }

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    // dx carries the direction; DoDataExchange of the most derived class does the moving, and the
    // result is TRUE whatever it does.
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // Root map: no base map (null) and one entry, the terminating 0.
    static const AFX_MSGMAP_ENTRY kEntries[] = {{0}};
    static const AFX_MSGMAP kMap = {nullptr, &kEntries[0]};
    return &kMap;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    // An unknown handle and a window that was enabled before both give FALSE here.
    return WithWindow(hWnd, [&](CWnd& wnd) { return wnd.EnableWindow(bEnable); });
}

BOOL IsWindowEnabled(HWND hWnd) {
    return WithWindow(hWnd, [](CWnd& wnd) { return wnd.IsWindowEnabled(); });
}
