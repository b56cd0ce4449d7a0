// mxwineprobe: plays the user of the settings program under Wine. It finds the
// program's dialogs among the top-level windows, reads back what a user sees
// (texts, list items, slider position, message boxes) and acts through posted
// input messages, which pass through the program's own message loop as real
// input does. Each scenario prints one line per check and a tally, and exits
// with 0 only when every check passed.
//
//   mxwineprobe nodevice LANG RECTFILE [readme] [dpi=N]
//                                         the no-device dialog's title and texts;
//                                         "readme": the README document of the
//                                         language is installed
//   mxwineprobe main LANG RECTFILE [installed] [dpi=N]
//                                         the main dialog's texts, lists and slider;
//                                         "installed": with the installation record
//                                         the check script writes (kVersion, and a
//                                         README document in English only)
//   mxwineprobe interact                  wheel, keys, drag, unit change, Apply,
//                                         README, CLOSE (installed, English)
//   mxwineprobe second PROGRAM            a second start brings the first forward and ends
//   mxwineprobe close                     OK / CLOSE on the dialog that is open
//   mxwineprobe manifest PROGRAM...       what the system reads from each program's
//                                         manifest: DPI-aware, the Windows versions
//                                         it was made for
//   mxwineprobe badunits VALUE WHY        the variant's message about a value of
//                                         MX_VIRTUAL_UNITS that does not parse:
//                                         the variable, VALUE and the parser's
//                                         WHY; then OK
//
// The main-dialog scenarios expect the virtual units the check script
// configures (kUnits below). N is the desktop's DPI, which the dialog must be
// laid out for (without it: the DPI the probe itself gets). RECTFILE receives the dialog's screen
// rectangle as "x y width height" for a screenshot. LANG is one of the eight
// languages of the string tables: de es fr it nl pt en ja. Both dialog
// scenarios also check that every text fits its control and every control its
// group box.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/buffer_position.h"
#include "fit.h"
#include "remote.h"
#include "report.h"
#include "settings/resource.h"
#include "settings/resources.h"
#include "settings/text.h"
#include "ui/resources.h"

namespace {

using namespace probe;

constexpr DWORD kAppearMs = 20000;
constexpr DWORD kReactMs = 10000;

// What the check script puts into MX_VIRTUAL_UNITS:
//   1:rates=44100/48000/96000,rate=48000,bufpos=7,setresult=2;3:rates=44100/48000,rate=44100
constexpr int kUnitBufPos = 7;  // a label the low-latency flag of the unit's record agrees with
constexpr uint32_t kUnit1Rate = 48000;
// The "version" value of the installation record the check script writes.
constexpr wchar_t kVersion[] = L"Ver.1.0.0";

struct Language {
    const char* name;
    LANGID id;
    const wchar_t* title;  // the title as a user reads it
};

// English first: the scenarios that act in one language act in it.
const Language kLanguages[] = {
    {"en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), L"Calvera Driver Settings"},
    {"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), L"Calvera ドライバー設定"},
    {"de", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), L"Calvera Treibereinstellungen"},
    {"es", MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN), L"Configuración del controlador Calvera"},
    {"fr", MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), L"Paramètres du pilote Calvera"},
    {"it", MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN), L"Impostazioni driver Calvera"},
    {"nl", MAKELANGID(LANG_DUTCH, SUBLANG_DUTCH), L"Calvera stuurprogramma-instellingen"},
    {"pt", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN), L"Configurações do driver Calvera"},
};

// Every text of `dialog` fits, measured with the font of its template, and
// every control lies inside the group box it is in.
void CheckFit(Report& report, HWND dialog, UINT templateId) {
    const ui::DialogTemplate* dialogTemplate = ui::FindDialogTemplate(settings::ProgramResources(), templateId);
    if (!report.Check(dialogTemplate != nullptr, "the program's template " + std::to_string(templateId))) return;
    const DialogFont font(*dialogTemplate);
    if (!font.MatchesDialog(report, dialog)) return;
    CheckTextsFit(report, dialog, font);
    CheckControlsInGroupBoxes(report, dialog, font);
}

// The dialog is laid out for the desktop's DPI (which the fit checks then
// measure in): a program the system took for DPI-unaware would get 96 here and
// a picture stretched to the desktop's scale.
void CheckDpi(Report& report, HWND dialog, UINT dpi) {
    report.Equal(::GetDpiForWindow(dialog), dpi, "DPI of the dialog");
}

