// The headless backend's user: queued actions that arrive as input messages in
// the active modal loop, and what a user reads back from the screen.
#include <algorithm>

#include "headless_node.h"

namespace ui {

// Null when no modal loop runs. The node it returns may already be destroyed, which is why Control
// checks it with Find.
HeadlessBackend::Node* HeadlessBackend::ActiveNode() const { return modal_.empty() ? nullptr : modal_.back().dialog; }

HeadlessBackend::Node* HeadlessBackend::Control(int id) const {
    Node* dialog = ActiveNode();
    // Looks only among the innermost running dialog's controls, so an action finds nothing once
    // that dialog has been destroyed.
    if (dialog == nullptr || Find(dialog->Handle()) == nullptr) return nullptr;
    for (Node* child : dialog->children)
        if (child->id == id) return child;
    return nullptr;
}

// A control the mouse can reach: alive, shown and enabled in a shown dialog.
bool HeadlessBackend::Usable(const Node* node) const {
    // Find also turns away a control that an earlier handler destroyed.
    return node != nullptr && Find(const_cast<Node*>(node)->Handle()) != nullptr && node->visible && node->enabled &&
           node->parent != nullptr && node->parent->visible;
}

// True when no loop runs or the innermost one has been told to end, so no further timers should
// fire into it.
bool HeadlessBackend::ActiveLoopEnded() const { return modal_.empty() || modal_.back().ended; }

// Plays the part of the real message loop: the active dialog's PreTranslateMessage sees the
// message first. It returns true only when that call did not consume the message and the addressed
// window still exists, which lets the caller go on to the control's own reaction. A null target
// addresses the dialog itself.
bool HeadlessBackend::Deliver(Node* target, UINT message, WPARAM wParam) {
    Node* dialog = ActiveNode();
    if (dialog == nullptr || dialog->target == nullptr || modal_.back().ended) return false;
    MSG msg{};
    msg.hwnd = target ? target->Handle() : dialog->Handle();
    msg.message = message;
    msg.wParam = wParam;
    msg.time = now_;
    // A nonzero result means the dialog handled the message, so the control does not react.
    if (dialog->target->PreTranslateMessage(&msg)) return false;
    return Find(msg.hwnd) != nullptr;
}

void HeadlessBackend::Notify(Node* control, UINT code) {
    Node* dialog = DialogOf(control);
    if (dialog == nullptr || dialog->target == nullptr || Find(dialog->Handle()) == nullptr) return;
    // The id goes in the low word and the code in the high word. For example, control 1001 with
    // BN_CLICKED (0) gives wParam 1001.
    dialog->target->WindowProc(WM_COMMAND, MAKEWPARAM(control->id, code), reinterpret_cast<LPARAM>(control->Handle()));
}

void HeadlessBackend::Scroll(Node* slider, UINT code) {
    Node* dialog = DialogOf(slider);
    if (dialog == nullptr || dialog->target == nullptr || Find(dialog->Handle()) == nullptr) return;
    // Only the thumb codes carry a position, as on the platform. For example, pos 37 with
    // TB_THUMBTRACK (5) gives a low word of 5 and a high word of 37.
    const WORD position = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(slider->pos) : 0;
    dialog->target->WindowProc(WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(slider->Handle()));
}

void HeadlessBackend::ClickButton(Node* button) {
    const DWORD type = button->style & BS_TYPEMASK;
    // Group boxes ignore clicks: they take neither focus nor a notification.
    if (type == BS_GROUPBOX) return;
    focus_ = button->Handle();
    // The check box flips before BN_CLICKED goes out, so the handler already reads the new state.
    if (type == BS_AUTOCHECKBOX) button->check = button->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    Notify(button, BN_CLICKED);
}

void HeadlessBackend::DropDown(Node* combo) {
    focus_ = combo->Handle();
    combo->droppedDown = true;
    Notify(combo, CBN_DROPDOWN);
}

// pickedIndex -1, or any index outside the items, closes the list and keeps the selection.
void HeadlessBackend::CloseUp(Node* combo, int pickedIndex) {
    combo->droppedDown = false;
    const bool picked = pickedIndex >= 0 && static_cast<size_t>(pickedIndex) < combo->items.size();
    if (picked) combo->curSel = pickedIndex;
    Notify(combo, CBN_CLOSEUP);
    // CBN_SELCHANGE follows only a real pick, even one of the item already selected, and only when
    // the CBN_CLOSEUP handler left the combo alive.
    if (picked && Find(combo->Handle()) != nullptr) Notify(combo, CBN_SELCHANGE);
}

// --- actions ---

void HeadlessBackend::Click(int id) {
    // The action runs later as one step of the modal loop. Because the control is looked up only
    // when the step runs, it addresses whichever dialog is innermost at that moment.
    Enqueue([this, id] {
        Node* control = Control(id);
        if (!Usable(control)) return;  // a click on a disabled or hidden control reaches nothing
        // If either mouse message is swallowed, or the control is gone, the control's default
        // reaction does not happen.
        if (!Deliver(control, WM_LBUTTONDOWN, 0) || !Deliver(control, WM_LBUTTONUP, 0)) return;
        switch (control->controlClass) {
            case ControlClass::Button: ClickButton(control); break;
            case ControlClass::ComboBox:
                // Clicking an open list closes it without picking anything.
                if (control->droppedDown)
                    CloseUp(control, -1);
                else
                    DropDown(control);
                break;
            case ControlClass::Static:
            // Statics and trackbars have no reaction to a click beyond the mouse messages.
            case ControlClass::Trackbar: break;
        }
    });
}

void HeadlessBackend::PressKey(UINT virtualKey) {
    Enqueue([this, virtualKey] {
        Node* focus = Find(focus_);
        // Focus left in another dialog does not count; the key is then addressed to the active
        // dialog itself.
        if (focus != nullptr && DialogOf(focus) != ActiveNode()) focus = nullptr;
        Deliver(focus, WM_KEYDOWN, virtualKey);
    });
}

void HeadlessBackend::TurnWheel(int id, int notches) {
    Enqueue([this, id, notches] {
        // Id 0 turns the wheel over the dialog itself, and only the message is delivered.
        Node* target = id == 0 ? ActiveNode() : Control(id);
        // Zero notches do nothing at all.
        if (target == nullptr || notches == 0) return;
        // The clamp keeps the delta within a short: 270 × 120 = 32400. Three notches give 360.
        const short delta = static_cast<short>(std::clamp(notches, -270, 270) * WHEEL_DELTA);
        const bool overControl = target->kind == Node::Kind::Control;
        if (!Deliver(overControl ? target : nullptr, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)))) return;
        if (!overControl || !Usable(target)) return;
        // Turning away from the user moves a trackbar a line up (towards its
        // minimum) and a closed list to the previous item.
        const int step = notches > 0 ? -1 : 1;
        // Each notch is one separate step with its own notification, just as the platform moves
        // one line per notch.
        for (int n = 0; n < std::abs(notches); ++n) {
            if (target->controlClass == ControlClass::Trackbar) {
                // The position is clamped to the range, but the notification is sent anyway. A
                // trackbar at rangeMin still gets TB_LINEUP for each upward notch.
                target->pos = std::clamp(target->pos + step, target->rangeMin, target->rangeMax);
                Scroll(target, step < 0 ? TB_LINEUP : TB_LINEDOWN);
            } else if (target->controlClass == ControlClass::ComboBox && !target->droppedDown &&
                       !target->items.empty()) {
                const int last = static_cast<int>(target->items.size()) - 1;
                // A combo with no selection jumps to item 0 whatever the direction. For example,
                // curSel -1 with two upward notches gives 0 first; the next step clamps 0 - 1 back
                // to 0, so nothing changes and no second notification is sent.
                const int next = target->curSel < 0 ? 0 : std::clamp(target->curSel + step, 0, last);
                if (next != target->curSel) {
                    target->curSel = next;
                    Notify(target, CBN_SELCHANGE);
                }
            }
            // A handler may destroy the control; the remaining notches and TB_ENDTRACK are then
            // dropped.
            if (Find(target->Handle()) == nullptr) return;
        }
        // TB_ENDTRACK is sent once, after all the notches.
        if (target->controlClass == ControlClass::Trackbar) Scroll(target, TB_ENDTRACK);
    });
}

