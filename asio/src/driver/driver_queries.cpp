// AsioOurs: the checks of the query methods. Each answers ASE_NotPresent without
// a unit and ASE_InvalidParameter for a missing out-pointer, and hands the rest
// to the work of its concern.
//
// Once the unit has gone away (docs/unit-loss.md), what the object learned when
// it opened stays readable: the channel counts and names, the rate, the clock.
// Hosts recovering from the loss read them from the old object to reopen with
// the same channels. What has to ask or change the unit answers ASE_NotPresent.
#include "api_call.h"
#include "asio_ours.h"

namespace {

void ZeroIfGiven(ASIOLong* value) {
    if (value != nullptr) *value = 0;
}

}  // namespace

ASIOError AsioOurs::getChannels(ASIOLong* numInputChannels, ASIOLong* numOutputChannels) {
    if (!HasDevice()) {
        ZeroIfGiven(numInputChannels);
        ZeroIfGiven(numOutputChannels);
        return RecordOutcome(ASE_NotPresent);
    }
    if (numInputChannels == nullptr || numOutputChannels == nullptr) return RecordOutcome(ASE_InvalidParameter);
    const ASIOError result = AnswerGetChannels(numInputChannels, numOutputChannels);
    if (result == ASE_OK) NoteChannelsSeen(*numInputChannels, *numOutputChannels);
    return RecordOutcome(result);
}

ASIOError AsioOurs::getLatencies(ASIOLong* inputLatency, ASIOLong* outputLatency) {
    if (!HasDevice() || IsLost()) {
        ZeroIfGiven(inputLatency);
        ZeroIfGiven(outputLatency);
        return RecordOutcome(ASE_NotPresent);
    }
    if (inputLatency == nullptr || outputLatency == nullptr) return RecordOutcome(ASE_InvalidParameter);
    return RecordOutcome(AnswerGetLatencies(inputLatency, outputLatency));
}

ASIOError AsioOurs::getBufferSize(ASIOLong* minSize, ASIOLong* maxSize, ASIOLong* preferredSize,
                                  ASIOLong* granularity) {
    if (!HasDevice() || IsLost()) {
        ZeroIfGiven(minSize);
        ZeroIfGiven(maxSize);
        ZeroIfGiven(preferredSize);
        ZeroIfGiven(granularity);
        return RecordOutcome(ASE_NotPresent);
    }
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        return RecordOutcome(ASE_InvalidParameter);
    return RecordOutcome(AnswerGetBufferSize(minSize, maxSize, preferredSize, granularity));
}

ASIOError AsioOurs::canSampleRate(ASIOSampleRate sampleRate) {
    if (!HasDevice() || IsLost()) return RecordOutcome(ASE_NotPresent);
    return RecordOutcome(AnswerCanSampleRate(sampleRate));
}

ASIOError AsioOurs::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!HasDevice()) return RecordOutcome(ASE_NotPresent);
    if (sampleRate == nullptr) return RecordOutcome(ASE_InvalidParameter);
    return RecordOutcome(AnswerGetSampleRate(sampleRate));
}

ASIOError AsioOurs::setSampleRate(ASIOSampleRate sampleRate) {
    CApiCall call(this);
    if (!call.Entered()) return RecordOutcome(ASE_InvalidMode);
    if (HasDevice() && IsLost()) return RecordOutcome(ASE_NotPresent);
    return RecordOutcome(AnswerSetSampleRate(sampleRate));
}

ASIOError AsioOurs::getClockSources(ASIOClockSource* clocks, ASIOLong* numSources) {
    if (!HasDevice()) return RecordOutcome(ASE_NotPresent);
    if (clocks == nullptr || numSources == nullptr) return RecordOutcome(ASE_InvalidParameter);
    return RecordOutcome(AnswerGetClockSources(clocks, numSources));
}

ASIOError AsioOurs::setClockSource(ASIOLong reference) {
    if (!HasDevice()) return RecordOutcome(ASE_NotPresent);
    return RecordOutcome(AnswerSetClockSource(reference));
}

ASIOError AsioOurs::getChannelInfo(ASIOChannelInfo* info) {
    if (!HasDevice()) return RecordOutcome(ASE_NotPresent);
    if (info == nullptr) return RecordOutcome(ASE_InvalidParameter);
    return RecordOutcome(AnswerGetChannelInfo(info));
}
