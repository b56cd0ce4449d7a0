// The main dialog: opening, the poll of the units, the lists and the routing of
// its events.
#include "settings/drv_prop_dlg.h"

#include "device/ioctl.h"
#include "settings/dialog_text.h"
#include "settings/install_record.h"
#include "settings/resource.h"
#include "settings/settings_record.h"
#include "settings/text.h"
#include "ui/app.h"

BEGIN_MESSAGE_MAP(CDrvPropDlg, CDialog)
    ON_BN_CLICKED(IDC_BTN_APPLY, &CDrvPropDlg::OnApply)
    ON_BN_CLICKED(IDC_BTN_DEFAULT, &CDrvPropDlg::OnDefault)
    ON_BN_CLICKED(IDC_CHK_MATCH_ASIO_RATE, &CDrvPropDlg::OnMatchAsioRate)
    ON_BN_CLICKED(IDC_BTN_README, &CDrvPropDlg::OnReadme)
    ON_WM_HSCROLL(&CDrvPropDlg::OnHScroll)
    ON_CBN_SELCHANGE(IDC_CMB_FREQ, &CDrvPropDlg::OnRateSelChange)
    ON_CBN_DROPDOWN(IDC_CMB_FREQ, &CDrvPropDlg::OnRateDropDown)
    ON_CBN_CLOSEUP(IDC_CMB_FREQ, &CDrvPropDlg::OnRateCloseUp)
    ON_CBN_SELCHANGE(IDC_CMB_DEVICE, &CDrvPropDlg::OnDevSelChange)
    ON_WM_TIMER(&CDrvPropDlg::OnTimer)
END_MESSAGE_MAP()

CDrvPropDlg::CDrvPropDlg(CWnd* parent)
    : CDialog(IDD_DRVPROP_DIALOG, parent),
      m_curSettings(device::DefaultSettings()),
      m_savedSettings(device::DefaultSettings()) {}

CDrvPropDlg::~CDrvPropDlg() = default;

// InitInstance calls this before IsAnyUnitPresent and before DoModal, so the table is filled
// before the dialog opens.
void CDrvPropDlg::FillUnitPaths() { m_devPaths.Fill(); }

bool CDrvPropDlg::IsAnyUnitPresent() const { return m_devPaths.IsAnyPresent(); }

void CDrvPropDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_BTN_APPLY, m_btnApply);
    DDX_Control(dx, IDC_SLD_BUFFER, m_sldBuffer);
    DDX_Control(dx, IDC_CMB_DEVICE, m_cmbDev);
    DDX_Control(dx, IDC_CMB_FREQ, m_cmbFreq);
    DDX_Control(dx, IDC_BTN_README, m_btnReadme);
    DDX_Check(dx, IDC_CHK_MATCH_ASIO_RATE, m_bMatchAsioRate);
}

BOOL CDrvPropDlg::PreTranslateMessage(MSG* msg) {
    // The wheel would move the slider or step through a list without the user
    // meaning to; it does nothing anywhere in this dialog.
    if (msg != nullptr && msg->message == WM_MOUSEWHEEL && (msg->hwnd == m_hWnd || IsChild(msg->hwnd))) return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

BOOL CDrvPropDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    DRV_SETTINGS_BUFFER buffer = settings::DefaultSettingsBuffer();
    // A failed read or an nResult of 0 ends the dialog at once with a message, rather than showing
    // default settings.
    if (!m_devPaths.GetSettings(buffer) || buffer.nResult == 0) {
        settings::ShowMessage(IDS_CONNECT_DEVICE);
        EndWithCancel();
        return TRUE;
    }
    m_curSettings = buffer.settings;
    // Both copies start from what the unit reported, which is why Apply starts disabled below.
    m_savedSettings = m_curSettings;

    m_cmbFreq.Init(&m_devPaths);
    m_cmbDev.Init(&m_devPaths, settings::ModelName());
    // -1 means no unit is chosen yet. Init marked every slot absent, so the first poll finds a
    // change and SelectUnit falls back to the lowest present slot.
    m_nCurUnit = -1;

    SetWindowText(settings::WindowTitle());

    std::wstring version;
    std::wstring versionLine;
    // The version line is shown only when both the installed value and the string template are
    // found; otherwise the field is left empty rather than showing the placeholder.
    if (ReadInstallValue(L"version", version) && settings::LoadProgramString(IDS_VERSION_LINE, versionLine))
        versionLine = settings::ReplaceAll(versionLine, settings::kVersionPlaceholder, version);
    else
        versionLine.clear();
    GetDlgItem(IDC_STC_VERSION).SetWindowText(versionLine);

    std::wstring copyright;
    if (ReadInstallValue(L"copyright", copyright))
        GetDlgItem(IDC_STC_COPYRIGHT).SetWindowText(copyright);
    else
        SetTextFromTable(IDC_STC_COPYRIGHT, IDS_COPYRIGHT);

    // Maps each static control to its string-table entry, so all fixed texts are loaded in one
    // loop.
    static const struct {
        int control;
        UINT string;
    } kTexts[] = {
        {IDC_GRP_BUFFER, IDS_AUDIO_BUFFER_SIZE},
        {IDC_STC_MIN, IDS_MIN},
        {IDC_STC_MAX, IDS_MAX},
        {IDC_GRP_PERFORMANCE, IDS_PERFORMANCE},
        {IDC_STC_REALTIME, IDS_REAL_TIME},
        {IDC_STC_STABILITY, IDS_STABILITY},
        {IDC_GRP_WINSOUND, IDS_WINSOUND_SETTING},
        {IDC_CHK_MATCH_ASIO_RATE, IDS_MATCH_ASIO_RATE},
        {IDC_GRP_ASIO, IDS_ASIO_SETTING},
        {IDC_STC_ASIO_BUFFER_LABEL, IDS_ASIO_BUFFER_SIZE},
        {IDC_STC_ASIO_CREDIT, IDS_ASIO_CREDIT},
        {IDC_BTN_README, IDS_SHOW_README},
        {IDOK, IDS_CLOSE},
        {IDCANCEL, IDS_REVERT},
        {IDC_BTN_APPLY, IDS_APPLY},
        {IDC_BTN_DEFAULT, IDS_DEFAULT},
    };
    for (const auto& text : kTexts) SetTextFromTable(text.control, text.string);

    LoadControls();
    m_btnApply.EnableWindow(FALSE);
    m_btnReadme.EnableWindow(settings::ReadmeExists());

    // The first poll runs before the timer starts, so the lists are already filled when the dialog
    // appears.
    PollUnits();
    UpdateBufferDisplay();
    LayoutBufferLabels();

    StartPollTimer();
    return TRUE;
}

