/*
 * Binds the dialog's text field to m_strInput during data exchange.
 */
#include "kxc/frame/internal/input_dlg.h"

CInputDlg::CInputDlg(CWnd* pParent) : CDialog(kTemplateId, pParent) {}

void CInputDlg::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, kInputFieldId, m_strInput); }
