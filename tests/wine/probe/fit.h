// Whether every text of a dialog fits its control, measured with the dialog's
// font the way the controls lay their text out.
#pragma once

#include <windows.h>

#include "report.h"
#include "ui/resources.h"

namespace probe {

// The font a dialog made from `dialogTemplate` gets: the template's face and
// size, as the dialog manager creates it for a template with a font. A font
// handle does not cross processes, so the probe makes its own and first shows
// that it is the dialog's: the base units it gives reproduce the dialog's
// size in pixels from its size in dialog units.
class DialogFont {
public:
    explicit DialogFont(const ui::DialogTemplate& dialogTemplate);
    ~DialogFont();
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    // Checks the base units against the dialog's client area; prints the face.
    bool MatchesDialog(Report& report, HWND dialog) const;

    // Text extent of one line (GetTextExtentPoint32).
    SIZE Extent(const std::wstring& line) const;
    // Height of a text laid out as a static control does (word wrap) in `width`
    // pixels; `widest` receives the widest line, which exceeds `width` when a
    // word alone does not fit.
    int WrappedHeight(const std::wstring& text, int width, int& widest) const;
    int LineHeight() const { return m_lineHeight; }

private:
    const ui::DialogTemplate& m_template;
    HDC m_dc = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_old = nullptr;
    int m_baseX = 0;
    int m_baseY = 0;
    int m_lineHeight = 0;
};

// Every control of `dialog` with a text: the text fits the control's client
// rectangle (static texts within their lines, button, check box and group box
// captions on one line beside what the control draws itself, list items beside
// the drop-down button).
void CheckTextsFit(Report& report, HWND dialog, const DialogFont& font);

// Every visible control that overlaps a group box lies inside it: clear of the
// frame lines by a pixel at least and below the caption's line, so that no
// text, however long in its language, runs into the frame.
void CheckControlsInGroupBoxes(Report& report, HWND dialog, const DialogFont& font);

}  // namespace probe
