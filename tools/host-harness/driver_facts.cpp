/*
 * Queries a driver once after init and records each answer, then derives sample-type, buffer-size
 * and rate summaries from those records. QueryDriver runs under one DriverCall guard. It copies
 * fixed-size text fields through FieldText and clamps each count the driver reports before using
 * it to index local arrays.
 */
#include "driver_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "call_watchdog.h"
#include "host_harness.h"

namespace session {

std::string FieldText(const char* field, size_t size) {
    // Stops at the first NUL or at size, so a field the driver filled to the end still gives a
    // bounded string.
    size_t length = 0;
    while (length < size && field[length] != '\0') ++length;
    return std::string(field, length);
}

ASIOSampleType DriverFacts::CommonSampleType() const {
    ASIOSampleType common = -1;
    bool any = false;
    for (const auto* list : {&inputChannels, &outputChannels}) {
        for (const ChannelFacts& c : *list) {
            // The result is -1 when any channel's info failed, when two channels disagree, or when
            // there are no channels at all.
            if (c.result != ASE_OK) return -1;
            if (!any) {
                common = c.info.type;
                any = true;
            } else if (c.info.type != common) {
                return -1;
            }
        }
    }
    return any ? common : -1;
}

bool OffersBufferSize(const DriverFacts& f, ASIOLong size) {
    if (f.bufferSizeResult != ASE_OK || size <= 0 || size < f.minSize || size > f.maxSize) return false;
    // Granularity -1 accepts powers of two (256 yes, 384 no); other values below 1 accept only the
    // minimum; otherwise sizes step up from the minimum, so with min 64 and step 32, 128 passes
    // and 100 fails.
    if (f.granularity == -1) return (size & (size - 1)) == 0;
    if (f.granularity < 1) return size == f.minSize;
    return (size - f.minSize) % f.granularity == 0;
}

std::string BufferSizesText(const DriverFacts& f) {
    if (f.bufferSizeResult != ASE_OK) return std::string("getBufferSize answered ") + AsioErrorName(f.bufferSizeResult);
    return "min " + std::to_string(f.minSize) + ", max " + std::to_string(f.maxSize) + ", preferred " +
           std::to_string(f.preferredSize) + ", granularity " + std::to_string(f.granularity);
}

std::string AcceptedRatesText(const DriverFacts& f) {
    std::string accepted;
    for (const RateAnswer& r : f.rates) {
        if (r.result != ASE_OK) continue;
        if (!accepted.empty()) accepted += ' ';
        accepted += RateText(r.rate);
    }
    return accepted.empty() ? "none" : accepted;
}

std::string RateText(double rate) {
    char text[32];
    // %.10g drops trailing zeros: 44100 prints as 44100 and 44100.5 as 44100.5.
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

bool QueryDriver(IASIO* driver, DriverFacts* facts) {
    DriverFacts f;
    // One bound for the whole walk: each answer should be immediate, and init
    // (which may look for the unit) is the long one.
    DriverCall call("init and the queries that follow it");
    f.initialised = driver->init(nullptr) == ASIOTrue;
    {
        char text[125] = {};
        driver->getErrorMessage(text);
        f.errorMessage = FieldText(text, 124);
    }
    {
        char name[33] = {};
        driver->getDriverName(name);
        f.name = FieldText(name, 32);
    }
    f.version = driver->getDriverVersion();
    // Name, version and error message are kept even when init fails, and the facts are stored
    // before false is returned.
    if (!f.initialised) {
        *facts = std::move(f);
        return false;
    }

    f.channelsResult = driver->getChannels(&f.inputs, &f.outputs);
    f.bufferSizeResult = driver->getBufferSize(&f.minSize, &f.maxSize, &f.preferredSize, &f.granularity);
    f.sampleRateResult = driver->getSampleRate(&f.sampleRate);
    for (double rate : kUsualRates) f.rates.push_back(RateAnswer{rate, driver->canSampleRate(rate)});
    f.outputReadyResult = driver->outputReady();
    f.latenciesResult = driver->getLatencies(&f.inputLatency, &f.outputLatency);

    // Room for more sources than a driver is asked for: one that ignores the
    // capacity still writes inside our array.
    ASIOClockSource clocks[32] = {};
    ASIOLong numSources = 8;
    f.clockResult = driver->getClockSources(clocks, &numSources);
    // The count is clamped to 0..32, the array's size, whatever the driver reports.
    if (f.clockResult == ASE_OK) f.clocks.assign(clocks, clocks + std::clamp<ASIOLong>(numSources, 0, 32));

    if (f.channelsResult == ASE_OK) {
        // Inputs are listed first; each channel is pushed even when its query failed, with that
        // result kept.
        for (int input = 1; input >= 0; --input) {
            const ASIOLong count = std::clamp<ASIOLong>(input ? f.inputs : f.outputs, 0, kMaxChannelsAsked);
            auto& list = input ? f.inputChannels : f.outputChannels;
            for (ASIOLong c = 0; c < count; ++c) {
                ChannelFacts channel;
                channel.info.channel = c;
                channel.info.isInput = input ? ASIOTrue : ASIOFalse;
                channel.result = driver->getChannelInfo(&channel.info);
                // Whether the driver terminated the name is recorded before the last byte is
                // forced to NUL.
                channel.nameTerminated = std::memchr(channel.info.name, 0, sizeof channel.info.name) != nullptr;
                channel.info.name[sizeof channel.info.name - 1] = '\0';
                list.push_back(channel);
            }
        }
    }
    *facts = std::move(f);
    return true;
}

}  // namespace session
