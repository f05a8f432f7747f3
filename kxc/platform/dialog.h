#ifndef KXC_PLATFORM_DIALOG_H_
#define KXC_PLATFORM_DIALOG_H_

// CDialog: a headless modal dialog whose user is a replaceable runner.
//
// A dialog names its template by id (the host owns the templates; here the id only
// identifies the dialog) and binds its text controls to CString members in DoDataExchange
// with DDX_Text. DoModal then:
//   1. creates the window (m_hWnd set) and disables the parent while the dialog runs;
//   2. calls OnInitDialog, whose default pushes the members into the controls;
//   3. hands the dialog to the modal runner, which plays the user: it reads and writes the
//      controls with GetDlgItemText / SetDlgItemText and answers IDOK, IDCANCEL or another
//      result;
//   4. calls OnOK for IDOK (default: pull the controls into the members, then
//      EndDialog(IDOK)) or OnCancel for IDCANCEL (default: EndDialog(IDCANCEL)); any other
//      answer ends the dialog with that answer;
//   5. destroys the window, enables the parent again and returns the result given to
//      EndDialog, or the runner's answer if the handler did not call EndDialog.
//
// The runner is process-wide (SetModalDialogRunner). The default one works on a terminal:
// when standard input is a terminal it writes the window text and the text of the first
// control to standard output, reads one line as that control's new text and answers IDOK
// (end of input answers IDCANCEL); when standard input is not a terminal it answers
// IDCANCEL at once, so unattended programs never wait.
//
// Blocking: DoModal blocks for as long as the runner does; the default runner on a
// terminal waits for a line without bound.
//
// Thread safety: distinct dialogs may run on distinct threads; one dialog is used by one
// thread. SetModalDialogRunner may be called from any thread; a DoModal already running
// keeps the runner it started with.

#include <functional>

#include "kxc/platform/window.h"

#define IDOK 1
#define IDCANCEL 2

// What DDX_Text needs to know: which window, and which way the data moves.
class KXC_API CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);

    BOOL m_bSaveAndValidate;  // TRUE: controls -> members; FALSE: members -> controls
    CWnd* m_pDlgWnd;
};

// Moves text between control nIDC of pDX's window and `value`, in pDX's direction.
KXC_API void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class KXC_API CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() noexcept(false) override;

    // Runs the dialog as described above. Returns the dialog's result.
    virtual INT_PTR DoModal();
    // Default: UpdateData(FALSE); returns TRUE.
    virtual BOOL OnInitDialog();

    // Ends the modal run with nResult as DoModal's result.
    void EndDialog(int nResult);

    UINT m_nIDTemplate;  // 0 for a dialog built without a template
    CWnd* m_pParentWnd;  // not owned; may be null

protected:
    // Default: UpdateData(TRUE), then EndDialog(IDOK).
    virtual void OnOK();
    // Default: EndDialog(IDCANCEL).
    virtual void OnCancel();

private:
    int m_nModalResult;
    BOOL m_bEnded;
};

// Plays the user of every later DoModal in the process. An empty function restores the
// default runner.
using ModalDialogRunner = std::function<int(CDialog& dialog)>;
KXC_API void SetModalDialogRunner(ModalDialogRunner runner);

#endif  // KXC_PLATFORM_DIALOG_H_