void HeadlessBackend::DragSlider(int id, int position) {
    Enqueue([this, id, position] {
        Node* slider = Control(id);
        if (!Usable(slider) || slider->controlClass != ControlClass::Trackbar) return;
        // The press goes through PreTranslateMessage first; focus moves only if the press reaches
        // the slider.
        if (!Deliver(slider, WM_LBUTTONDOWN, 0)) return;
        focus_ = slider->Handle();
        // The thumb moves one unit per TB_THUMBTRACK. For example, a range of 0..10 with pos 2 and
        // position 50 gives a target of 10, which means eight THUMBTRACK messages.
        const int target = std::clamp(position, slider->rangeMin, slider->rangeMax);
        while (slider->pos != target && Find(slider->Handle()) != nullptr) {
            slider->pos += slider->pos < target ? 1 : -1;
            Scroll(slider, TB_THUMBTRACK);
        }
        // After the release come TB_THUMBPOSITION and then TB_ENDTRACK, each sent only while the
        // slider survives.
        if (Find(slider->Handle()) == nullptr || !Deliver(slider, WM_LBUTTONUP, 0)) return;
        Scroll(slider, TB_THUMBPOSITION);
        if (Find(slider->Handle()) != nullptr) Scroll(slider, TB_ENDTRACK);
    });
}