const Language* FindLanguage(const char* name) {
    for (const Language& language : kLanguages)
        if (std::string(name) == language.name) return &language;
    return nullptr;
}

// A string of the program's own table for `language`, with the model filled in.
std::wstring Expected(const Language& language, UINT id) {
    const ui::StringTable* table = ui::ResolveStringTable(settings::ProgramResources(), language.id);
    const wchar_t* text = table ? ui::FindString(*table, id) : nullptr;
    return text ? settings::ReplaceAll(text, settings::kModelPlaceholder, settings::ModelName()) : L"<missing>";
}

std::wstring Bar(int letters) { return std::wstring(static_cast<size_t>(letters), L'O'); }

std::wstring BufferLine(const Language& language, int position, uint32_t rate) {
    const int32_t size = device::ComputeBufferSize(position, rate);
    return settings::FormatDecimal(Expected(language, IDS_BUFFER_LINE), {size, static_cast<int64_t>(rate)});
}

HWND WaitForDialog(const std::wstring& title) {
    HWND dialog = nullptr;
    WaitFor([&] { return (dialog = FindDialog(title)) != nullptr; }, kAppearMs);
    return dialog;
}

void WriteRect(HWND window, const char* path) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    std::printf("rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        std::fclose(file);
    }
}

// Both dialogs: popup with caption, no system menu (no close box), centred in
// the work area.
void CheckFrame(Report& report, HWND dialog) {
    report.Check((Style(dialog) & WS_SYSMENU) == 0, "no system menu");
    report.Check((Style(dialog) & WS_CAPTION) == WS_CAPTION, "caption");
    RECT rect{};
    RECT work{};
    ::GetWindowRect(dialog, &rect);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const long dx = (rect.left + rect.right) - (work.left + work.right);
    const long dy = (rect.top + rect.bottom) - (work.top + work.bottom);
    report.Check(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2,
                 "centred in the work area (offset " + std::to_string(dx / 2) + ", " + std::to_string(dy / 2) + ")");
}

// What the two dialog scenarios are given.
struct Look {
    const Language& language;
    UINT dpi;
    const char* rectFile;
    bool flag;  // nodevice: "readme"; main: "installed"
};

int NoDevice(const Look& look) {
    const Language& language = look.language;
    const bool readme = look.flag;
    Report report(std::string("nodevice/") + language.name);
    const HWND dialog = WaitForDialog(language.title);
    if (!report.Check(dialog != nullptr, "the no-device dialog appears")) return report.Finish();
    report.Equal(Text(dialog), language.title, "title");
    report.Equal(ItemText(dialog, IDC_NODEV_MESSAGE), Expected(language, IDS_NOT_CONNECTED), "message");
    report.Equal(ItemText(dialog, IDC_BTN_README), Expected(language, IDS_SHOW_README), "README button");
    report.Equal(ItemText(dialog, IDOK), Expected(language, IDS_OK), "OK button");
    if (readme)
        report.Check(::IsWindowEnabled(::GetDlgItem(dialog, IDC_BTN_README)),
                     "README enabled (the installation has the document)");
    else
        report.Check(!::IsWindowEnabled(::GetDlgItem(dialog, IDC_BTN_README)),
                     "README disabled (no installation, or no document in its language)");
    CheckFrame(report, dialog);
    CheckDpi(report, dialog, look.dpi);
    CheckFit(report, dialog, IDD_NODEVICE_DIALOG);
    WriteRect(dialog, look.rectFile);
    return report.Finish();
}

HWND FindStaticWithText(HWND dialog, const std::wstring& text) {
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
        if (ClassName(child) == L"Static" && Text(child) == text) return child;
    return nullptr;
}

// The horizontal centre of a control, in the dialog's client coordinates.
int CentreX(HWND dialog, HWND control) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    POINT left{rect.left, rect.top};
    POINT right{rect.right, rect.bottom};
    ::ScreenToClient(dialog, &left);
    ::ScreenToClient(dialog, &right);
    return (left.x + right.x) / 2;
}

int TickX(HWND dialog, HWND slider, int position) {
    POINT point{TickPixel(slider, position), 0};
    ::MapWindowPoints(slider, dialog, &point, 1);
    return point.x;
}

