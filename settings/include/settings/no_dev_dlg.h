// The dialog shown instead of the main one when no unit is connected at start
// (template 136): a message, README and OK.
#pragma once

#include "ui/wnd.h"

class CDrvPropNoDevDlg : public CDialog {
public:
    explicit CDrvPropNoDevDlg(CWnd* parent = nullptr);
    ~CDrvPropNoDevDlg() override;

protected:
    BOOL OnInitDialog() override;

private:
    void OnReadme();

    HICON m_hIcon;  // the application icon, loaded with the object

    DECLARE_MESSAGE_MAP()
};
