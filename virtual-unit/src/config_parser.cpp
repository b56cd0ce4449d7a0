// The text form of a unit set (see unit_config.h).
#include <cstring>

#include "device/ioctl.h"
#include "virtual_unit/unit_config.h"

namespace vu {

namespace {

// A slice of the text, not NUL-terminated; offset is its position in the whole text, used for
// error reports.
struct Token {
    const char* begin = nullptr;
    size_t length = 0;
    size_t offset = 0;

    // Lengths are compared first, so a prefix never matches: "in" does not match the key "inlat".
    bool Is(const char* word) const { return std::strlen(word) == length && std::strncmp(begin, word, length) == 0; }
};

// A single pass over the text with the cursor m_pos; every check that fails records an offset and
// message through Fail, and false returns up the chain.
class Parser {
public:
    Parser(const char* text, ParseError* error) : m_text(text), m_error(error) {}

    bool Run(UnitSet* out) {
        // Built in a local set and copied to *out only at the end, so a failed parse leaves the
        // caller's set untouched; units never named keep the UnitSet default, absent.
        UnitSet set;
        bool named[kMaxUnits] = {};
        for (;;) {
            SkipBlanks();
            if (At('\0')) break;
            if (At(';')) {
                ++m_pos;
                continue;
            }
            const size_t numberAt = m_pos;
            uint32_t number = 0;
            if (!ReadDecimal(&number) || number < 1 || number > static_cast<uint32_t>(kMaxUnits))
                return Fail(numberAt, "unit number 1..8 expected");
            UnitConfig& unit = set.units[number - 1];
            // Only the first mention resets a unit, so "1: in=2; 1: out=4" gives unit 1 both
            // settings.
            if (!named[number - 1]) {
                unit = UnitConfig{};
                named[number - 1] = true;
            }
            SkipBlanks();
            // The ':' is optional: "3;" names unit 3 with the defaults of UnitConfig{}.
            if (At(':')) {
                ++m_pos;
                if (!Settings(&unit)) return false;
            }
            SkipBlanks();
            // Settings stops only at ';' or the end, so this catches a unit number with no ':'
            // followed by other text, such as "1 x".
            if (!At(';') && !At('\0')) return Fail(m_pos, "':' or ';' expected after the unit number");
            // Checked here, after all of the unit's settings, because loopdelay and readahead may
            // come in either order; Apply bounds each one alone.
            if (unit.readAheadFrames > kMaxDelayFrames - unit.loopbackDelayFrames)
                return Fail(numberAt, "loopdelay and readahead together above 1048576 frames");
        }
        *out = set;
        return true;
    }

private:
    // Reading m_text[m_pos] stays in bounds because every loop stops at the terminating '\0' and
    // never steps past it.
    bool At(char c) const { return m_text[m_pos] == c; }
    void SkipBlanks() {
        while (m_text[m_pos] == ' ' || m_text[m_pos] == '\t') ++m_pos;
    }
    // Always false, so callers can write return Fail(...); the error record is optional.
    bool Fail(size_t offset, const char* message) {
        if (m_error != nullptr) {
            m_error->offset = offset;
            m_error->message = message;
        }
        return false;
    }

    // Accumulates in 64 bits and gives up as soon as the value passes 32 bits: "4294967296" fails
    // on its last digit.
    bool ReadDecimal(uint32_t* value) {
        uint64_t v = 0;
        size_t digits = 0;
        while (m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            v = v * 10 + static_cast<uint64_t>(m_text[m_pos++] - '0');
            if (v > 0xFFFFFFFFull) return false;
            ++digits;
        }
        *value = static_cast<uint32_t>(v);
        return digits > 0;
    }

    // settings := [setting { ',' setting }], up to ';' or the end.
    bool Settings(UnitConfig* unit) {
        for (;;) {
            SkipBlanks();
            if (At(';') || At('\0')) return true;
            Token key;
            key.begin = m_text + m_pos;
            key.offset = m_pos;
            // Keys are letters only and matched case-sensitively, so "Present" falls through to
            // "unknown setting".
            while ((m_text[m_pos] >= 'a' && m_text[m_pos] <= 'z') || (m_text[m_pos] >= 'A' && m_text[m_pos] <= 'Z'))
                ++m_pos;
            key.length = m_pos - key.offset;
            if (key.length == 0) return Fail(m_pos, "setting name expected");
            SkipBlanks();
            if (!At('=')) return Fail(m_pos, "'=' expected after the setting name");
            ++m_pos;
            SkipBlanks();
            Token value;
            value.begin = m_text + m_pos;
            value.offset = m_pos;
            while (!At(',') && !At(';') && !At('\0')) ++m_pos;
            value.length = m_pos - value.offset;
            while (value.length > 0 && (value.begin[value.length - 1] == ' ' || value.begin[value.length - 1] == '\t'))
                --value.length;
            if (!Apply(key, value, unit)) return false;
            // A trailing comma is allowed ("in=2,;"), but an empty setting between two commas
            // fails as "setting name expected".
            if (At(',')) ++m_pos;
        }
    }