int Main(const Look& look) {
    const Language& language = look.language;
    const bool installed = look.flag;
    Report report(std::string("main/") + language.name);
    const HWND dialog = WaitForDialog(language.title);
    if (!report.Check(dialog != nullptr, "the main dialog appears")) return report.Finish();
    const HWND rates = ::GetDlgItem(dialog, IDC_CMB_FREQ);
    WaitFor([&] { return Query(rates, CB_GETCOUNT) > 0; }, kReactMs);

    report.Equal(Text(dialog), language.title, "title");
    report.Check((ExStyle(dialog) & WS_EX_APPWINDOW) != 0, "shown in the task bar");
    CheckFrame(report, dialog);
    CheckDpi(report, dialog, look.dpi);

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
        {IDC_STC_COPYRIGHT, IDS_COPYRIGHT},
    };
    for (const auto& text : kTexts)
        report.Equal(ItemText(dialog, text.control), Expected(language, text.string),
                     "control " + std::to_string(text.control));
    report.Check(FindStaticWithText(dialog, L"SAMPLE RATE:") != nullptr, "\"SAMPLE RATE:\" as in the template");
    if (installed) {
        report.Equal(ItemText(dialog, IDC_STC_VERSION),
                     settings::ReplaceAll(Expected(language, IDS_VERSION_LINE), settings::kVersionPlaceholder,
                                          kVersion),
                     "version line");
        // Only the English document is installed.
        report.Check((::IsWindowEnabled(::GetDlgItem(dialog, IDC_BTN_README)) != FALSE) ==
                         (language.id == kLanguages[0].id),
                     "README enabled only where the document of the language exists");
    } else {
        report.Equal(ItemText(dialog, IDC_STC_VERSION), L"", "version line without an installation");
        report.Check(!::IsWindowEnabled(::GetDlgItem(dialog, IDC_BTN_README)),
                     "README disabled (no installation, or no document in its language)");
    }

    const HWND units = ::GetDlgItem(dialog, IDC_CMB_DEVICE);
    const std::vector<std::wstring> unitItems = ComboItems(units);
    report.Equal(static_cast<long long>(unitItems.size()), 2, "unit list items");
    if (unitItems.size() == 2) {
        report.Equal(unitItems[0], L"Calvera", "unit 1");
        report.Equal(unitItems[1], L"Calvera(3)", "unit 3");
        const std::vector<LRESULT> data = ComboData(units);
        report.Check(data.size() == 2 && data[0] == 0 && data[1] == 2, "unit indices as item data");
    }
    report.Equal(ComboSelection(units), 0, "selected unit");

    const std::vector<std::wstring> rateItems = ComboItems(rates);
    const std::vector<std::wstring> expectedRates = {L" 44100 Hz", L" 48000 Hz", L" 96000 Hz"};
    report.Check(rateItems == expectedRates, "rate list of unit 1 (" + std::to_string(rateItems.size()) + " items)");
    const std::vector<LRESULT> rateData = ComboData(rates);
    report.Check(rateData == std::vector<LRESULT>{44100, 48000, 96000}, "rates as item data");
    report.Equal(ComboSelection(rates), 1, "selected rate (48000 Hz)");

    const HWND slider = ::GetDlgItem(dialog, IDC_SLD_BUFFER);
    report.Equal(Query(slider, TBM_GETRANGEMIN), 0, "slider minimum");
    report.Equal(Query(slider, TBM_GETRANGEMAX), 9, "slider maximum");
    report.Equal(Query(slider, TBM_GETPOS), kUnitBufPos, "slider at the unit's position");
    bool ticks = true;
    for (int position = 1; position < 9; ++position) ticks = ticks && TickPixel(slider, position) >= 0;
    report.Check(ticks, "a tick at every position");
    report.Equal(ItemText(dialog, IDC_STC_ASIO_BUFFER), BufferLine(language, kUnitBufPos, kUnit1Rate), "buffer line");
    report.Equal(ItemText(dialog, IDC_STC_REALTIME_BAR), Bar(9 - kUnitBufPos + 1), "real-time bar");
    report.Equal(ItemText(dialog, IDC_STC_STABILITY_BAR), Bar(kUnitBufPos + 1), "stability bar");
    report.Equal(Query(::GetDlgItem(dialog, IDC_CHK_MATCH_ASIO_RATE), BM_GETCHECK), BST_CHECKED, "match box");
    report.Check(!::IsWindowEnabled(::GetDlgItem(dialog, IDC_BTN_APPLY)), "Apply disabled at opening");

    // Labels 1..10 under their ticks, "11" hidden, the marker under label 6.
    // The trackbar reports the ticks it was given (positions 1 to 8); it draws
    // those of its ends itself, one tick spacing further out, which the
    // outermost reported ticks give to within a pixel.
    const int first = TickX(dialog, slider, 1);
    const int last = TickX(dialog, slider, 8);
    for (int k = 0; k <= 9; ++k) {
        const HWND label = ::GetDlgItem(dialog, IDC_STC_LABEL_FIRST + k);
        const bool end = k == 0 || k == 9;
        const int tick = end ? first + ((k - 1) * (last - first) + (k == 0 ? -3 : 3)) / 7 : TickX(dialog, slider, k);
        const int offset = CentreX(dialog, label) - tick;
        const int allowed = end ? 2 : 1;
        report.Check(::IsWindowVisible(label) && offset >= -allowed && offset <= allowed,
                     "label " + std::to_string(k + 1) + " under its tick (offset " + std::to_string(offset) + ")");
    }
    report.Check(!::IsWindowVisible(::GetDlgItem(dialog, IDC_STC_LABEL_LAST)), "label 11 hidden");
    const int markerOffset = CentreX(dialog, ::GetDlgItem(dialog, IDC_STC_MARKER)) - TickX(dialog, slider, 5);
    report.Check(markerOffset >= -1 && markerOffset <= 1, "marker under label 6");
    CheckFit(report, dialog, IDD_DRVPROP_DIALOG);
    WriteRect(dialog, look.rectFile);
    return report.Finish();
}

