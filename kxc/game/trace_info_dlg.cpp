/*
 * Implements a one-field text dialog; CDialog does the work, and this class only supplies its
 * template, its field binding and its focus choice.
 */
#include "kxc/game/trace_info_dlg.h"

CTraceInfoDlg::CTraceInfoDlg(CWnd* pParent) : CDialog(kTemplateId, pParent) {}

CTraceInfoDlg::~CTraceInfoDlg() noexcept(false) {}

BOOL CTraceInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    return FALSE;
}

void CTraceInfoDlg::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, kInfoFieldId, m_strInfo); }

// With no entries, every message falls through to CDialog's handlers.
BEGIN_MESSAGE_MAP(CTraceInfoDlg, CDialog)
END_MESSAGE_MAP()
