// running.exe: the installer's helper for programs of the package that are
// open while files are replaced or removed.
//
//   running.exe check <program file>
//   running.exe end <program file>
//
// A program is found by the file it runs from (its full path, compared
// without regard to case), so a copy started from another folder is left
// alone. "check" exits 0 when at least one process runs that file and 1 when
// none does. "end" ends every such process and waits until it is gone: an
// unattended run has nobody to close the program or to answer its questions,
// and the settings program keeps nothing on the computer that an abrupt end
// could spoil (the unit holds the settings). It exits 0 when none is left and
// 1 when one still runs. Bad arguments exit with 2. Shows nothing.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

enum ExitStatus { kYes = 0, kNo = 1, kBadArguments = 2 };

// How long an ended process may take to go away on a loaded machine.
constexpr DWORD kEndWaitMs = 30000;

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring FullPath(const wchar_t* path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetFullPathNameW(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return path;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::wstring ImageOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    std::vector<wchar_t> buffer(32768);
    DWORD length = static_cast<DWORD>(buffer.size());
    std::wstring image;
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) image.assign(buffer.data(), length);
    CloseHandle(process);
    return image;
}

// The processes (other than this one) whose image is the given file.
std::vector<DWORD> ProcessesRunning(const std::wstring& program) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        const std::wstring image = ImageOf(entry.th32ProcessID);
        if (!image.empty() && SamePath(image, program)) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// Ends the process and waits until it is gone. True when it is gone.
bool End(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) return ImageOf(pid).empty();  // gone already, or not ours to end
    TerminateProcess(process, 1);
    const bool gone = WaitForSingleObject(process, kEndWaitMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

int Check(const std::wstring& program) { return ProcessesRunning(program).empty() ? kNo : kYes; }

int EndAll(const std::wstring& program) {
    bool all_gone = true;
    for (DWORD pid : ProcessesRunning(program)) all_gone = End(pid) && all_gone;
    return all_gone ? kYes : kNo;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return kBadArguments;
    int status = kBadArguments;
    if (count == 3 && words[2][0] != L'\0') {
        const std::wstring verb = words[1];
        const std::wstring program = FullPath(words[2]);
        if (verb == L"check")
            status = Check(program);
        else if (verb == L"end")
            status = EndAll(program);
    }
    LocalFree(words);
    return status;
}