void PumpMessages(DWORD milliseconds) {
    WaitFor(
        [] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            return false;
        },
        milliseconds);
}

// The same wheel turns, posted to a trackbar and a drop-down list of the
// probe's own that nobody filters: they must move them, or the check that the
// settings program drops them would prove nothing.
void CheckWheelMovesUnfilteredControls(Report& report) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const HWND host = ::CreateWindowExW(0, L"Static", L"probe controls", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                        nullptr, instance, nullptr);
    const HWND slider = ::CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 30, host,
                                          nullptr, instance, nullptr);
    const HWND list = ::CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 50, 100, 100,
                                        host, nullptr, instance, nullptr);
    ::SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
    ::SendMessageW(slider, TBM_SETRANGEMAX, TRUE, 9);
    ::SendMessageW(slider, TBM_SETPOS, TRUE, 5);
    for (const wchar_t* item : {L"a", L"b", L"c"})
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    ::SendMessageW(list, CB_SETCURSEL, 1, 0);
    ::SetFocus(slider);
    PostWheel(slider, 3);
    PostWheel(list, 1);
    PumpMessages(300);
    // Some trackbars (Wine's among them) take no wheel at all; then only the
    // lists show that the program drops the wheel.
    if (::SendMessageW(slider, TBM_GETPOS, 0, 0) == 5)
        std::printf("note interact: this system's trackbar ignores the wheel by itself\n");
    report.Check(::SendMessageW(list, CB_GETCURSEL, 0, 0) != 1, "an unfiltered wheel moves a drop-down list");
    ::DestroyWindow(host);
}

