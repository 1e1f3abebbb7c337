/*
 * Measures the loudness, RMS, sample peak and true peak of a WAV or FLAC file. It opens a checked
 * stream and takes a decoder from it, then judges the header before any audio buffers are
 * allocated. Blocks of at most measureBlockFrames frames are decoded planar, summed here for RMS
 * and sample peak, and fed interleaved into one meter state. After the last block a silent tail
 * flushes the true-peak filter. A stat snapshot taken at open is compared at the end, so a file
 * that was replaced or rewritten during the scan fails.
 */
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include <qiv_loudness/dsp/LoudnessMeasurement.h>
#include <qiv_loudness/filecheck/CheckedInputStream.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>
#include <common/util/PluginPaths.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace LoudnessFileCheck
{
namespace
{
/** Sum of squares (double) and largest magnitude of a channel block. */
double accumulateBlock (const float* x, int n, float& peak) noexcept
{
    // Four separate sums and maxima, one per lane of four samples, are kept and only combined at
    // the end.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    // The maxima start from the incoming peak, so one `peak` carries the largest magnitude across
    // every channel and block of a file.
    float m0 = peak, m1 = peak, m2 = peak, m3 = peak;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const double a = x[i], b = x[i + 1], c = x[i + 2], d = x[i + 3];
        s0 += a * a;
        s1 += b * b;
        s2 += c * c;
        s3 += d * d;
        m0 = std::max (m0, std::abs (x[i]));
        m1 = std::max (m1, std::abs (x[i + 1]));
        m2 = std::max (m2, std::abs (x[i + 2]));
        m3 = std::max (m3, std::abs (x[i + 3]));
    }
    // Leftover samples when n is not a multiple of 4: for n = 3 the loop above never runs, and x =
    // {0.5, -1, 0.25} gives 1.3125 with peak at least 1.
    for (; i < n; ++i)
    {
        const double a = x[i];
        s0 += a * a;
        m0 = std::max (m0, std::abs (x[i]));
    }
    peak = std::max (std::max (m0, m1), std::max (m2, m3));
    return (s0 + s1) + (s2 + s3);
}

Result& fail (Result& result, const juce::String& message)
{
    result.state = ScanState::Failed;
    result.message = message;
    return result;
}

/** The file's loudness meter: one kernel state over all channels that keeps every block
    energy (exact gating), weighting each channel by its speaker. Short-term blocks and their
    3 s window are made only for a file long enough for a loudness range, so that what a
    header declares cannot make a short file allocate for a long one. */
LoudnessMeasurement::StatePtr makeMeter (const std::vector<juce::AudioChannelSet::ChannelType>& fileTypes, int channels,
                                         unsigned sampleRate, bool withRange)
{
    using CS = juce::AudioChannelSet;
    // Range is added only on request, so a short file never gets short-term blocks.
    const unsigned mode = LoudnessMeterMode::Integrated | LoudnessMeterMode::TruePeak | (withRange ? LoudnessMeterMode::Range : 0u);
    LoudnessMeasurement::StatePtr meter (LoudnessMeterState::create ((unsigned) channels, sampleRate, mode, 0));
    if (meter == nullptr)
        return meter;

    // Channels without a speaker (discrete) count like front channels; LFE stays excluded.
    std::vector<CS::ChannelType> types;
    for (int c = 0; c < channels; ++c)
    {
        const auto type = c < (int) fileTypes.size() ? fileTypes[(std::size_t) c] : CS::unknown;
        // Both discrete types and channels past the end of fileTypes become left, e.g. a 3-channel
        // file with two known types gets left as its third.
        types.push_back (type == CS::unknown || type >= CS::discreteChannel0 ? CS::left : type);
    }
    const auto hasAll = [&types] (std::initializer_list<CS::ChannelType> wanted) {
        return std::all_of (wanted.begin(), wanted.end(), [&types] (auto t) { return std::find (types.begin(), types.end(), t) != types.end(); });
    };
    // True when all four side and rear surrounds are present, or when plain left and right
    // surround are not both present; each channel's mapping receives this flag.
    const bool wide = hasAll ({ CS::leftSurroundSide, CS::rightSurroundSide, CS::leftSurroundRear, CS::rightSurroundRear })
                   || ! hasAll ({ CS::leftSurround, CS::rightSurround });
    for (int c = 0; c < channels; ++c)
        LoudnessMeterState::setChannel (meter.get(), (unsigned) c, LoudnessMeasurement::mapChannelType (types[(std::size_t) c], wide));
    return meter;
}

FileSnapshot snapshotOf (const struct stat& info)
{
    FileSnapshot snapshot;
    snapshot.size = (std::int64_t) info.st_size;
    // Modification time in nanoseconds, e.g. 2 s and 5 ns give 2000000005.
    snapshot.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
    snapshot.device = (std::uint64_t) info.st_dev;
    snapshot.inode = (std::uint64_t) info.st_ino;
    return snapshot;
}
} // namespace