void HeadlessBackend::OpenDropDown(int id) {
    Enqueue([this, id] {
        Node* combo = Control(id);
        // Opening a list that is already open does nothing, not even the mouse message.
        if (!Usable(combo) || combo->controlClass != ControlClass::ComboBox || combo->droppedDown) return;
        if (Deliver(combo, WM_LBUTTONDOWN, 0)) DropDown(combo);
    });
}

void HeadlessBackend::PickDropDownItem(int id, int index) {
    Enqueue([this, id, index] {
        Node* combo = Control(id);
        // Unlike opening, this does not check that the control is usable; it needs only an open
        // list. A bad index closes the list without changing the selection.
        if (combo == nullptr || !combo->droppedDown) return;
        if (Deliver(combo, WM_LBUTTONUP, 0)) CloseUp(combo, index);
    });
}

void HeadlessBackend::CloseDropDown(int id) {
    Enqueue([this, id] {
        Node* combo = Control(id);
        if (combo == nullptr || !combo->droppedDown) return;
        // The click lands outside the list, so it is delivered to the dialog, and the list closes
        // keeping its selection.
        if (Deliver(nullptr, WM_LBUTTONDOWN, 0)) CloseUp(combo, -1);
    });
}

void HeadlessBackend::PickItem(int id, int index) {
    // Queues two steps. If the first one fails to open the list, the second finds it closed and
    // does nothing.
    OpenDropDown(id);
    PickDropDownItem(id, index);
}

void HeadlessBackend::Wait(DWORD milliseconds) {
    Enqueue([this, milliseconds] {
        // Advances the virtual clock, firing the timers due on the way. DWORD times wrap around,
        // so they are compared by signed difference. For example, with now_ 0xFFFFFFF0 and 32 ms,
        // until is 0x10; a timer due at 0x08 gives 0x08 - 0x10 = -8, so it is due.
        const DWORD until = now_ + milliseconds;
        // Stops firing as soon as a handler ends the active loop, for example by calling EndDialog
        // from a timer.
        while (!ActiveLoopEnded()) {
            // The earliest timer that falls due by then; ties in creation order.
            const Timer* next = nullptr;
            for (const Timer& timer : timers_)
                if (static_cast<int32_t>(timer.due - until) <= 0 &&
                    (next == nullptr || static_cast<int32_t>(timer.due - next->due) < 0 ||
                     (timer.due == next->due && timer.serial < next->serial)))
                    next = &timer;
            if (next == nullptr) break;
            // Time never runs backward: an overdue timer fires at the current time.
            if (static_cast<int32_t>(next->due - now_) > 0) now_ = next->due;
            const HWND window = next->window;
            const UINT_PTR id = next->id;
            // Like the platform, a late timer fires once and then keeps its period from now.
            for (Timer& timer : timers_)
                if (timer.window == window && timer.id == id) timer.due = now_ + timer.period;
            Node* owner = DialogOf(Find(window));
            // A timer whose window is gone is skipped, but it keeps its new due time.
            if (owner == nullptr || owner->target == nullptr) continue;
            MSG msg{};
            msg.hwnd = window;
            msg.message = WM_TIMER;
            msg.wParam = id;
            msg.time = now_;
            // Any WM_TIMER the dialog does not pre-translate goes to WindowProc, but only while
            // the window lives. lParam is 0 because no timer has a callback.
            if (!owner->target->PreTranslateMessage(&msg) && Find(window) != nullptr)
                owner->target->WindowProc(WM_TIMER, id, 0);
        }
        // Once firing stops, the clock still ends at until, unless a late timer already moved it
        // past that point.
        if (static_cast<int32_t>(until - now_) > 0) now_ = until;
    });
}

// Queues any step at all, to run inside the modal loop like the built-in actions.
void HeadlessBackend::Do(std::function<void()> step) { Enqueue(std::move(step)); }

// --- what the user sees ---