int Interact() {
    const Language& language = kLanguages[0];
    Report report("interact");
    const HWND dialog = WaitForDialog(language.title);
    if (!report.Check(dialog != nullptr, "the main dialog appears")) return report.Finish();
    const HWND slider = ::GetDlgItem(dialog, IDC_SLD_BUFFER);
    const HWND units = ::GetDlgItem(dialog, IDC_CMB_DEVICE);
    const HWND rates = ::GetDlgItem(dialog, IDC_CMB_FREQ);
    const HWND apply = ::GetDlgItem(dialog, IDC_BTN_APPLY);
    WaitFor([&] { return Query(rates, CB_GETCOUNT) > 0; }, kReactMs);
    CheckWheelMovesUnfilteredControls(report);
    const int start = static_cast<int>(Query(slider, TBM_GETPOS));
    const int unit = ComboSelection(units);
    const int rate = ComboSelection(rates);

    // The wheel goes nowhere; the arrow key queued after it moves the slider one
    // step, which shows that the wheel turns before it were handled and dropped.
    PostWheel(slider, 3);
    PostWheel(units, -1);
    PostWheel(rates, 1);
    PostKey(slider, VK_RIGHT);
    WaitFor([&] { return Query(slider, TBM_GETPOS) != start; }, kReactMs);
    report.Equal(Query(slider, TBM_GETPOS), start + 1, "wheel ignored, arrow key moves one step");
    report.Equal(ComboSelection(units), unit, "wheel leaves the unit list");
    report.Equal(ComboSelection(rates), rate, "wheel leaves the rate list");
    WaitFor([&] { return ::IsWindowEnabled(apply) != FALSE; }, kReactMs);
    report.Check(::IsWindowEnabled(apply), "a slider move enables Apply");

    // Esc reverts and keeps the dialog open.
    PostKey(slider, VK_ESCAPE);
    WaitFor([&] { return Query(slider, TBM_GETPOS) == start && !::IsWindowEnabled(apply); }, kReactMs);
    report.Equal(Query(slider, TBM_GETPOS), start, "Esc puts the slider back");
    report.Check(!::IsWindowEnabled(apply), "Esc disables Apply");
    report.Check(::IsWindowVisible(dialog), "Esc keeps the dialog open");

    // A drag of the thumb to label 2.
    const int dragged = 1;
    report.Check(PostDrag(slider, dragged), "thumb and tick found for a drag");
    WaitFor([&] { return Query(slider, TBM_GETPOS) == dragged; }, kReactMs);
    report.Equal(Query(slider, TBM_GETPOS), dragged, "slider dragged");
    WaitFor([&] { return ItemText(dialog, IDC_STC_ASIO_BUFFER) == BufferLine(language, dragged, kUnit1Rate); },
            kReactMs);
    report.Equal(ItemText(dialog, IDC_STC_ASIO_BUFFER), BufferLine(language, dragged, kUnit1Rate),
                 "buffer line follows the drag");
    report.Equal(ItemText(dialog, IDC_STC_REALTIME_BAR), Bar(9 - dragged + 1), "real-time bar");
    report.Equal(ItemText(dialog, IDC_STC_STABILITY_BAR), Bar(dragged + 1), "stability bar");
    report.Check(::IsWindowEnabled(apply), "the drag enables Apply");

    // Another unit: its own rates, its rate selected.
    PostKey(units, VK_DOWN);
    WaitFor([&] { return Query(rates, CB_GETCOUNT) == 2; }, kReactMs);
    report.Equal(ComboSelection(units), 1, "unit 3 picked");
    report.Check(ComboItems(rates) == std::vector<std::wstring>{L" 44100 Hz", L" 48000 Hz"}, "rate list of unit 3");
    WaitFor([&] { return ComboSelection(rates) == 0; }, kReactMs);
    report.Equal(ComboSelection(rates), 0, "unit 3's rate selected");

    // Apply: unit 1 answers that the unit must be switched off and on.
    PostClick(apply);
    HWND box = nullptr;
    WaitFor([&] { return (box = FindMessageBox(dialog)) != nullptr; }, kReactMs);
    if (report.Check(box != nullptr, "Apply shows a message")) {
        report.Equal(Text(box), L" ", "message box caption");
        report.Equal(MessageBoxText(box), Expected(language, IDS_POWER_CYCLE), "message text");
        report.Check(!::IsWindowEnabled(dialog), "the dialog waits for the message");
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        report.Check(WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, kReactMs), "message closed");
    }
    WaitFor([&] { return ::IsWindowEnabled(dialog) != FALSE; }, kReactMs);
    report.Check(!::IsWindowEnabled(apply), "Apply disabled after applying");

    // README: the shell opens the document (the check script looks at what its
    // handler received).
    PostClick(::GetDlgItem(dialog, IDC_BTN_README));

    // CLOSE with nothing pending ends the program without a question.
    PostClick(::GetDlgItem(dialog, IDOK));
    report.Check(WaitFor([&] { return !::IsWindow(dialog); }, kReactMs), "CLOSE ends the dialog");
    return report.Finish();
}

LRESULT CALLBACK CoverProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

