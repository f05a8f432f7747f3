#include "kxc/frame/input_dialog.h"

#include "kxc/frame/internal/input_dlg.h"

CString GetInputFromDialog(LPCTSTR lpszTitle, LPCTSTR lpszDefault) {
    CInputDlg dialog;
    dialog.SetWindowText(lpszTitle);
    dialog.m_strInput = lpszDefault;
    // Never shown (no DoModal): the default is the answer.
    return CString(lpszDefault);
}
