/*
 * Finds the first unit whose device answers IOCTL_GET_SETTINGS with a full, valid record, and
 * prints that record, or that none was read, as lines of the facts report.
 */
#include "unit_settings.h"

#include "device/identity.h"
#include "device/ioctl.h"
#include "device/paths.h"
#include "device_port.h"

namespace session {

bool ReadUnitSettings(DRV_SETTINGS_BUFFER* settings, int* unit) {
    for (int n = 1; n <= device::kUnitsLookedFor; ++n) {
        wchar_t path[device::kDevicePathChars] = {};
        if (!device::FormatDevicePathW(path, device::kDevicePathChars, n)) continue;
        // Opened for overlapped I/O with a share mode of 0; a unit whose device cannot be opened
        // is skipped.
        const HANDLE handle = DevPort_CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        // The same buffer is sent and answered into, starting from the default record.
        DRV_SETTINGS_BUFFER answer = device::DefaultSettingsBuffer();
        DWORD returned = 0;
        const BOOL ok = DevPort_DeviceIoControl(handle, IOCTL_GET_SETTINGS, &answer, sizeof answer, &answer,
                                                sizeof answer, &returned, nullptr);
        DevPort_CloseHandle(handle);
        // A short answer or an nResult of 0 counts as no answer, and the search moves on to the
        // next unit.
        if (ok && returned == sizeof answer && answer.nResult != 0) {
            *settings = answer;
            *unit = n;
            return true;
        }
    }
    return false;
}

void PrintUnitSettings(std::FILE* out, bool read, const DRV_SETTINGS_BUFFER& b, int unit) {
    if (!read) {
        std::fprintf(out, "  %-16snot readable (no unit answered, or the driver holds it)\n", "unit settings");
        return;
    }
    const DRV_SETTINGS& s = b.settings;
    // The values come from the kernel driver: printed as numbers, never used.
    std::fprintf(out, "  %-16sunit %d: buffer position %d, low latency %s, Windows sound %s the ASIO rate\n",
                 "unit settings", unit, s.nBufPos, s.bLowLatency != 0 ? "on" : "off",
                 s.bNoRateFollow != 0 ? "does not follow" : "follows");
    // The second line leaves the label column blank so that it lines up under the first.
    std::fprintf(out, "  %-16sadjustment 1 %s (%d), adjustment 2 %s (%d)\n", "", s.bAdj1Enable != 0 ? "on" : "off",
                 s.nAdj1, s.bAdj2Enable != 0 ? "on" : "off", s.nAdj2);
}

}  // namespace session