int Second(const wchar_t* program) {
    const Language& language = kLanguages[0];
    Report report("second");
    const HWND dialog = WaitForDialog(language.title);
    if (!report.Check(dialog != nullptr, "the first instance's dialog is there")) return report.Finish();

    // A window of ours in front, so that bringing the dialog forward shows.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = CoverProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MxProbeCover";
    ::RegisterClassW(&windowClass);
    const HWND cover = ::CreateWindowExW(0, L"MxProbeCover", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                         1024, 700, nullptr, nullptr, windowClass.hInstance, nullptr);
    ::SetForegroundWindow(cover);
    PumpMessages(300);
    report.Check(::GetForegroundWindow() != dialog, "another window is in front");

    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" DrvConfig 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &process) != FALSE;
    if (report.Check(started, "second instance started")) {
        DWORD waited = WAIT_TIMEOUT;
        // Keep our window answering while the second instance enumerates windows.
        WaitFor(
            [&] {
                PumpMessages(20);
                return (waited = ::WaitForSingleObject(process.hProcess, 0)) == WAIT_OBJECT_0;
            },
            kAppearMs);
        report.Check(waited == WAIT_OBJECT_0, "second instance ends on its own");
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    WaitFor(
        [&] {
            PumpMessages(20);
            return ::GetForegroundWindow() == dialog;
        },
        kReactMs);
    report.Check(::GetForegroundWindow() == dialog, "the first instance's dialog is brought forward");
    report.Equal(static_cast<long long>(FindDialogs(language.title).size()), 1, "dialogs with the title");
    ::DestroyWindow(cover);
    return report.Finish();
}

int Close() {
    Report report("close");
    HWND dialog = nullptr;
    WaitFor(
        [&] {
            for (const Language& language : kLanguages)
                if ((dialog = FindDialog(language.title)) != nullptr) return true;
            return false;
        },
        kAppearMs);
    if (!report.Check(dialog != nullptr, "a dialog of the program is open")) return report.Finish();
    PostClick(::GetDlgItem(dialog, IDOK));
    if (!report.Check(WaitFor([&] { return !::IsWindow(dialog); }, kReactMs), "OK / CLOSE ends it")) {
        if (const HWND box = FindMessageBox(dialog))
            report.Check(false, "a message is open: " + Utf8(MessageBoxText(box)));
    }
    return report.Finish();
}

// A manifest setting as the system reads it, or "<none>".
std::wstring ManifestSetting(HANDLE context, const wchar_t* nameSpace, const wchar_t* name) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!::QueryActCtxSettingsW(0, context, nameSpace, name, value, 64, &written)) return L"<none>";
    return value;
}

// The supportedOS entries of an activation context. An entry is a GUID and a
// type, to which newer systems (Wine among them) add a 64-bit
// MaxVersionTested that this toolchain's headers lack: the size of the answer
// tells which layout it has.
std::vector<GUID> SupportedSystems(HANDLE context) {
    std::vector<BYTE> buffer(4096);
    SIZE_T size = 0;
    if (!::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer.data(), buffer.size(),
                        &size) ||
        size < sizeof(DWORD))
        return {};
    DWORD count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    constexpr size_t kShortEntry = sizeof(GUID) + sizeof(DWORD);                    // after a DWORD count
    constexpr size_t kLongEntry = kShortEntry + sizeof(DWORD) + sizeof(ULONGLONG);  // after the count, padded to 8
    size_t first = 0;
    size_t entry = 0;
    if (size == sizeof(DWORD) + count * kShortEntry) {
        first = sizeof(DWORD);
        entry = kShortEntry;
    } else if (size == sizeof(ULONGLONG) + count * kLongEntry) {
        first = sizeof(ULONGLONG);
        entry = kLongEntry;
    } else {
        return {};
    }
    std::vector<GUID> systems;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* at = buffer.data() + first + i * entry;
        GUID id;
        DWORD type = 0;
        std::memcpy(&id, at, sizeof id);
        std::memcpy(&type, at + sizeof id, sizeof type);
        if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) systems.push_back(id);
    }
    return systems;
}

