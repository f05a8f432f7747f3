#ifndef KXC_GAME_TRACE_INFO_DLG_H_
#define KXC_GAME_TRACE_INFO_DLG_H_

// CTraceInfoDlg: a modal dialog that shows one text, for instance trace information, in
// one text field.
//
// The host sets m_strInfo and runs the dialog with DoModal. The field (control 1000 of
// template 129) shows m_strInfo while the dialog runs; when the dialog ends with IDOK,
// m_strInfo holds the field's text, otherwise it is left as it was. The template itself is
// the host's; the library never opens the dialog on its own. How DoModal reaches a user is
// up to the modal runner (see kxc/platform/dialog.h).
//
// Thread safety: distinct objects safe; one dialog is used by one thread at a time.

#include "kxc/platform/cstring.h"
#include "kxc/platform/dialog.h"
#include "kxc/platform/export.h"

class KXC_API CTraceInfoDlg : public CDialog {
public:
    static constexpr UINT kTemplateId = 129;
    static constexpr int kInfoFieldId = 1000;

    // A dialog on template 129 owned by pParent (may be null), with an empty text.
    explicit CTraceInfoDlg(CWnd* pParent = nullptr);
    ~CTraceInfoDlg() noexcept(false) override;

    // Runs CDialog's initialisation (the text goes into the field) and returns FALSE: the
    // dialog does not ask for the focus to go to its first control.
    BOOL OnInitDialog() override;

    CString m_strInfo;  // the text in the field

protected:
    // Binds control 1000 to m_strInfo.
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};

#endif  // KXC_GAME_TRACE_INFO_DLG_H_
