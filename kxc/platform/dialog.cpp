#include "kxc/platform/dialog.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "kxc/platform/internal/console_dialog_runner.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

std::mutex& RunnerMutex() {
    static std::mutex mutex;
    return mutex;
}

ModalDialogRunner& Runner() {
    static ModalDialogRunner runner;
    return runner;
}

// A copy, so that a runner replaced while a dialog runs does not pull the function out
// from under it.
ModalDialogRunner CurrentRunner() {
    std::lock_guard<std::mutex> lock(RunnerMutex());
    if (Runner()) {
        return Runner();
    }
    return [](CDialog& dialog) { return RunDialogOnConsole(dialog, STDIN_FILENO, stdout); };
}

}  // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    if (pDX->m_bSaveAndValidate) {
        pDX->m_pDlgWnd->GetDlgItemText(nIDC, value);
    } else {
        pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
    }
}

CDialog::CDialog() : CDialog(0, nullptr) {}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd), m_nModalResult(0), m_bEnded(FALSE) {}

CDialog::~CDialog() noexcept(false) {}

INT_PTR CDialog::DoModal() {
    ModalDialogRunner runner = CurrentRunner();
    CreateHeadless();
    m_bEnded = FALSE;
    m_nModalResult = 0;
    // Only a parent that was enabled is enabled again afterwards.
    BOOL parentWasEnabled = m_pParentWnd != nullptr && m_pParentWnd->IsWindowEnabled();
    if (parentWasEnabled) {
        m_pParentWnd->BeginModalState();
    }

    OnInitDialog();
    int answer = runner(*this);
    if (answer == IDOK) {
        OnOK();
    } else if (answer == IDCANCEL) {
        OnCancel();
    } else {
        EndDialog(answer);
    }
    // A headless dialog has nobody to keep it open for: a handler that declined to end
    // it still ends the run, with the runner's answer.
    INT_PTR result = m_bEnded ? m_nModalResult : answer;

    DestroyWindow();
    if (parentWasEnabled) {
        m_pParentWnd->EndModalState();
    }
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void SetModalDialogRunner(ModalDialogRunner runner) {
    std::lock_guard<std::mutex> lock(RunnerMutex());
    Runner() = std::move(runner);
}
