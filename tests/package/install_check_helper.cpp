// mxinstallcheck.exe: what the installer's checks under Wine need from inside
// Windows.
//
//   mxinstallcheck.exe load <library> <ready file>   holds the library loaded, as
//                                                     an open host holds the driver
//   mxinstallcheck.exe open <file> <ready file>      holds the file open, sharing
//                                                     neither writing nor deleting
//   mxinstallcheck.exe run <command line>            runs a command line exactly as
//                                                     written (as a deployment tool
//                                                     runs an uninstall command),
//                                                     waits for it and prints its
//                                                     exit status (all of it: Wine
//                                                     passes only the low byte on)
//
// A holder creates <ready file> once it holds the file, so a check waits for
// that instead of guessing how long the start takes, then waits until it is
// ended. Exits 1 at once when the file cannot be held or the command not
// started, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Hold(bool load, const wchar_t* file, const wchar_t* ready_file) {
    const bool held = load ? LoadLibraryW(file) != nullptr
                           : CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) !=
                                 INVALID_HANDLE_VALUE;
    if (!held) return 1;
    HANDLE ready = CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}

int Run(const std::wstring& command_line) {
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("not started\n");
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("%lu\n", static_cast<unsigned long>(status));
    return 0;
}

}  // namespace

int wmain(int count, wchar_t** words) {
    if (count < 3) return 2;
    const std::wstring verb = words[1];
    if (verb == L"run" && count == 3) return Run(words[2]);
    if ((verb == L"load" || verb == L"open") && count == 4) return Hold(verb == L"load", words[2], words[3]);
    return 2;
}
