// The variant Mxcp4410-vu takes its units from MX_VIRTUAL_UNITS. A value that
// is not a unit set would otherwise leave every unit absent and show the
// no-device dialog, which reads as a missing device rather than as a typing
// error; the variant says what is wrong instead. Part of the library
// mxsettings_vu, which only the variant and the tests link: the shipped program
// knows nothing of the virtual unit.
#pragma once

#include <string>

namespace settings {

// What is wrong with `value` as the value of MX_VIRTUAL_UNITS, in a sentence
// or two for the person who set it: the variable, the value (clipped around the
// fault when long), where the text stops parsing and why, and what to do.
// Empty when the value is a unit set, and for an empty value, which stands for
// a machine without the device on purpose.
std::wstring VirtualUnitsProblem(const std::string& value);

}  // namespace settings
