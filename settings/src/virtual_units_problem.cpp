#include "settings/virtual_units_problem.h"

#include "virtual_unit/unit_config.h"

namespace settings {

namespace {

// How much of a value the message quotes on each side of the fault.
constexpr size_t kQuotedChars = 40;
// How much of the text from the fault on the message names.
constexpr size_t kFaultChars = 12;

// The parser reads ASCII only; any other byte shows as a question mark.
std::wstring Widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        wide += byte >= 0x20 && byte < 0x7F ? static_cast<wchar_t>(byte) : L'?';
    }
    return wide;
}

std::wstring Variable() { return Widen(vu::kUnitsEnvironmentVariable); }

// The value as the message shows it: all of it when short, else the part
// around `offset` with an ellipsis for what is left out.
std::wstring Quote(const std::string& value, size_t offset) {
    const size_t begin = offset > kQuotedChars ? offset - kQuotedChars : 0;
    const size_t end = value.size() - offset > kQuotedChars ? offset + kQuotedChars : value.size();
    return (begin > 0 ? L"\u2026" : L"") + Widen(value.substr(begin, end - begin)) +
           (end < value.size() ? L"\u2026" : L"");
}

std::wstring WhatToDo() {
    return L"\n\nThe program ends. Correct the variable (for example " + Variable() +
           L"=1:rate=48000;3 for units 1 and 3), or remove it for unit 1 with its defaults, and start the program "
           L"again.";
}

}  // namespace

std::wstring VirtualUnitsProblem(const std::string& value) {
    if (value.empty()) return std::wstring();
    vu::UnitSet units;
    vu::ParseError error;
    if (vu::ParseUnitSet(value.c_str(), &units, &error)) return std::wstring();
    // The parser stops inside the text, or at its end when something is missing.
    const size_t offset = error.offset < value.size() ? error.offset : value.size();
    const std::wstring where = offset < value.size()
                                   ? L"at character " + std::to_wstring(offset + 1) + L" (\"" +
                                         Widen(value.substr(offset, kFaultChars)) +
                                         (value.size() - offset > kFaultChars ? L"\u2026" : L"") + L"\")"
                                   : std::wstring(L"at the end");
    return Variable() + L" is not a set of virtual units: " + Widen(error.message) + L" " + where + L".\n\n" +
           Variable() + L"=" + Quote(value, offset) + WhatToDo();
}

}  // namespace settings
