// AsioOurs: channel counts and channel information, after the checks of their
// IASIO methods (a unit is present, the out-pointers are given).
#include <cstdio>
#include <cstring>

#include "asio_ours.h"
#include "sample_type.h"

ASIOError AsioOurs::AnswerGetChannels(ASIOLong* numInputChannels, ASIOLong* numOutputChannels) {
    *numInputChannels = m_devAll.Channels(true);
    *numOutputChannels = m_devAll.Channels(false);
    return ASE_OK;
}

ASIOError AsioOurs::AnswerGetChannelInfo(ASIOChannelInfo* info) {
    const ASIOLong channel = info->channel;
    const bool input = info->isInput != 0;
    const int32_t perUnit = m_devAll.ChannelsPerUnit(input);
    // Only channels that exist have an answer: a number past the direction's
    // total would be named after no unit, and the activity tables end at 512.
    const int64_t total = m_devAll.Channels(input);
    if (channel < 0 || channel >= total || channel >= CDevAll::kActiveChannels) return ASE_InvalidParameter;
    // The tables are atomic and read without a lock: the streaming thread holds
    // the stream lock across the host's bufferSwitch, and a query never waits
    // for that.
    info->isActive = m_devAll.IsChannelActive(input, channel) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    // A unit whose width has no type is never opened (CDevAll::OpenDevs).
    info->type = SampleTypeOfWidth(m_devAll.SampleBytes());

    int32_t k = channel;
    const int slot = m_devAll.MapChannel(&k, perUnit);
    const char* word = input ? "IN" : "OUT";
    // The first channel of a unit has the bare word, the second is marked (R);
    // a unit in any slot but the first adds its device number. Later channels
    // have no name, and get an empty one rather than whatever the host's record
    // held, which a host would show as the channel's name.
    if (k >= 2) {
        info->name[0] = '\0';
    } else {
        const char* right = k == 1 ? "(R)" : "";
        char name[32];
        if (slot == 0)
            std::snprintf(name, sizeof name, "%s%s", word, right);
        else
            std::snprintf(name, sizeof name, "%s%s (%d)", word, right, slot + 1);
        // At most 11 characters and the zero.
        const size_t length = strnlen(name, 11);
        std::memcpy(info->name, name, length);
        info->name[length] = '\0';
    }
    return ASE_OK;
}
