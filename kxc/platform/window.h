#ifndef KXC_PLATFORM_WINDOW_H_
#define KXC_PLATFORM_WINDOW_H_

// CWnd: a headless window with a text, an enabled state and text controls by id.
//
// There is no window system. A CWnd keeps what a window would show: its own text, whether
// it is enabled, and the texts of its child controls, addressed by control id as a dialog
// template would name them. A control comes into being the first time its text is set
// (usually by DDX_Text, see dialog.h) and stays until the window is destroyed.
//
// Handles: m_hWnd is null until the window is created (CreateHeadless, or CDialog::DoModal
// for the length of the modal run) and null again after DestroyWindow. Handle values are
// nonzero and unique in the process; they are never reused. The handle calls below
// (EnableWindow, IsWindowEnabled) reach a window by its handle while it exists.
//
// Message maps: a class may declare one with DECLARE_MESSAGE_MAP / BEGIN_MESSAGE_MAP /
// END_MESSAGE_MAP so that its GetMessageMap chain reads as usual. Maps hold no handlers:
// headless windows receive no messages.
//
// Thread safety: distinct objects safe; one window is used by one thread at a time.

#include <map>
#include <vector>

#include "kxc/platform/cstring.h"
#include "kxc/platform/object.h"

class CDataExchange;

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // 0 ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root map
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class KXC_API CWnd : public CObject {
    DECLARE_DYNAMIC(CWnd)

public:
    CWnd();
    // Destroys the window if it still exists.
    ~CWnd() noexcept(false) override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Gives the window a handle if it has none. Returns TRUE.
    BOOL CreateHeadless();
    // Releases the handle and the controls. Returns TRUE if there was a window, else FALSE.
    virtual BOOL DestroyWindow();

    void SetWindowText(LPCTSTR lpszString);
    // Copies the text into lpszStringBuf (at most nMaxCount bytes, terminated when
    // nMaxCount > 0). Returns the bytes copied, without the terminator.
    int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;

    // Sets the text of control nID, creating the control if needed.
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    // Copies the text of control nID as GetWindowText does; a missing control gives an
    // empty text and 0.
    int GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const;
    int GetDlgItemText(int nID, CString& rString) const;
    // The ids of the window's controls in the order they were created.
    std::vector<int> GetDlgItemIds() const;

    // Enables or disables the window. Returns nonzero if it was disabled before the call.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;

    // Disables the window while a modal dialog owned by it runs, and enables it again.
    virtual void BeginModalState();
    virtual void EndModalState();

    // Moves data between the controls and the members bound in DoDataExchange: TRUE reads
    // the controls into the members, FALSE writes the members to the controls. Returns TRUE.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();

    HWND m_hWnd;

protected:
    // Binds controls to members with DDX_Text. The default binds nothing.
    virtual void DoDataExchange(CDataExchange* pDX);

private:
    CString m_strText;
    BOOL m_bEnabled;
    std::map<int, CString> m_controls;
    std::vector<int> m_controlOrder;
};

// The handle forms of CWnd::EnableWindow and CWnd::IsWindowEnabled. A handle that names no
// existing window gives FALSE and changes nothing. Call them on the window's own thread,
// as its other members are.
KXC_API BOOL EnableWindow(HWND hWnd, BOOL bEnable);
KXC_API BOOL IsWindowEnabled(HWND hWnd);

// Inside a class body. Leaves the access at public.
#define DECLARE_MESSAGE_MAP()                     \
public:                                           \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// In one source file; only an empty map is possible (no handlers).
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY kEntries[] = {
#define END_MESSAGE_MAP()                                                            \
    { 0 }                                                                            \
    }                                                                                \
    ;                                                                                \
    static const AFX_MSGMAP kMap = {&TheBaseClass::GetThisMessageMap, &kEntries[0]}; \
    return &kMap;                                                                    \
    }

#endif  // KXC_PLATFORM_WINDOW_H_
