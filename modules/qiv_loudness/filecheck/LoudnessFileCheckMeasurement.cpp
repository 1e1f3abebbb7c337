#include "filecheck/LoudnessFileCheckMeasurement.h"

#include "dsp/LoudnessMeasurement.h"
#include "filecheck/CheckedInputStream.h"
#include "filecheck/LoudnessFileCheckDecoder.h"
#include "util/PluginPaths.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace LoudnessFileCheck
{
namespace
{
constexpr int integratedLinked = 11;
constexpr int truePeakLinked = 8;
constexpr int sinceResetHold = 3;

/** Sum of squares (double) and largest magnitude of a channel block. The sum is not finite
    exactly when a sample is not finite. */
double accumulateBlock (const float* x, int n, float& peak) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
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

FileSnapshot snapshotOf (const struct stat& info)
{
    FileSnapshot snapshot;
    snapshot.size = (std::int64_t) info.st_size;
    snapshot.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;
    snapshot.device = (std::uint64_t) info.st_dev;
    snapshot.inode = (std::uint64_t) info.st_ino;
    return snapshot;
}
} // namespace

FileSnapshot takeFileSnapshot (const juce::File& file)
{
    struct stat info {};
    if (::stat (systemPath (file.getFullPathName()).c_str(), &info) != 0)
        return {};
    return snapshotOf (info);
}

bool markCancelled (Result& result, const ProgressCallback& progress, double fraction)
{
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
    const auto before = snapshotOf (opened);

    juce::String failure;
    const auto decoder = openDecoder (stream, failure);
    if (decoder == nullptr)
        return fail (result, failure);

    result.frames = decoder->frames;
    result.sampleRate = decoder->sampleRate;
    result.channels = decoder->channels;

    if (result.channels < 1)
        return fail (result, Messages::noChannels);
    if (result.channels > (int) LoudnessMeterState::maxChannels)
        return fail (result, Messages::tooManyChannels);
    if (result.frames <= 0 || result.sampleRate < 8000.0 || result.sampleRate > 384000.0
        || result.sampleRate != std::floor (result.sampleRate))
        return fail (result, "Empty audio or unsupported sample rate (8-384 kHz).");

    const auto layout = layoutOf (decoder->channelTypes);
    result.layout = layout.getDescription();

    const int channels = result.channels;

    // Channels without a speaker position (discrete) would be excluded from loudness; they
    // count like front channels instead, LFE stays excluded. The list is in file order.
    std::vector<juce::AudioChannelSet::ChannelType> channelTypes;
    for (int c = 0; c < channels; ++c)
    {
        auto type = c < (int) decoder->channelTypes.size() ? decoder->channelTypes[(std::size_t) c] : juce::AudioChannelSet::unknown;
        if (type == juce::AudioChannelSet::unknown || type >= juce::AudioChannelSet::discreteChannel0)
            type = juce::AudioChannelSet::left;
        channelTypes.push_back (type);
    }

    // Every block energy is kept, so that integrated loudness and range are exact.
    LoudnessMeasurement measurement;
    measurement.enableLRA = true;
    measurement.keepBlockEnergies = true;
    measurement.prepare (result.sampleRate, channels, integratedLinked, measureBlockFrames, layout, &channelTypes);
    measurement.addLoudnessType (truePeakLinked);

    std::vector<float> buffer ((std::size_t) channels * measureBlockFrames);
    std::vector<float*> pointers ((std::size_t) channels);
    for (int c = 0; c < channels; ++c)
        pointers[(std::size_t) c] = buffer.data() + (std::size_t) c * measureBlockFrames;

    double sumSquares = 0.0;
    float peak = 0.0f;
    const auto frames = result.frames;

    for (std::int64_t position = 0; position < frames;)
    {
        if (markCancelled (result, progress, (double) position / (double) frames))
            return result;

        const int n = (int) std::min<std::int64_t> (measureBlockFrames, frames - position);
        if (! decoder->read (pointers.data(), n))
            return fail (result, decoder->failure);
        if (stream.failed)
            return fail (result, Messages::decodingFailed);

        for (int c = 0; c < channels; ++c)
        {
            const float* samples = pointers[(std::size_t) c];
            const double squares = accumulateBlock (samples, n, peak);
            if (! std::isfinite (squares))
                return fail (result, "Audio contains a non-finite sample.");
            sumSquares += squares;
            measurement.process (c, samples, n);
        }
        position += n;
    }
    if (! decoder->finish() || stream.failed)
        return fail (result, decoder->failure.isNotEmpty() ? decoder->failure : juce::String (Messages::decodingFailed));

    if (markCancelled (result, progress, 1.0))
        return result;
    struct stat still {};
    if (takeFileSnapshot (file) != before || ::fstat (stream.getDescriptor(), &still) != 0 || snapshotOf (still) != before)
        return fail (result, "The file changed while it was being measured. Recheck the finished file.");

    constexpr double minusInf = -std::numeric_limits<double>::infinity();
    const double totalSamples = (double) channels * (double) frames;
    const double rms = sumSquares > 0.0 ? 10.0 * std::log10 (sumSquares / totalSamples) : minusInf;
    const double samplePeak = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : minusInf;

    measurement.finishBlock();
    const double integrated = measurement.getMeasurement (0, integratedLinked);
    const double range = measurement.getLRA();

    for (int c = 0; c < channels; ++c)
        measurement.process (c, static_cast<const float*> (nullptr), truePeakTailFrames);
    const double truePeak = std::max (samplePeak, (double) measurement.getMaxHold (0, truePeakLinked, sinceResetHold));

    result.values[Rms] = rms;
    result.values[SamplePeak] = samplePeak;
    if (std::isfinite (integrated))
        result.values[Integrated] = integrated;
    if (std::isfinite (integrated) && (double) frames >= 3.0 * result.sampleRate && std::isfinite (range))
        result.values[Lra] = range;
    result.values[TruePeak] = truePeak;
    result.state = ScanState::Complete;
    return result;
}
} // namespace LoudnessFileCheck