bool CDrvPropDlg::SetTextFromTable(int controlId, UINT stringId) {
    return settings::SetTextFromTable(*this, controlId, stringId);
}

// Calls EnableWindow only for a control whose state differs. It returns the requested state, which
// lets PollUnits stop when no unit is selected.
BOOL CDrvPropDlg::EnableUnitControls(BOOL enable) {
    const bool wanted = enable != FALSE;
    if ((m_cmbDev.IsWindowEnabled() != FALSE) != wanted) m_cmbDev.EnableWindow(wanted);
    if ((m_cmbFreq.IsWindowEnabled() != FALSE) != wanted) m_cmbFreq.EnableWindow(wanted);
    return enable;
}

void CDrvPropDlg::PollUnits() {
    if (m_cmbDev.Refresh()) m_nCurUnit = m_cmbDev.SelectUnit(m_nCurUnit);
    // With no unit selected, both lists are disabled and no request is sent.
    if (!EnableUnitControls(m_nCurUnit != -1)) return;
    // The unit gets its previous answer back; a failed request leaves it as it was.
    UNIT_STATUS status = m_unitStatus;
    if (!m_devPaths.SendRequest(m_nCurUnit, IOCTL_GET_CLOCK_STATUS, &status, sizeof status)) return;
    m_unitStatus = status;
    // The rate list is rebuilt and the driver's current rate reselected only after a status answer
    // arrives.
    m_cmbFreq.Refill(m_nCurUnit);
    m_cmbFreq.SelectRate(m_unitStatus.nDriverRate);
}

// The returned id is kept so that StopPollTimer kills a timer only while one runs; 0 stands for
// none.
void CDrvPropDlg::StartPollTimer() { m_nTimer = SetTimer(kPollTimerId, kPollPeriodMs); }

void CDrvPropDlg::StopPollTimer() {
    if (m_nTimer != 0) {
        KillTimer(m_nTimer);
        m_nTimer = 0;
    }
}

// The timer is stopped first, so no poll runs after the dialog has been told to end.
void CDrvPropDlg::EndWithCancel() {
    StopPollTimer();
    EndDialog(IDCANCEL);
}

void CDrvPropDlg::OnTimer(UINT_PTR id) {
    PollUnits();
    UpdateBufferDisplay();
    CDialog::OnTimer(id);
}

void CDrvPropDlg::OnDevSelChange() {
    const int item = m_cmbDev.GetCurSel();
    // An item's data is its slot index. No selection is CB_ERR, which the cast turns into a huge
    // value, so it fails the range test below and becomes -1. The next poll then disables the
    // lists.
    const DWORD_PTR unit = item == CB_ERR ? static_cast<DWORD_PTR>(CB_ERR) : m_cmbDev.GetItemData(item);
    m_nCurUnit = unit < static_cast<DWORD_PTR>(CDevPathTable::kEntryCount) ? static_cast<int>(unit) : -1;
    PollUnits();
}

void CDrvPropDlg::OnRateSelChange() {
    const int item = m_cmbFreq.GetCurSel();
    if (item == CB_ERR) return;
    const uint32_t rate = static_cast<uint32_t>(m_cmbFreq.GetItemData(item));
    // A rate is sent only while a valid unit is selected.
    if (!CDevPathTable::IsValidIndex(m_nCurUnit)) return;
    // Takes effect at once; the polls show whether the unit took it.
    RATE_REQ request{0, rate};
    m_devPaths.SendRequest(m_nCurUnit, IOCTL_SET_DRIVER_RATE, &request, sizeof request);
}

// While the user chooses a rate, no poll rebuilds or reselects the list.
void CDrvPropDlg::OnRateDropDown() { StopPollTimer(); }

// Polling resumes when the list closes; the next poll may reselect the rate the unit actually
// reports.
void CDrvPropDlg::OnRateCloseUp() { StartPollTimer(); }

void CDrvPropDlg::OnReadme() { settings::OpenReadme(m_hWnd); }