    // Compares with max after each digit, so the value cannot overflow: for max 255, "256" goes 2,
    // 25, 256 and fails. Leading zeros pass, and an empty value or a blank inside it ("2 5")
    // fails.
    bool Unsigned(const Token& t, uint32_t min, uint32_t max, uint32_t* out) {
        uint64_t v = 0;
        if (t.length == 0) return Fail(t.offset, "number expected");
        for (size_t i = 0; i < t.length; ++i) {
            const char c = t.begin[i];
            if (c < '0' || c > '9') return Fail(t.offset + i, "digit expected");
            v = v * 10 + static_cast<uint64_t>(c - '0');
            if (v > max) return Fail(t.offset, "number out of range");
        }
        if (v < min) return Fail(t.offset, "number out of range");
        *out = static_cast<uint32_t>(v);
        return true;
    }

    // A leading '-' allows a magnitude up to 0x80000000: "-2147483648" wraps through 0u -
    // magnitude to INT32_MIN. "+5" fails with "digit expected".
    bool Signed(const Token& t, int32_t* out) {
        Token digits = t;
        bool negative = false;
        if (digits.length > 0 && digits.begin[0] == '-') {
            negative = true;
            ++digits.begin;
            --digits.length;
            ++digits.offset;
        }
        uint32_t magnitude = 0;
        if (!Unsigned(digits, 0, negative ? 0x80000000u : 0x7FFFFFFFu, &magnitude)) return false;
        *out = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
        return true;
    }

    // Any digit string with value 0 or 1, so "00" is accepted as false.
    bool Flag(const Token& t, bool* out) {
        uint32_t v = 0;
        if (!Unsigned(t, 0, 1, &v)) return false;
        *out = v != 0;
        return true;
    }

    // Exact words only, unlike Flag: "01" is rejected here.
    bool Reported(const Token& t, Report* out) {
        if (t.Is("auto"))
            *out = Report::Follow;
        else if (t.Is("0"))
            *out = Report::No;
        else if (t.Is("1"))
            *out = Report::Yes;
        else
            return Fail(t.offset, "auto, 0 or 1 expected");
        return true;
    }

    // Fields are split at '/', and the loop runs to i == length to close the last one:
    // "44100/48000" gives fields 0..5 and 6..11. An empty field ("44100//48000", a trailing '/')
    // fails; so does a seventeenth. The unit changes only when the whole list parses.
    bool Rates(const Token& t, UnitConfig* unit) {
        uint32_t rates[kMaxRates];
        uint32_t count = 0;
        size_t start = 0;
        for (size_t i = 0; i <= t.length; ++i) {
            if (i < t.length && t.begin[i] != '/') continue;
            if (count == static_cast<uint32_t>(kMaxRates)) return Fail(t.offset + start, "at most 16 rates");
            Token one{t.begin + start, i - start, t.offset + start};
            if (!Unsigned(one, 1, 0xFFFFFFFFu, &rates[count])) return false;
            ++count;
            start = i + 1;
        }
        for (uint32_t i = 0; i < count; ++i) unit->rates[i] = rates[i];
        unit->rateCount = count;
        return true;
    }

    // The length is checked before decoding, so bytes cannot overflow; digits may be either case,
    // and an empty value sets idBytes to 0.
    bool Identity(const Token& t, UnitConfig* unit) {
        if (t.length % 2 != 0) return Fail(t.offset, "two hex digits per byte expected");
        if (t.length / 2 > kMaxIdBytes) return Fail(t.offset, "at most 2048 identity bytes");
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        uint8_t bytes[kMaxIdBytes];
        for (size_t i = 0; i < t.length; i += 2) {
            const int high = nibble(t.begin[i]);
            const int low = nibble(t.begin[i + 1]);
            if (high < 0 || low < 0) return Fail(t.offset + i, "hex digit expected");
            bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
        }
        std::memcpy(unit->id, bytes, t.length / 2);
        unit->idBytes = static_cast<uint32_t>(t.length / 2);
        return true;
    }

    // NAME[@N]: a request of the catalogue by its name, held from its N-th time on.
    bool Held(const Token& t, UnitConfig* unit) {
        Token name = t;
        Token from;
        bool counted = false;
        // Splits at the first '@': "IOCTL_STOP_STREAM@3" is held from its third time on. Without
        // '@' the hold starts at the first; "NAME@" or "NAME@0" fails.
        for (size_t i = 0; i < t.length && !counted; ++i) {
            if (t.begin[i] != '@') continue;
            name.length = i;
            from = Token{t.begin + i + 1, t.length - i - 1, t.offset + i + 1};
            counted = true;
        }
        const device::RequestInfo* request = device::FindRequestNamed(std::string_view(name.begin, name.length));
        if (request == nullptr) return Fail(t.offset, "request name such as IOCTL_STOP_STREAM expected");
        uint32_t nth = 1;
        if (counted && !Unsigned(from, 1, 0xFFFFFFFFu, &nth)) return false;
        unit->holdCode = request->code;
        unit->holdFrom = nth;
        return true;
    }