HWND HeadlessBackend::ActiveDialog() const {
    Node* dialog = ActiveNode();
    return dialog ? dialog->Handle() : nullptr;
}

HWND HeadlessBackend::Item(int id) const {
    Node* control = Control(id);
    return control ? control->Handle() : nullptr;
}

std::wstring HeadlessBackend::Title() const {
    Node* dialog = ActiveNode();
    return dialog ? dialog->text : std::wstring();
}

// This returns the node text, which for a combo is its template text. GetText returns the selected
// item instead.
std::wstring HeadlessBackend::Text(int id) const {
    const Node* control = Control(id);
    return control ? control->text : std::wstring();
}

// The texts come in template order of the active dialog's controls.
std::vector<std::wstring> HeadlessBackend::ControlTexts() const {
    std::vector<std::wstring> texts;
    if (const Node* dialog = ActiveNode())
        for (const Node* child : dialog->children) texts.push_back(child->text);
    return texts;
}

bool HeadlessBackend::IsEnabled(int id) const {
    const Node* control = Control(id);
    return control != nullptr && control->enabled;
}

bool HeadlessBackend::IsVisible(int id) const {
    const Node* control = Control(id);
    // This also requires the dialog to be shown, so during WM_INITDIALOG every control reports
    // hidden.
    return control != nullptr && control->visible && control->parent->visible;
}

int HeadlessBackend::CheckState(int id) const {
    const Node* control = Control(id);
    // A missing control reads as unchecked.
    return control ? control->check : BST_UNCHECKED;
}

std::vector<std::wstring> HeadlessBackend::Items(int id) const {
    std::vector<std::wstring> texts;
    if (const Node* control = Control(id))
        for (const Node::Item& item : control->items) texts.push_back(item.text);
    return texts;
}

std::vector<DWORD_PTR> HeadlessBackend::ItemData(int id) const {
    std::vector<DWORD_PTR> data;
    if (const Node* control = Control(id))
        for (const Node::Item& item : control->items) data.push_back(item.data);
    return data;
}

int HeadlessBackend::Selection(int id) const {
    const Node* control = Control(id);
    // A missing control gives -1, the same as no selection.
    return control ? control->curSel : -1;
}

std::wstring HeadlessBackend::SelectedText(int id) const {
    const Node* control = Control(id);
    if (control == nullptr || control->curSel < 0) return std::wstring();
    // This relies on curSel being either -1 or a valid index into items.
    return control->items[static_cast<size_t>(control->curSel)].text;
}

bool HeadlessBackend::IsDroppedDown(int id) const {
    const Node* control = Control(id);
    return control != nullptr && control->droppedDown;
}

int HeadlessBackend::SliderPos(int id) const {
    const Node* control = Control(id);
    // A missing control reads as position 0.
    return control ? control->pos : 0;
}

int HeadlessBackend::SliderMax(int id) const {
    const Node* control = Control(id);
    return control ? control->rangeMax : 0;
}

std::vector<int> HeadlessBackend::SliderTics(int id) const {
    const Node* control = Control(id);
    return control ? control->tics : std::vector<int>();
}

RECT HeadlessBackend::ClientRect(int id) const {
    const Node* control = Control(id);
    // Controls keep pixel rectangles relative to the dialog's top-left corner.
    return control ? control->rect : RECT{0, 0, 0, 0};
}

std::vector<HWND> HeadlessBackend::ZOrder() const {
    std::vector<HWND> order;
    // Front to back: index 0 is the topmost window, foreign windows included.
    for (Node* node : topLevel_) order.push_back(node->Handle());
    return order;
}

std::wstring HeadlessBackend::WindowText(HWND window) const {
    const Node* node = Find(window);
    return node ? node->text : std::wstring();
}

bool HeadlessBackend::WindowVisible(HWND window) const {
    const Node* node = Find(window);
    return node != nullptr && node->visible;
}

DWORD HeadlessBackend::WindowStyle(HWND window) const {
    const Node* node = Find(window);
    return node ? node->style : 0;
}

HICON HeadlessBackend::WindowIcon(HWND window, bool big) const {
    const Node* node = Find(window);
    return node ? (big ? node->bigIcon : node->smallIcon) : nullptr;
}

bool HeadlessBackend::HasTimer(HWND window, UINT_PTR id) const {
    // Destroying a window also removes its timers, so this turns false after DestroyWindow.
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.window == window && t.id == id; });
}

size_t HeadlessBackend::TimerCount() const { return timers_.size(); }

}  // namespace ui
