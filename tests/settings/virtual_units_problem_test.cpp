// What the variant with the virtual unit tells the user about a value of
// MX_VIRTUAL_UNITS that it cannot use.
#include <gtest/gtest.h>

#include <string>

#include "settings/virtual_units_problem.h"

namespace {

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '~';
    return narrow;
}

TEST(VirtualUnitsProblem, UnitSetsAndTheEmptyValueAreNoProblem) {
    static const char* const kValues[] = {
        "",  // no unit on purpose: the no-device dialog
        "1",
        " 2 ; 4 ",
        "1:rates=44100/48000/96000,rate=48000,bufpos=7,setresult=2;3:rates=44100/48000,rate=44100",
    };
    for (const char* value : kValues) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Narrow(settings::VirtualUnitsProblem(value)), "");
    }
}

TEST(VirtualUnitsProblem, NamesTheVariableTheValueWhereAndWhy) {
    static const struct {
        const char* value;
        const char* why;  // the parser's own words
        const wchar_t* where;
        const wchar_t* shown;  // the value as the message quotes it
    } kCases[] = {
        {"1:rate=48k", "digit expected", L"at character 10 (\"k\")", L"1:rate=48k"},
        {"9", "unit number 1..8 expected", L"at character 1 (\"9\")", L"9"},
        {"1:rat=48000", "unknown setting", L"at character 3 (\"rat=48000\")", L"1:rat=48000"},
        {"1:rate=", "number expected", L"at the end", L"1:rate="},
        {"1 2", "':' or ';' expected after the unit number", L"at character 3 (\"2\")", L"1 2"},
        // Bytes the parser never accepts show as question marks.
        {"1:rate=4\xc3\xa9", "digit expected", L"at character 9 (\"??\")", L"1:rate=4??"},
        // From the fault on, a dozen characters name the place.
        {"1:source=sinewave-and-more", "silence, ramp, sine or loop expected",
         L"at character 10 (\"sinewave-and\u2026\")", L"1:source=sinewave-and-more"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        const std::wstring message = settings::VirtualUnitsProblem(c.value);
        EXPECT_EQ(message.find(L"MX_VIRTUAL_UNITS is not a set of virtual units: "), 0u) << Narrow(message);
        EXPECT_NE(message.find(std::wstring(c.why, c.why + std::char_traits<char>::length(c.why)) + L" " + c.where +
                               L"."),
                  std::wstring::npos)
            << Narrow(message);
        EXPECT_NE(message.find(L"\n\nMX_VIRTUAL_UNITS=" + std::wstring(c.shown) + L"\n\n"), std::wstring::npos)
            << Narrow(message);
        EXPECT_NE(message.find(L"The program ends."), std::wstring::npos) << Narrow(message);
    }
}

TEST(VirtualUnitsProblem, ALongValueIsQuotedAroundTheFault) {
    std::string value;
    for (int i = 0; i < 100; ++i) value += "1;";
    const std::string tail = "x;2;3;4;5;6;7;8;1;2;3;4;5;6;7;8;1;2;3;4;5;6;7;8;1;2;3;4";
    const std::wstring message = settings::VirtualUnitsProblem(value + tail);
    // 40 characters on each side of the fault, an ellipsis for the rest.
    std::wstring before;
    for (int i = 0; i < 20; ++i) before += L"1;";
    const std::wstring after(tail.begin(), tail.begin() + 40);
    EXPECT_NE(message.find(L"at character 201 (\"x;2;3;4;5;6;\u2026\")"), std::wstring::npos) << Narrow(message);
    EXPECT_NE(message.find(L"MX_VIRTUAL_UNITS=\u2026" + before + after + L"\u2026\n\n"), std::wstring::npos)
        << Narrow(message);
}

}  // namespace
