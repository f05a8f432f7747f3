#ifndef KXC_FRAME_INTERNAL_INPUT_DLG_H_
#define KXC_FRAME_INTERNAL_INPUT_DLG_H_

// The library's one-field input dialog: template 130, its text field 1001 bound to
// m_strInput.

#include "kxc/platform/dialog.h"

class CInputDlg : public CDialog {
public:
    static constexpr UINT kTemplateId = 130;
    static constexpr int kInputFieldId = 1001;

    explicit CInputDlg(CWnd* pParent = nullptr);

    CString m_strInput;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

#endif  // KXC_FRAME_INTERNAL_INPUT_DLG_H_
