// The installer's edits of the machine-wide search path: its folder goes in
// once and comes out again, and nothing else in the list changes.
#include <gtest/gtest.h>

#include <string>

#include "search_path.h"

namespace {

// The folder both tests add and remove. The cases spell it in other case, with a trailing
// backslash or in quotes, to show which spellings count as the same entry.
constexpr wchar_t kFolder[] = L"C:\\Program Files (x86)\\Calvera";

TEST(SearchPath, AddingPutsTheFolderInOnce) {
    struct Case {
        const wchar_t* before;
        const wchar_t* after;
        bool changed;
    };
    // Adding appends the folder after one ';' and reuses a trailing one, so "C:\a;" becomes
    // "C:\a;<folder>". The list is left untouched when an entry already matches, ignoring case, a
    // trailing backslash or quotes. Calvera2 is a different folder, not a match by prefix.
    static const Case kCases[] = {
        {L"", L"C:\\Program Files (x86)\\Calvera", true},
        {L"%SystemRoot%\\system32;%SystemRoot%",
         L"%SystemRoot%\\system32;%SystemRoot%;C:\\Program Files (x86)\\Calvera", true},
        {L"C:\\a;", L"C:\\a;C:\\Program Files (x86)\\Calvera", true},
        {L"C:\\a;c:\\program files (x86)\\calvera\\;C:\\b", L"C:\\a;c:\\program files (x86)\\calvera\\;C:\\b", false},
        {L"\"C:\\Program Files (x86)\\Calvera\"", L"\"C:\\Program Files (x86)\\Calvera\"", false},
        {L"C:\\Program Files (x86)\\Calvera2", L"C:\\Program Files (x86)\\Calvera2;C:\\Program Files (x86)\\Calvera",
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.before)));
        std::wstring list = c.before;
        EXPECT_EQ(searchpath::AddFolder(list, kFolder), c.changed);
        EXPECT_EQ(list, c.after);
    }
}

TEST(SearchPath, RemovingTakesOutEveryEntryOfTheFolderAndKeepsTheRest) {
    struct Case {
        const wchar_t* before;
        const wchar_t* after;
        bool changed;
    };
    // Every matching entry goes, together with its separator. Unrelated empty entries, such as the
    // one between C:\a and C:\b, stay. Removing the only entry leaves an empty list.
    static const Case kCases[] = {
        {L"%SystemRoot%\\system32;C:\\Program Files (x86)\\Calvera", L"%SystemRoot%\\system32", true},
        {L"C:\\Program Files (x86)\\Calvera;C:\\a;;C:\\b", L"C:\\a;;C:\\b", true},
        {L"C:\\a;C:\\PROGRAM FILES (X86)\\CALVERA\\;C:\\b;\"C:\\Program Files (x86)\\Calvera\"", L"C:\\a;C:\\b", true},
        {L"C:\\Program Files (x86)\\Calvera", L"", true},
        {L"C:\\a;C:\\Program Files (x86)\\Calvera2", L"C:\\a;C:\\Program Files (x86)\\Calvera2", false},
        {L"", L"", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.before)));
        std::wstring list = c.before;
        EXPECT_EQ(searchpath::RemoveFolder(list, kFolder), c.changed);
        EXPECT_EQ(list, c.after);
    }
}

// The empty entry between ";;" must match neither an empty folder nor a bare backslash, and the
// list stays as it was.
TEST(SearchPath, AnEmptyFolderIsNeverAddedOrMatched) {
    std::wstring list = L"C:\\a;;C:\\b";
    EXPECT_FALSE(searchpath::AddFolder(list, L""));
    EXPECT_FALSE(searchpath::AddFolder(list, L"\\"));
    EXPECT_FALSE(searchpath::RemoveFolder(list, L""));
    EXPECT_EQ(list, L"C:\\a;;C:\\b");
}

}  // namespace