// The DPI awareness and the Windows versions a program declares, read through
// the system's own manifest parser (an activation context made from the
// program's manifest resource): Windows takes a program without them for
// DPI-unaware and stretches its 96-DPI picture, blurred, to the desktop's
// scale. Wine draws every program at the desktop's DPI, so only this shows
// the declaration under Wine.
int Manifest(const std::vector<std::wstring>& programs) {
    Report report("manifest");
    static const struct {
        GUID id;
        const char* name;
    } kSystems[] = {
        {{0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}}, "Windows Vista"},
        {{0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}}, "Windows 7"},
        {{0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}}, "Windows 8"},
        {{0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}}, "Windows 8.1"},
        {{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}}, "Windows 10 and 11"},
    };
    for (const std::wstring& program : programs) {
        const std::string name = Utf8(program.substr(program.find_last_of(L"\\/") + 1));
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = program.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        const HANDLE context = ::CreateActCtxW(&request);
        if (!report.Check(context != INVALID_HANDLE_VALUE, name + ": its manifest makes an activation context"))
            continue;
        // Vista to 8.1 read dpiAware; Windows 10 reads dpiAwareness first.
        report.Equal(ManifestSetting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
                     L"true", name + ": dpiAware");
        report.Equal(ManifestSetting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness"),
                     L"system", name + ": dpiAwareness");
        const std::vector<GUID> systems = SupportedSystems(context);
        for (const auto& system : kSystems) {
            bool listed = false;
            for (const GUID& id : systems) listed = listed || ::IsEqualGUID(id, system.id);
            report.Check(listed, name + ": supportedOS " + system.name);
        }
        ::ReleaseActCtx(context);
    }
    return report.Finish();
}

// The variant's message about MX_VIRTUAL_UNITS comes before any dialog; after
// OK the program ends (the check script sees to that).
int BadUnits(const std::wstring& value, const std::wstring& why) {
    Report report("badunits");
    HWND box = nullptr;
    WaitFor([&] { return (box = FindDialog(L"Mxcp4410-vu")) != nullptr; }, kAppearMs);
    if (!report.Check(box != nullptr, "a message box titled Mxcp4410-vu appears")) return report.Finish();
    const std::wstring text = MessageBoxText(box);
    static const wchar_t kVariable[] = L"MX_VIRTUAL_UNITS";
    report.Check(text.find(kVariable) != std::wstring::npos, "it names the variable: " + Utf8(text));
    report.Check(text.find(value) != std::wstring::npos, "it shows the value \"" + Utf8(value) + "\"");
    report.Check(text.find(why) != std::wstring::npos, "it says what is wrong: \"" + Utf8(why) + "\"");
    for (const Language& language : kLanguages)
        report.Check(FindDialog(language.title) == nullptr,
                     std::string("no dialog of the program (") + language.name + ")");
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    report.Check(WaitFor([&] { return !::IsWindow(box); }, kReactMs), "OK closes it");
    return report.Finish();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: mxwineprobe nodevice LANG RECTFILE [readme] [dpi=N] | main LANG RECTFILE [installed] "
                 "[dpi=N] | interact | second PROGRAM | close | manifest PROGRAM... | badunits VALUE WHY\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    // Measures in the pixels of the desktop, as the DPI-aware program lays out.
    ::SetProcessDPIAware();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    const std::wstring scenario = argv[1];
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) args.push_back(Utf8(argv[i]));
    if (scenario == L"nodevice" || scenario == L"main") {
        const Language* language = args.empty() ? nullptr : FindLanguage(args[0].c_str());
        if (language == nullptr) return Usage();
        const char* rectFile = args.size() > 1 ? args[1].c_str() : nullptr;
        const std::string flagName = scenario == L"main" ? "installed" : "readme";
        bool flag = false;
        UINT dpi = ::GetDpiForSystem();
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] == flagName)
                flag = true;
            else if (args[i].compare(0, 4, "dpi=") == 0 && std::atoi(args[i].c_str() + 4) > 0)
                dpi = static_cast<UINT>(std::atoi(args[i].c_str() + 4));
            else
                return Usage();
        }
        const Look look{*language, dpi, rectFile, flag};
        return scenario == L"main" ? Main(look) : NoDevice(look);
    }
    if (scenario == L"interact") return Interact();
    if (scenario == L"second" && argc > 2) return Second(argv[2]);
    if (scenario == L"close") return Close();
    if (scenario == L"manifest" && argc > 2) return Manifest(std::vector<std::wstring>(argv + 2, argv + argc));
    if (scenario == L"badunits" && argc > 3) return BadUnits(argv[2], argv[3]);
    return Usage();
}
