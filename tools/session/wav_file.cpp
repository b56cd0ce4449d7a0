/*
 * Checks that an output path can be created and writes captured integer channels to a WAV file
 * through libsndfile; a build without libsndfile answers that it cannot write WAV and fails every
 * write with that reason.
 */
#include "wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef MX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace session {

bool CanCreateFile(const std::string& path, std::string* error) {
    // Opening for reading first tells whether the file already existed, so that afterwards only a
    // file this check itself created is removed.
    std::FILE* existing = std::fopen(path.c_str(), "rb");
    if (existing != nullptr) std::fclose(existing);
    // Appending creates a missing file and leaves an existing one as it is.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        *error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    if (existing == nullptr) std::remove(path.c_str());
    return true;
}

#ifdef MX_HAVE_SNDFILE

bool CanWriteWav() { return true; }

bool WriteWav(const std::string& path, const std::vector<std::vector<int32_t>>& channels, uint64_t frames,
              uint32_t width, uint32_t rate, std::string* error) {
    if (channels.empty()) {
        *error = "there are no input channels to write";
        return false;
    }
    // Frames are capped by the shortest channel, so no channel is read past its end.
    for (const auto& channel : channels) frames = std::min<uint64_t>(frames, channel.size());
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels.size());
    int subtype = SF_FORMAT_PCM_32;
    // Width 4 and any other value fall through to 32-bit PCM.
    switch (width) {
        case 1: subtype = SF_FORMAT_PCM_U8; break;
        case 2: subtype = SF_FORMAT_PCM_16; break;
        case 3: subtype = SF_FORMAT_PCM_24; break;
        default: break;
    }
    info.format = SF_FORMAT_WAV | subtype;
    if (!sf_format_check(&info)) {
        *error = "libsndfile cannot write this format";
        return false;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        return false;
    }
    // libsndfile's integer interface takes full-scale 32-bit samples and keeps
    // the top bits the format holds, so a W-byte sample goes in shifted up.
    const uint32_t shift = width >= 4 ? 0 : 32 - 8 * width;
    constexpr uint64_t kBlock = 4096;
    std::vector<int> block(kBlock * channels.size());
    bool ok = true;
    // Frames go out in blocks of 4096 interleaved frames, and the loop stops at the first short
    // write.
    for (uint64_t first = 0; ok && first < frames; first += kBlock) {
        const uint64_t count = std::min(kBlock, frames - first);
        for (uint64_t i = 0; i < count; ++i)
            for (size_t c = 0; c < channels.size(); ++c)
                block[i * channels.size() + c] =
                    static_cast<int>(static_cast<uint32_t>(channels[c][first + i]) << shift);
        ok = sf_writef_int(file, block.data(), static_cast<sf_count_t>(count)) == static_cast<sf_count_t>(count);
    }
    if (!ok) *error = sf_strerror(file);
    // sf_close runs even after a failed write; its failure replaces the message only when every
    // write succeeded.
    if (sf_close(file) != 0 && ok) {
        *error = "the file could not be completed";
        ok = false;
    }
    return ok;
}

#else

bool CanWriteWav() { return false; }

bool WriteWav(const std::string&, const std::vector<std::vector<int32_t>>&, uint64_t, uint32_t, uint32_t,
              std::string* error) {
    *error = "this build has no libsndfile";
    return false;
}

#endif

}  // namespace session
