/*
 * Routes WM_COMMAND, WM_TIMER and WM_HSCROLL to member-function handlers listed in message-map
 * tables. DispatchMessageMap starts at the map that GetMessageMap returns and follows each map's
 * getBase link toward the base tables, so entries nearer the start of the chain win. The
 * CCmdTarget table holds only the end marker and has no base, which ends every walk.
 */
#include "ui/cmdtarget.h"

#include "ui/wnd.h"

const ui::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const ui::MessageMap* CCmdTarget::GetThisMessageMap() {
    static const ui::MessageMapEntry entries[] = {ui::EndEntry()};
    static const ui::MessageMap map = {nullptr, entries};
    return &map;
}

bool CCmdTarget::DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam) {
    // The walk stops on a null map or a null getBase, whichever comes first.
    for (const ui::MessageMap* map = GetMessageMap(); map != nullptr; map = map->getBase ? map->getBase() : nullptr) {
        for (const ui::MessageMapEntry* entry = map->entries; entry->kind != ui::HandlerKind::End; ++entry) {
            switch (entry->kind) {
                case ui::HandlerKind::Command:
                    // A command entry must match both the control id (low word) and the
                    // notification code (high word). For example, MAKEWPARAM(IDOK, BN_CLICKED)
                    // reaches only an entry with id IDOK and code 0.
                    if (message == WM_COMMAND && entry->code == HIWORD(wParam) && entry->id == LOWORD(wParam)) {
                        (this->*entry->onCommand)();
                        return true;
                    }
                    break;
                case ui::HandlerKind::Timer:
                    // A timer entry takes every WM_TIMER, whatever its id; the handler receives
                    // the id and must tell timers apart itself.
                    if (message == WM_TIMER) {
                        (this->*entry->onTimer)(static_cast<UINT_PTR>(wParam));
                        return true;
                    }
                    break;
                case ui::HandlerKind::HScroll:
                    if (message == WM_HSCROLL) {
                        // The wrapper lives on the stack, so a handler may use the pointer only
                        // during the call.
                        CScrollBar source(reinterpret_cast<HWND>(lParam));
                        (this->*entry->onHScroll)(LOWORD(wParam), HIWORD(wParam), &source);
                        return true;
                    }
                    break;
                case ui::HandlerKind::End: break;
            }
        }
    }
    return false;
}
