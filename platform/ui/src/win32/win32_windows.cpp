// The Win32 backend's application services, window state, timers and top-level
// windows.
#include "win32_dialog.h"

namespace ui {

namespace {

// Returns the window's text, or an empty string when it has none or the length query fails.
std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // The length can be more than what is actually copied, so the string is cut to the copied
    // count rather than to the first estimate.
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

// Carries the visitor through EnumWindows' LPARAM as a pointer to the caller's std::function.
struct EnumContext {
    const std::function<bool(HWND)>* visit;
};

BOOL CALLBACK VisitTopLevelWindow(HWND window, LPARAM context) {
    const EnumContext* enumContext = reinterpret_cast<const EnumContext*>(context);
    // Returning FALSE stops the enumeration, so a visitor ends it early by returning false.
    return (*enumContext->visit)(window) ? TRUE : FALSE;
}

}  // namespace

// --- the application ---

BOOL Win32Backend::InitCommonControls(DWORD classes) {
    INITCOMMONCONTROLSEX init{};
    // InitCommonControlsEx requires dwSize to be set to the structure's size.
    init.dwSize = sizeof init;
    init.dwICC = classes;
    return ::InitCommonControlsEx(&init);
}

LANGID Win32Backend::GetUserDefaultUILanguage() { return ::GetUserDefaultUILanguage(); }

// Only the innermost running modal dialog counts. The result is null when no modal loop runs, or
// when that window is gone or still hidden.
HWND Win32Backend::VisibleModalWindow() const {
    if (m_modal.empty()) return nullptr;
    const HWND window = m_modal.back().dialog;
    return ::IsWindow(window) && ::IsWindowVisible(window) ? window : nullptr;
}

int Win32Backend::ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    // A box without an owner belongs to the running dialog, which then takes no
    // input until the box is answered. A dialog that is not shown yet (a box
    // from its initialisation) cannot own it.
    if (owner == nullptr) owner = VisibleModalWindow();
    return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

void Win32Backend::ShellOpen(HWND owner, const std::wstring& file, const std::wstring& parameters,
                             const std::wstring& directory, int showCommand) {
    ::ShellExecuteW(owner, L"open", file.c_str(), parameters.c_str(), directory.c_str(), showCommand);
}

HICON Win32Backend::LoadAppIcon(UINT resourceId) { return ::LoadIconW(m_instance, MAKEINTRESOURCEW(resourceId)); }

void Win32Backend::Pause(DWORD milliseconds) { ::Sleep(milliseconds); }

// --- any window ---

std::wstring Win32Backend::GetText(HWND window) { return window ? WindowText(window) : std::wstring(); }

void Win32Backend::SetText(HWND window, const std::wstring& text) {
    if (window) ::SetWindowTextW(window, text.c_str());
}

BOOL Win32Backend::IsWindowEnabled(HWND window) { return window ? ::IsWindowEnabled(window) : FALSE; }

void Win32Backend::EnableWindow(HWND window, BOOL enable) {
    if (window) ::EnableWindow(window, enable);
}

BOOL Win32Backend::IsWindowVisible(HWND window) { return window ? ::IsWindowVisible(window) : FALSE; }

void Win32Backend::ShowWindow(HWND window, int showCommand) {
    if (window) ::ShowWindow(window, showCommand);
}

DWORD Win32Backend::GetStyle(HWND window) {
    // The style sits in the low 32 bits, and the cast drops the rest of the LONG_PTR.
    return window ? static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) : 0;
}

void Win32Backend::ModifyStyle(HWND window, DWORD remove, DWORD add) {
    if (window == nullptr) return;
    const DWORD before = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    // In small bits: before 0b1010, remove 0b0010 and add 0b0100 gives 0b1100. A bit in both add
    // and remove ends up set.
    const DWORD after = (before & ~remove) | add;
    // An unchanged style costs neither the write nor the frame recalculation.
    if (after == before) return;
    ::SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(after));
    // The frame (caption buttons) is drawn from the new style only after this.
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Win32Backend::GetWindowRect(HWND window) {
    // A null window gives an all-zero rectangle.
    RECT rect{0, 0, 0, 0};
    if (window) ::GetWindowRect(window, &rect);
    return rect;
}

POINT Win32Backend::ScreenToClient(HWND window, POINT point) {
    // For a null window the point comes back unconverted, still in screen coordinates.
    if (window) ::ScreenToClient(window, &point);
    return point;
}

void Win32Backend::MoveWindow(HWND window, int x, int y, int width, int height) {
    if (window) ::MoveWindow(window, x, y, width, height, TRUE);
}

void Win32Backend::SetIcon(HWND window, HICON icon, BOOL big) {
    if (window) ::SendMessageW(window, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

UINT_PTR Win32Backend::SetTimer(HWND window, UINT_PTR id, UINT elapse) {
    // With no timer procedure the system posts WM_TIMER to the window, which the dialog procedure
    // hands to the dialog's target. Returns 0 for a null window or a failed call.
    return window ? ::SetTimer(window, id, elapse, nullptr) : 0;
}

BOOL Win32Backend::KillTimer(HWND window, UINT_PTR id) { return window ? ::KillTimer(window, id) : FALSE; }

// --- top-level windows ---

void Win32Backend::EnumWindows(const std::function<bool(HWND)>& visit) {
    // The context can live on the stack because EnumWindows returns only after its last callback.
    EnumContext context{&visit};
    ::EnumWindows(VisitTopLevelWindow, reinterpret_cast<LPARAM>(&context));
}

void Win32Backend::BringWindowToTop(HWND window) {
    if (window) ::BringWindowToTop(window);
}

void Win32Backend::SetForegroundWindow(HWND window) {
    if (window) ::SetForegroundWindow(window);
}

}  // namespace ui
