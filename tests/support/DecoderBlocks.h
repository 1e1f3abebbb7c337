// Reading a whole file through a file-check decoder in the blocks the measurement uses: the
// decoder fuzz test and the fuzzer drive the decoders the same way.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qiv::test
{
/** Reads every frame in blocks of measureBlockFrames; false at the first read that fails. */
inline bool readEveryBlock (LoudnessFileCheck::Decoder& decoder)
{
    constexpr int block = LoudnessFileCheck::measureBlockFrames;
    std::vector<float> buffer ((std::size_t) decoder.channels * block);
    std::vector<float*> pointers;
    for (int c = 0; c < decoder.channels; ++c)
        pointers.push_back (buffer.data() + (std::size_t) c * block);
    for (std::int64_t position = 0; position < decoder.frames; position += block)
        if (! decoder.read (pointers.data(), (int) std::min<std::int64_t> (block, decoder.frames - position)))
            return false;
    return true;
}
} // namespace qiv::test
