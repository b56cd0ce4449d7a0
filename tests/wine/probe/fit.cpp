/*
 * Measures a dialog's texts and layout with a font built the way the dialog's template names it,
 * and reports every finding to a Report with the measured pixels in its message. DialogFont
 * selects that font into a screen DC and derives dialog base units from it; MatchesDialog compares
 * the real dialog's client size with the template size converted through those units.
 * CheckTextsFit walks the visible children and checks each text against the room its control type
 * leaves. CheckControlsInGroupBoxes checks that every control overlapping a group box keeps clear
 * of its frame and caption. The DialogFont must outlive the checks that use it, since its DC does
 * all the measuring.
 */
#include "fit.h"

#include <vector>

namespace probe {

namespace {

// The 52 letters, matching the length of 52 passed at the measurement below, without the
// terminator.
constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kNormalWeight = 400;

RECT Client(HWND window) {
    RECT rect{};
    ::GetClientRect(window, &rect);
    return rect;
}

std::string Describe(HWND control, const std::wstring& text) {
    const int id = ::GetDlgCtrlID(control);
    return (id > 0 ? "control " + std::to_string(id) : std::string("control without id")) + " \"" + Utf8(text) + "\"";
}

void CheckLine(Report& report, HWND control, const std::wstring& text, const DialogFont& font, int room,
               const char* what) {
    const SIZE extent = font.Extent(text);
    report.Check(extent.cx <= room, Describe(control, text) + ": " + what + " " + std::to_string(extent.cx) +
                                        " px in " + std::to_string(room) + " px");
}

// A control's rectangle in the client coordinates of its dialog.
RECT InDialog(HWND dialog, HWND control) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool Overlap(const RECT& a, const RECT& b) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Contains(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

bool IsGroupBox(HWND control) {
    return ClassName(control) == L"Button" && (Style(control) & BS_TYPEMASK) == BS_GROUPBOX;
}

}  // namespace

DialogFont::DialogFont(const ui::DialogTemplate& dialogTemplate) : m_template(dialogTemplate) {
    m_dc = ::GetDC(nullptr);
    // Points to pixels, with MulDiv rounding: 8 pt at 96 dpi gives 8 × 96 / 72 = 10.67, so 11. The
    // negative height asks for the character height rather than the cell height.
    const int pixels = ::MulDiv(dialogTemplate.fontPointSize, ::GetDeviceCaps(m_dc, LOGPIXELSY), 72);
    // What the template's font entry asks for: face, size, normal weight, upright.
    m_font = ::CreateFontW(-pixels, 0, 0, 0, kNormalWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_DONTCARE, dialogTemplate.fontName);
    m_old = ::SelectObject(m_dc, m_font);
    // Dialog base units as the dialog manager takes them from its font.
    SIZE alphabet{};
    ::GetTextExtentPoint32W(m_dc, kAlphabet, 52, &alphabet);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(m_dc, &metrics);
    // The average width of the 52 letters, rounded: an extent of 312 px gives 312 / 26 = 12, then
    // (12 + 1) / 2 = 6.
    m_baseX = (alphabet.cx / 26 + 1) / 2;
    m_baseY = metrics.tmHeight;
    m_lineHeight = metrics.tmHeight;
}

DialogFont::~DialogFont() {
    // The old font is selected back before the new one is deleted, so the font is never deleted
    // while still selected; the DC is released last.
    if (m_old != nullptr) ::SelectObject(m_dc, m_old);
    if (m_font != nullptr) ::DeleteObject(m_font);
    if (m_dc != nullptr) ::ReleaseDC(nullptr, m_dc);
}

bool DialogFont::MatchesDialog(Report& report, HWND dialog) const {
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(m_dc, LF_FACESIZE, face);
    std::printf("note font: \"%s\" %d pt is \"%s\" here, base units %d x %d\n", Utf8(m_template.fontName).c_str(),
                m_template.fontPointSize, Utf8(face).c_str(), m_baseX, m_baseY);
    const RECT client = Client(dialog);
    // A horizontal dialog unit is baseX / 4 px and a vertical one is baseY / 8 px. With base units
    // 6 × 13, the 220 × 90 dialog gives 330 × 146 (146.25 rounded).
    const int width = ::MulDiv(m_template.cx, m_baseX, 4);
    const int height = ::MulDiv(m_template.cy, m_baseY, 8);
    return report.Check(client.right == width && client.bottom == height,
                        "the dialog's font: " + std::to_string(client.right) + " x " + std::to_string(client.bottom) +
                            " px, expected " + std::to_string(width) + " x " + std::to_string(height) +
                            " from the template and the font's base units");
}

SIZE DialogFont::Extent(const std::wstring& line) const {
    SIZE size{};
    ::GetTextExtentPoint32W(m_dc, line.c_str(), static_cast<int>(line.size()), &size);
    return size;
}

int DialogFont::WrappedHeight(const std::wstring& text, int width, int& widest) const {
    RECT rect{0, 0, width, 0};
    // As a static control draws a text of several words: broken between words,
    // never inside one.
    const int height = ::DrawTextW(m_dc, text.c_str(), static_cast<int>(text.size()), &rect,
                                   DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    // DT_CALCRECT only measures: DrawTextW keeps the given width as the limit, widens `rect` to
    // the widest line and returns the height without drawing anything.
    widest = rect.right - rect.left;
    return height;
}

void CheckTextsFit(Report& report, HWND dialog, const DialogFont& font) {
    const int edge = ::GetSystemMetrics(SM_CXEDGE);
    // The width of "x" serves as the average character width for the margins below.
    const int average = font.Extent(L"x").cx;
    for (HWND control = ::GetWindow(dialog, GW_CHILD); control != nullptr;
         control = ::GetWindow(control, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(control)) continue;
        const std::wstring kind = ClassName(control);
        const DWORD style = Style(control);
        const RECT client = Client(control);
        // Combo boxes are handled before the empty-text test, since their items are checked
        // whatever the box shows.
        if (kind == L"ComboBox") {
            // Each item beside the drop-down button, inside the edges.
            const int room = client.right - ::GetSystemMetrics(SM_CXVSCROLL) - 2 * edge;
            for (const std::wstring& item : ComboItems(control)) CheckLine(report, control, item, font, room, "item");
            continue;
        }
        const std::wstring text = Text(control);
        if (text.empty()) continue;
        if (kind == L"Static") {
            const DWORD type = style & SS_TYPEMASK;
            // Only the text styles are measured; other static types are skipped.
            if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT) continue;
            int widest = 0;
            // The text is wrapped at the control's width, and it fits only when both its widest
            // line and its height fit.
            const int height = font.WrappedHeight(text, client.right, widest);
            report.Check(widest <= client.right && height <= client.bottom,
                         Describe(control, text) + ": " + std::to_string(widest) + " x " + std::to_string(height) +
                             " px in " + std::to_string(client.right) + " x " + std::to_string(client.bottom) + " px");
        } else if (kind == L"Button") {
            const DWORD type = style & BS_TYPEMASK;
            if (type == BS_GROUPBOX) {
                // The caption interrupts the frame a little way in from its corner.
                CheckLine(report, control, text, font, client.right - 2 * average - 2 * edge, "caption");
            } else if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
                // The room is the width minus the check box and a gap of one average character.
                CheckLine(report, control, text, font, client.right - ::GetSystemMetrics(SM_CXMENUCHECK) - average,
                          "label beside the box");
            } else {
                // Push buttons and every other button type keep edge + 1 px clear on each side and
                // must also fit one line's height.
                CheckLine(report, control, text, font, client.right - 2 * (edge + 1), "label inside the edges");
                report.Check(font.LineHeight() <= client.bottom - 2 * edge,
                             Describe(control, text) + ": a line's height fits the button");
            }
        }
    }
}

void CheckControlsInGroupBoxes(Report& report, HWND dialog, const DialogFont& font) {
    // The frame is an etched edge on the group box's rectangle; its top line
    // runs through the middle of the caption.
    const int edge = ::GetSystemMetrics(SM_CXEDGE);
    for (HWND group = ::GetWindow(dialog, GW_CHILD); group != nullptr; group = ::GetWindow(group, GW_HWNDNEXT)) {
        // The outer loop picks each visible group box; the inner loop tests every other visible
        // child against it.
        if (!::IsWindowVisible(group) || !IsGroupBox(group)) continue;
        const RECT frame = InDialog(dialog, group);
        for (HWND control = ::GetWindow(dialog, GW_CHILD); control != nullptr;
             control = ::GetWindow(control, GW_HWNDNEXT)) {
            if (control == group || !::IsWindowVisible(control)) continue;
            const RECT rect = InDialog(dialog, control);
            // What encloses the group box (a frame, an outer group box) is not in it.
            if (!Overlap(frame, rect) || Contains(rect, frame)) continue;
            const long left = rect.left - (frame.left + edge);
            const long right = (frame.right - edge) - rect.right;
            // The top clearance counts from one line height below the frame's top, where the
            // caption ends, and may be 0; the other three sides need at least 1 px clear of the
            // edge.
            const long top = rect.top - (frame.top + font.LineHeight());
            const long bottom = (frame.bottom - edge) - rect.bottom;
            report.Check(left >= 1 && right >= 1 && top >= 0 && bottom >= 1,
                         Describe(control, Text(control)) + " in group box " + std::to_string(::GetDlgCtrlID(group)) +
                             ": " + std::to_string(left) + " px clear of the frame on the left, " +
                             std::to_string(right) + " on the right, " + std::to_string(bottom) + " below, " +
                             std::to_string(top) + " px below the caption");
        }
    }
}

}  // namespace probe