    // A later setting overrides an earlier one. Because "rate" sets both rates, "rate=48000,
    // unitrate=44100" leaves the driver rate 48000 and the unit rate 44100, while the reverse
    // order leaves both at 48000.
    bool Apply(const Token& key, const Token& v, UnitConfig* u) {
        uint32_t n = 0;
        if (key.Is("present")) return Flag(v, &u->present);
        if (key.Is("primary")) return Flag(v, &u->primary);
        if (key.Is("in") || key.Is("out")) {
            // Capped at 255 because the counts are stored as uint8_t.
            if (!Unsigned(v, 0, 255, &n)) return false;
            (key.Is("in") ? u->inputs : u->outputs) = static_cast<uint8_t>(n);
            return true;
        }
        if (key.Is("width")) return Unsigned(v, 1, 4, &u->sampleBytes);
        if (key.Is("min")) return Signed(v, &u->bufferSizes.nMinimum);
        if (key.Is("max")) return Signed(v, &u->bufferSizes.nMaximum);
        if (key.Is("pref")) return Signed(v, &u->bufferSizes.nPreferred);
        if (key.Is("gran")) return Signed(v, &u->bufferSizes.nGranularity);
        if (key.Is("inlat")) return Signed(v, &u->inputLatency);
        if (key.Is("outlat")) return Signed(v, &u->outputLatency);
        if (key.Is("rate")) {
            if (!Unsigned(v, 1, 0xFFFFFFFFu, &n)) return false;
            u->driverRate = u->unitRate = n;
            return true;
        }
        if (key.Is("driverrate")) return Unsigned(v, 1, 0xFFFFFFFFu, &u->driverRate);
        if (key.Is("unitrate")) return Unsigned(v, 1, 0xFFFFFFFFu, &u->unitRate);
        if (key.Is("rates")) return Rates(v, u);
        if (key.Is("settle")) {
            if (v.Is("never")) {
                u->settlePolls = kNever;
                return true;
            }
            // Numbers stop below kNever, so only the word "never" can give that value.
            return Unsigned(v, 0, kNever - 1, &u->settlePolls);
        }
        if (key.Is("settlems")) return Unsigned(v, 0, 0xFFFFFFFFu, &u->settleMs);
        if (key.Is("locked")) return Flag(v, &u->rateLocked);
        if (key.Is("inuse")) return Reported(v, &u->inUse);
        if (key.Is("streaming")) return Reported(v, &u->streaming);
        if (key.Is("getresult")) return Unsigned(v, 0, 0xFFFFFFFFu, &u->getResult);
        if (key.Is("setresult")) return Unsigned(v, 0, 0xFFFFFFFFu, &u->setResult);
        if (key.Is("bufpos")) {
            // Limited to 0..9 before it is stored in the settings' nBufPos.
            if (!Unsigned(v, 0, 9, &n)) return false;
            u->settings.nBufPos = static_cast<int32_t>(n);
            return true;
        }
        if (key.Is("source")) {
            if (v.Is("silence"))
                u->source = InputSource::Silence;
            else if (v.Is("ramp"))
                u->source = InputSource::Ramp;
            else if (v.Is("sine"))
                u->source = InputSource::Sine;
            else if (v.Is("loop"))
                u->source = InputSource::Loopback;
            else
                return Fail(v.offset, "silence, ramp, sine or loop expected");
            return true;
        }
        if (key.Is("loopdelay")) return Unsigned(v, 0, kMaxDelayFrames, &u->loopbackDelayFrames);
        if (key.Is("readahead")) return Unsigned(v, 0, kMaxDelayFrames, &u->readAheadFrames);
        if (key.Is("clock")) {
            if (v.Is("step"))
                u->clock = ClockMode::Stepped;
            else if (v.Is("rt"))
                u->clock = ClockMode::RealTime;
            else if (v.Is("paced"))
                u->clock = ClockMode::Paced;
            else
                return Fail(v.offset, "step, rt or paced expected");
            return true;
        }
        if (key.Is("map")) {
            if (v.Is("pend"))
                u->mapCompletion = MapCompletion::Pending;
            else if (v.Is("now"))
                u->mapCompletion = MapCompletion::AtOnce;
            else
                return Fail(v.offset, "pend or now expected");
            return true;
        }
        if (key.Is("take")) return Flag(v, &u->takeOutputs);
        if (key.Is("capture")) return Unsigned(v, 0, kMaxCaptureFrames, &u->captureFrames);
        if (key.Is("id")) return Identity(v, u);
        if (key.Is("unplugafter")) return Unsigned(v, 0, 0xFFFFFFFFu, &u->unplugAfterPeriods);
        if (key.Is("hold")) return Held(v, u);
        return Fail(key.offset, "unknown setting");
    }

    const char* m_text;
    ParseError* m_error;
    size_t m_pos = 0;
};

}  // namespace

// A null text or target is reported at offset 0; otherwise each call uses a fresh Parser, so no
// state carries over between calls.
bool ParseUnitSet(const char* text, UnitSet* units, ParseError* error) {
    if (text == nullptr || units == nullptr) {
        if (error != nullptr) {
            error->offset = 0;
            error->message = "no text";
        }
        return false;
    }
    return Parser(text, error).Run(units);
}

}  // namespace vu