FileSnapshot takeFileSnapshot (const juce::File& file)
{
    struct stat info {};
    // A failed stat yields a default snapshot, which then fails the comparison against the one
    // taken at open.
    if (::stat (systemPath (file.getFullPathName()).c_str(), &info) != 0)
        return {};
    return snapshotOf (info);
}

bool markCancelled (Result& result, const ProgressCallback& progress, double fraction)
{
    // Without a callback nothing is ever cancelled; a callback returning true lets the scan go on,
    // and false cancels it.
    if (! progress || progress (fraction))
        return false;
    result.state = ScanState::Cancelled;
    result.message = "Cancelled";
    return true;
}

Result measure (const juce::File& file, const ProgressCallback& progress)
{
    const juce::ScopedNoDenormals noDenormals;

    Result result;
    result.path = file.getFullPathName();
    result.measuredAt = juce::Time::getCurrentTime();

    if (markCancelled (result, progress, 0.0))
        return result;
    // Blanks after the extension are part of the name on disk, not of the extension.
    if (! juce::File (file.getFullPathName().trimEnd()).hasFileExtension ("wav;flac"))
        return fail (result, "Supported files: WAV and FLAC.");

    // The content, not the file name, decides the decoder.
    CheckedInputStream stream (file);
    struct stat opened {};
    if (! stream.openedOk() || ::fstat (stream.getDescriptor(), &opened) != 0)
        return fail (result, Messages::cannotRead);
    // The reference snapshot comes from the open descriptor, so it describes the file actually
    // being read.
    const auto before = snapshotOf (opened);

    juce::String failure;
    const auto decoder = openDecoder (stream, failure);
    if (decoder == nullptr)
        return fail (result, failure);

    result.frames = decoder->frames;
    result.sampleRate = decoder->sampleRate;
    result.channels = decoder->channels;

    // Reading would fail where the file ends; nothing is allocated for audio that is not there.
    switch (judgeHeader (*decoder))
    {
        case HeaderFault::none: break;
        case HeaderFault::noChannels: return fail (result, Messages::noChannels);
        case HeaderFault::tooManyChannels: return fail (result, Messages::tooManyChannels);
        case HeaderFault::sampleRate:
        case HeaderFault::noAudio: return fail (result, "Empty audio or unsupported sample rate (8-384 kHz).");
        case HeaderFault::cutShort: return fail (result, Messages::decodingFailed);
        case HeaderFault::structure: return fail (result, decoder->structureFault);
    }

    const auto layout = layoutOf (decoder->channelTypes);
    result.layout = layout.getDescription();

    const int channels = result.channels;
    const auto frames = result.frames;
    // The meter gets a range only for at least 3 s of audio, e.g. 144000 frames at 48 kHz.
    auto meter = makeMeter (decoder->channelTypes, channels, (unsigned) result.sampleRate, (double) frames >= 3.0 * result.sampleRate);
    if (meter == nullptr)
        return fail (result, Messages::outOfMemory);

    // `buffer` holds one run of measureBlockFrames per channel, addressed by `pointers`;
    // `interleaved` holds the same samples frame by frame for the meter.
    std::vector<float> buffer ((std::size_t) channels * measureBlockFrames);
    std::vector<float> interleaved ((std::size_t) channels * measureBlockFrames);
    std::vector<float*> pointers ((std::size_t) channels);
    for (int c = 0; c < channels; ++c)
        pointers[(std::size_t) c] = buffer.data() + (std::size_t) c * measureBlockFrames;

    double sumSquares = 0.0, truePeak = 0.0;
    float peak = 0.0f;
    // After every call the largest true peak and sample peak over all channels is kept, so the
    // final value covers the whole file and the tail.
    const auto feed = [&] (int n) {
        const bool fed = LoudnessMeterState::addFrames (meter.get(), interleaved.data(), 1.0, (std::size_t) n) == LoudnessMeterError::Success;
        for (int c = 0; c < channels; ++c)
            truePeak = std::max ({ truePeak, meter->d->truePeak[(std::size_t) c], meter->d->samplePeak[(std::size_t) c] });
        return fed;
    };

    for (std::int64_t position = 0; position < frames;)
    {
        if (markCancelled (result, progress, (double) position / (double) frames))
            return result;

        // The last block is shortened to the frames left, so the loop never asks for more than the
        // header announced.
        const int n = (int) std::min<std::int64_t> (measureBlockFrames, frames - position);
        if (! decoder->read (pointers.data(), n))
            return fail (result, decoder->failure);
        // A read error recorded by the checked stream fails the scan even when the decoder
        // reported success.
        if (stream.failed)
            return fail (result, Messages::decodingFailed);

        for (int c = 0; c < channels; ++c)
        {
            const float* samples = pointers[(std::size_t) c];
            sumSquares += accumulateBlock (samples, n, peak);
            for (int i = 0; i < n; ++i)
                interleaved[(std::size_t) i * (std::size_t) channels + (std::size_t) c] = samples[i];
        }
        if (! feed (n))
            return fail (result, Messages::outOfMemory);
        position += n;
    }
    // Closes the decoder and checks the stream again, so a failure in this final step also fails
    // the measurement.
    if (! decoder->finish() || stream.failed)
        return fail (result, decoder->failure.isNotEmpty() ? decoder->failure : juce::String (Messages::decodingFailed));

    if (markCancelled (result, progress, 1.0))
        return result;
    struct stat still {};
    // Comparing by path catches a file replaced under its name; comparing by descriptor catches
    // the opened file being changed in place.
    if (takeFileSnapshot (file) != before || ::fstat (stream.getDescriptor(), &still) != 0 || snapshotOf (still) != before)
        return fail (result, "The file changed while it was being measured. Recheck the finished file.");

    constexpr double minusInf = -std::numeric_limits<double>::infinity();
    // Mean energy per frame; with zero frames the level is minus infinity.
    const double rms = frames > 0 ? LoudnessMeterState::energyToLevel (sumSquares / (double) frames, (double) channels) : minusInf;
    // Sample peak in dBFS, e.g. a peak of 0.5 gives about -6.02 dB.
    const double samplePeak = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : minusInf;

    double integrated = minusInf, range = minusInf;
    LoudnessMeterState::gatedLoudness (meter.get(), integrated);
    if (LoudnessMeterState::isEnabled (meter.get(), LoudnessMeterMode::Range))
        LoudnessMeterState::loudnessRange (meter.get(), range);

    // Silence after the end lets the true-peak interpolation see the last samples.
    std::fill (interleaved.begin(), interleaved.end(), 0.0f);
    // Its return value is ignored: the loudness values were already read, and only the peaks can
    // still change.
    feed (truePeakTailFrames);
    // The true peak is never reported below the sample peak.
    const double truePeakDb = std::max (samplePeak, truePeak > 0.0 ? 20.0 * std::log10 (truePeak) : minusInf);

    result.values[Rms] = rms;
    result.values[SamplePeak] = samplePeak;
    if (std::isfinite (integrated))
        result.values[Integrated] = integrated;
    // Uses the same 3 s condition as the meter's creation, so a range is reported only when the
    // meter measured one.
    if (std::isfinite (integrated) && (double) frames >= 3.0 * result.sampleRate && std::isfinite (range))
        result.values[Lra] = range;
    result.values[TruePeak] = truePeakDb;
    result.state = ScanState::Complete;
    return result;
}
} // namespace LoudnessFileCheck
