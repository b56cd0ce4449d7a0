// Stands in for what the device set never does by itself: with only one slot
// ever opened, the walk over several opened slots is reachable only by marking
// them here.
#pragma once

#include "dev_all.h"

class CDevAllTestSeam {
public:
    static void MarkSlotOpened(CDevAll& devices, int slot, bool opened) {
        devices.m_bUnitOpen[slot] = opened ? TRUE : FALSE;
    }
};
