// Uninstall.exe: the command that the list of installed programs, a
// deployment script and the next installer run to remove the package. It runs
// the real uninstaller (Uninstall.dat beside it, an NSIS uninstaller), waits
// until that has finished and ends with its exit status, so whoever runs the
// command finds everything removed when it returns.
//
//   Uninstall.exe [/S]
//
// An NSIS uninstaller started by itself hands over to a copy of itself and
// returns at once; started with "_?=<folder>" it waits, but then keeps its own
// file open, so it can remove neither that file nor the folder. This program
// therefore starts a copy of the uninstaller from a temporary folder of its
// own, in place for the installation folder ("_?=" names the folder the copy
// works on; NSIS wants it last and unquoted). The uninstaller deletes
// Uninstall.dat and moves this program, which runs and so can be moved but not
// deleted, into that temporary folder. Once the uninstaller has ended, the
// copy is deleted; the folder and this program, still running, are deleted at
// the next restart, as NSIS does with its own copy. "/S" (any case) is passed
// on: an unattended removal; without it the uninstaller asks and shows its
// pages.
//
// Exit status: the uninstaller's (0 done, 3010 done but a restart finishes
// it, 1 cancelled, 2 failed), or 2 when the uninstaller cannot be copied or
// started; an interactive run then says why in a message box.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr int kFailed = 2;
constexpr wchar_t kTitle[] = L"Calvera Driver";
// The real uninstaller beside this program, and the name this program gets
// when the uninstaller moves it into the temporary folder.
constexpr wchar_t kUninstaller[] = L"Uninstall.dat";
constexpr wchar_t kMovedFront[] = L"Uninstall.exe";
// How long a copy that has just ended may keep its file locked (a virus
// scanner looking at it, say) before it is left for the next restart.
constexpr DWORD kDeleteWaitMs = 10000;
constexpr DWORD kDeleteRetryMs = 100;

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// A new, empty folder under the user's temporary folder; empty on failure.
std::wstring MakeTemporaryFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return {};
    const std::wstring base = std::wstring(temp) + L"CalveraUninstall-" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = base + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

// Deletes a file that a process has just stopped running from, or leaves it
// for the next restart.
void DeleteSoonOrAtRestart(const std::wstring& file) {
    for (DWORD waited = 0; waited < kDeleteWaitMs; waited += kDeleteRetryMs) {
        if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
        Sleep(kDeleteRetryMs);
    }
    MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Takes the temporary folder away again: at once, or, when the uninstaller
// moved this running program into it, at the next restart.
void RemoveTemporaryFolder(const std::wstring& folder) {
    const std::wstring moved = folder + L"\\" + kMovedFront;
    if (GetFileAttributesW(moved.c_str()) != INVALID_FILE_ATTRIBUTES) {
        MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    } else {
        RemoveDirectoryW(folder.c_str());
    }
}

// In an interactive run, tells the user why the uninstaller did not run, in
// the system's words (and language).
int Fail(bool silent, DWORD error) {
    if (!silent) {
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        MessageBoxW(nullptr, text != nullptr ? text : L"", kTitle, MB_OK | MB_ICONERROR);
        LocalFree(text);
    }
    return kFailed;
}

bool IsSilentSwitch(const wchar_t* word) { return CompareStringOrdinal(word, -1, L"/S", -1, TRUE) == CSTR_EQUAL; }

int Uninstall(bool silent) {
    const std::wstring self = ModulePath();
    if (self.empty()) return Fail(silent, GetLastError());
    const std::wstring installation = FolderOf(self);
    const std::wstring uninstaller = installation + L"\\" + kUninstaller;
    if (GetFileAttributesW(uninstaller.c_str()) == INVALID_FILE_ATTRIBUTES) return Fail(silent, GetLastError());

    const std::wstring folder = MakeTemporaryFolder();
    if (folder.empty()) return Fail(silent, GetLastError());
    const std::wstring copy = folder + L"\\" + kUninstaller;
    if (!CopyFileW(uninstaller.c_str(), copy.c_str(), FALSE)) {
        const DWORD error = GetLastError();
        RemoveDirectoryW(folder.c_str());
        return Fail(silent, error);
    }

    std::wstring command = L"\"" + copy + L"\"";
    if (silent) command += L" /S";
    command += L" _?=" + installation;
    std::vector<wchar_t> writable(command.begin(), command.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(copy.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        const DWORD error = GetLastError();
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
        return Fail(silent, error);
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = kFailed;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);

    DeleteSoonOrAtRestart(copy);
    RemoveTemporaryFolder(folder);
    return static_cast<int>(status);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    bool silent = false;
    for (int i = 1; words != nullptr && i < count; ++i) silent = silent || IsSilentSwitch(words[i]);
    LocalFree(words);
    return Uninstall(silent);
}
