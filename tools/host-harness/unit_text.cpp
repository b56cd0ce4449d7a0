/*
 * Writes each present unit of a unit set as one text entry and writes nothing for absent ones.
 * Entries are joined with ';'. Each entry starts with the unit's number and its primary flag,
 * followed by comma-separated key=value pairs in a fixed order. Enum values are written as short
 * words, through SourceName for the source and through a chosen word for the clock mode.
 */
#include "unit_text.h"

#include "device/ioctl.h"

namespace session {

namespace {

// Maps an input source to its word. Silence, and any value the switch does not list, gives
// "silence".
const char* SourceName(vu::InputSource source) {
    switch (source) {
        case vu::InputSource::Ramp: return "ramp";
        case vu::InputSource::Sine: return "sine";
        case vu::InputSource::Loopback: return "loop";
        case vu::InputSource::Silence: break;
    }
    return "silence";
}

// Appends ",key=value". Because of the leading comma, only the first pair of an entry, primary, is
// written by hand.
void Add(std::string* text, const char* key, long long value) {
    *text += ',';
    *text += key;
    *text += '=';
    *text += std::to_string(value);
}

}  // namespace

std::string FormatUnitSet(const vu::UnitSet& units) {
    std::string text;
    // Unit numbers are 1-based positions in units.units, so a gap does not renumber later units:
    // units 1 and 3 present give "1:..." then ";3:...".
    for (int n = 1; n <= vu::kMaxUnits; ++n) {
        const vu::UnitConfig& u = units.units[n - 1];
        if (!u.present) continue;  // a unit the text does not name is absent
        if (!text.empty()) text += ';';
        text += std::to_string(n) + ":primary=" + (u.primary ? "1" : "0");
        Add(&text, "in", u.inputs);
        Add(&text, "out", u.outputs);
        Add(&text, "width", u.sampleBytes);
        Add(&text, "min", u.bufferSizes.nMinimum);
        Add(&text, "max", u.bufferSizes.nMaximum);
        Add(&text, "pref", u.bufferSizes.nPreferred);
        Add(&text, "gran", u.bufferSizes.nGranularity);
        Add(&text, "inlat", u.inputLatency);
        Add(&text, "outlat", u.outputLatency);
        // With no rates the key is left out, so the reader keeps its default. The loop also stops
        // at kMaxRates when rateCount is larger, so rates 48000 and 96000 give
        // ",rates=48000/96000".
        if (u.rateCount > 0) {
            text += ",rates=";
            for (uint32_t i = 0; i < u.rateCount && i < vu::kMaxRates; ++i) {
                if (i > 0) text += '/';
                text += std::to_string(u.rates[i]);
            }
        }
        Add(&text, "driverrate", u.driverRate);
        Add(&text, "unitrate", u.unitRate);
        Add(&text, "bufpos", u.settings.nBufPos);
        text += ",source=";
        text += SourceName(u.source);
        Add(&text, "loopdelay", u.loopbackDelayFrames);
        Add(&text, "readahead", u.readAheadFrames);
        // Any clock mode other than RealTime or Paced is written as step.
        text += u.clock == vu::ClockMode::RealTime ? ",clock=rt"
                : u.clock == vu::ClockMode::Paced  ? ",clock=paced"
                                                   : ",clock=step";
        // The misbehaviour asked for, so that a driver with a unit of its own has it too.
        if (u.unplugAfterPeriods != 0) Add(&text, "unplugafter", u.unplugAfterPeriods);
        // The hold is written only when its code names a known request. The request's name goes
        // in, then '@' and holdFrom, as in ",hold=NAME@12".
        if (const device::RequestInfo* held = device::FindRequest(u.holdCode)) {
            text += ",hold=";
            text += held->name;
            text += '@' + std::to_string(u.holdFrom);
        }
    }
    return text;
}

}  // namespace session
