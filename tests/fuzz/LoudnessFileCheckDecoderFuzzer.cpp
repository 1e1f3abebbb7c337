// libFuzzer entry over the file check's decoders: one input is one file's bytes, decoded from
// its header to its last frame as the measurement reads it. With QIV_FUZZ_SEED_DIR set, the
// seed files (small valid WAV and FLAC files and the small hostile cases of the tests) are
// written there first, so that a run can start from them.
#include "DecoderBlocks.h"
#include "HostileAudioCases.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* folder = std::getenv ("QIV_FUZZ_SEED_DIR"))
    {
        const juce::File target (folder);
        target.createDirectory();
        int index = 0;
        for (const auto& seed : qiv::test::smallSeedFiles())
            target.getChildFile ("seed-" + juce::String (++index)).replaceWithData (seed.data(), seed.size());
        for (const auto& c : qiv::test::hostileAudioCases())
            if (c.bytes.size() <= 65536)
                target.getChildFile (c.name + "." + c.extension).replaceWithData (c.bytes.data(), c.bytes.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace Check = LoudnessFileCheck;
    juce::MemoryInputStream stream (data, size, false);
    juce::String failure;
    const auto decoder = Check::openDecoder (stream, failure);
    if (decoder == nullptr || decoder->channels < 1 || decoder->channels > 64 || decoder->frames <= 0 || decoder->cutShort
        || decoder->sampleRate < 8000.0 || decoder->sampleRate > 384000.0)
        return 0;

    if (! qiv::test::readEveryBlock (*decoder))
        return 0;
    decoder->finish();
    return 0;
}
