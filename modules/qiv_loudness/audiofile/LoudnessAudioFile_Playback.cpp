// Playback of the loaded file: preparing the playback source and its resampling source, the
// fades and the processor's pull on the audio thread. The source's own members are in
// LoudnessAudioFilePlaybackState.cpp.
#include <qiv_loudness/audiofile/LoudnessAudioFile.h>

#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <algorithm>
#include <chrono>

namespace
{
// The longest time stopPlayback waits for the audio thread to finish a fade-out.
constexpr int stopWaitMs = 150;

// Converts float to the output's sample type (float or double), one sample at a time.
template <typename T>
void copyConverted (const float* from, T* to, int count)
{
    for (int i = 0; i < count; ++i)
        to[i] = (T) from[i];
}

} // namespace

//==============================================================================
void LoudnessAudioFile::updatePlaybackSource (LoudnessAudioFilePlaybackState& playback,
                                              std::optional<juce::AudioChannelSet> playbackLayout)
{
    if (getFileState() == AUDIO_FILE_STATE_NONE)
        return;
    auto* processor = playback.getProcessor();
    // Without a processor the block size and rate are passed as 0. A zero processing rate means no
    // resampler is made below.
    preparePlaybackSource (playback, std::move (playbackLayout), layout, sampleRate, channelCount, length,
                           processor != nullptr ? processor->getBlockSize() : 0,
                           processor != nullptr ? processor->getSampleRate() : 0.0);
}

void LoudnessAudioFile::preparePlaybackSource (LoudnessAudioFilePlaybackState& playback,
                                               std::optional<juce::AudioChannelSet> playbackLayout,
                                               std::optional<juce::AudioChannelSet> fileLayout, double fileRate, int channels,
                                               int fileLength, int blockSize, double processingRate)
{
    auto* engine = getLoudness();
    auto* processor = playback.getProcessor();

    // Without a layout of its own the playback takes the processor's output, so that a mono file
    // reaches both sides of a stereo output.
    if (! playbackLayout.has_value() && processor != nullptr && processor->getBusCount (false) > 0)
        playbackLayout = processor->getChannelLayoutOfBus (false, 0);

    // Held for the whole setup, so renderPlayback's try_lock gives silence while buffers are
    // resized and the resampler is replaced.
    std::lock_guard chain (playback.getChainLock());
    playback.setFormat (playbackLayout, fileLayout, processingRate, channels);
    playback.attached = this;
    playback.fileRate = fileRate;
    lastPlayback = &playback;

    // The total length includes the engine's delay so that playback runs past the end to flush it;
    // an empty file adds no delay. The total is capped at maxPosition.
    const int latency = fileLength > 0 && engine != nullptr ? engine->getDelaySamples() : 0;
    playback.totalLength = std::min<juce::int64> ((juce::int64) std::max (fileLength, 0) + latency,
                                                  LoudnessAudioFilePlaybackState::maxPosition);
    playback.resampler.reset();

    // Buffers for the pulls, sized here so that rendering never allocates.
    const int hostBlock = engine != nullptr ? engine->hostMaxBlockSize.load() : 0;
    // Uses the host's largest block when known, else the engine's block size, and never less than
    // 1; without an engine it is 1.
    const int engineBlock = engine != nullptr ? std::max (1, hostBlock > 0 ? hostBlock : engine->getBlockSizeSamples()) : 1;
    // At least 512: a processor block of 128 gives 512, and one of 1024 gives 1024.
    const int pullLength = std::max ({ blockSize, 512, 1 });
    playback.engineBlockLimit = engineBlock;
    playback.fileChannels = std::max (0, channels);
    playback.pullBuffer.setSize (std::max (1, channels), pullLength);
    playback.convertBuffer.setSize (std::max (1, channels), pullLength);

    int renderLength = pullLength;
    // A file at 44100 Hz played at 48000 Hz gets a resampler. Equal rates, an unknown rate or no
    // channels read the source directly.
    const bool convert = fileRate > 0.0 && channels >= 1 && processingRate > 0.0 && processingRate != fileRate;
    if (convert)
    {
        playback.resampler.emplace (fileRate, playback, channels);
        playback.resampler->prepareToPlay (pullLength, processingRate);
        // The resampler starts at the current read position, so preparing again does not jump
        // playback back to the start.
        playback.resampler->setSourcePosition (playback.readPosition.load());
        // renderBuffer must also hold the resampler's largest input request, not just one pull.
        renderLength = std::max (renderLength, playback.resampler->getMaxInputLength());
    }
    playback.renderBuffer.setSize (std::max (1, channels), renderLength);
}

void LoudnessAudioFile::renderBlock (LoudnessAudioFilePlaybackState& playback, const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    const int n = info.numSamples;
    const juce::int64 start = playback.readPosition.load();
    // The position advances before the lock is tried, so time moves on even when this block
    // renders as silence.
    playback.readPosition = std::min<juce::int64> (start + n, LoudnessAudioFilePlaybackState::maxPosition);

    // Closing or replacing the file holds the lock while it frees the samples: render silence then.
    std::unique_lock lock (sampleLock, std::try_to_lock);
    auto* engine = getLoudness();
    const int c = std::min (sampleBuffer.getNumChannels(), info.buffer->getNumChannels());
    auto& render = playback.renderBuffer;
    if (! lock.owns_lock() || engine == nullptr || c < 1 || render.getNumChannels() < c || render.getNumSamples() < n)
    {
        info.clearActiveBufferRegion();
        return;
    }

    // With length 1000, start 990 and n 32, samples 990–999 go to dst[0..10) and the other 22 stay
    // zero. At start 1010, within the delay tail, nothing is copied and the engine gets zeros.
    const juce::int64 available = std::min<juce::int64> (length, sampleBuffer.getNumSamples());
    const juce::int64 from = std::clamp<juce::int64> (start, 0, available);
    const juce::int64 to = std::clamp<juce::int64> (start + n, 0, available);
    for (int k = 0; k < c; ++k)
    {
        float* dst = render.getWritePointer (k);
        std::fill (dst, dst + n, 0.0f);
        if (to > from)
            std::copy (sampleBuffer.getReadPointer (k, (int) from), sampleBuffer.getReadPointer (k, (int) from) + (to - from),
                       dst + (from - start));
    }

    // Through the engine in pieces no longer than the host block it was prepared for.
    for (int done = 0; done < n;)
    {
        const int count = std::min (n - done, std::max (1, playback.engineBlockLimit));
        // The piece wraps at most the first 64 channels in place in renderBuffer, so processBlock
        // writes its output back there.
        float* pointers[64] {};
        const int channels = std::min (c, 64);
        for (int k = 0; k < channels; ++k)
            pointers[k] = render.getWritePointer (k, done);
        juce::AudioBuffer<float> piece (pointers, channels, count);
        engine->processBlock<float> (channels, channels, piece, piece, piece, start + done, false);
        done += count;
    }

    // Output channels beyond c stay cleared.
    info.clearActiveBufferRegion();
    for (int k = 0; k < c; ++k)
        info.buffer->copyFrom (k, info.startSample, render, k, 0, n);
}

//==============================================================================
bool LoudnessAudioFile::isPlaying (LoudnessAudioFilePlaybackState& playback)
{
    auto* processor = playback.getProcessor();
    // Playback counts as running while the processor's non-realtime flag is set or while any fade
    // is in progress.
    return (processor != nullptr && processor->isNonRealtime()) || playback.getFadeState() != AUDIO_FADE_STATE_STOPPED;
}

void LoudnessAudioFile::applyFade (LoudnessAudioFilePlaybackState& playback, int start, int count)
{
    auto state = playback.getFadeState();
    if (state == AUDIO_FADE_STATE_STOPPED)
        return;

    auto& pull = playback.pullBuffer;
    const int fadeLength = playback.getFadeLength();
    int position = playback.fadePosition.load();

    for (int i = start; i < start + count; ++i)
    {
        if (state == AUDIO_FADE_STATE_STOPPED)
            break;

        // With a fade length of 0, a fade-in passes at full level and a fade-out mutes at once.
        float gain = state == AUDIO_FADE_STATE_FADING_IN ? 1.0f : 0.0f;
        if (fadeLength > 0)
        {
            // With fade length 100 and position 25, the gain is 0.25 when fading in and 0.75 when
            // fading out.
            const float ramp = (float) std::clamp (position, 0, fadeLength) / (float) fadeLength;
            gain = state == AUDIO_FADE_STATE_FADING_IN ? ramp : 1.0f - ramp;
        }
        for (int k = 0; k < pull.getNumChannels(); ++k)
            pull.getWritePointer (k)[i] *= gain;

        if (++position >= fadeLength)
        {
            // The fade is over: a fade-in plays on at full level, after a fade-out the rest of
            // the block is silent.
            if (state == AUDIO_FADE_STATE_FADING_OUT)
                for (int k = 0; k < pull.getNumChannels(); ++k)
                    juce::FloatVectorOperations::clear (pull.getWritePointer (k, i + 1), start + count - i - 1);
            // After either fade the rest of the block keeps its gain, or is zero after a fade-out,
            // and stopFromRender is called. After a fade-in, playback continues through the
            // non-realtime flag.
            state = AUDIO_FADE_STATE_STOPPED;
            position = 0;
            playback.stopFromRender();
        }
    }
    // Stored so that the next block carries on the ramp where this one stopped.
    playback.fadePosition = position;
}

template <typename T>
void LoudnessAudioFile::renderPlayback (LoudnessAudioFilePlaybackState& playback, juce::AudioBuffer<T>& output)
{
    // Cleared first, so that each early return leaves silence.
    output.clear();
    const int total = output.getNumSamples();

    // try_lock keeps the audio thread from blocking. While a setup, seek or release holds the
    // chain lock, the block is silent; it is also silent for a detached playback or a file that is
    // not LOADED.
    std::unique_lock chain (playback.getChainLock(), std::try_to_lock);
    if (! chain.owns_lock() || playback.attached.load() != this || getFileState() != AUDIO_FILE_STATE_LOADED)
        return;

    auto* processor = playback.getProcessor();
    auto* engine = getLoudness();
    auto& pull = playback.pullBuffer;
    const int chunkMax = pull.getNumSamples();
    const auto& map = playback.getChannelMap();
    if (chunkMax < 1 || engine == nullptr)
        return;

    // Works in chunks no longer than pullBuffer and stops early once playback ends.
    for (int done = 0; done < total && isPlaying (playback);)
    {
        // A waiting start (a seek) takes effect once no fade-out runs; after a seek's fade-out
        // the file fades in again from the new place.
        if (playback.startRequested.load() && playback.getFadeState() != AUDIO_FADE_STATE_FADING_OUT)
        {
            const auto position = (juce::int64) playback.requestedStart.load();
            playback.startRequested = false;
            playback.setNextReadPosition (position);
            if (auto* resampler = playback.getResampler())
                resampler->setSourcePosition (position);
            if (playback.getFadeState() == AUDIO_FADE_STATE_STOPPED)
            {
                playback.fadePosition = 0;
                playback.setState (AUDIO_FADE_STATE_FADING_IN);
            }
        }

        const int count = std::min (chunkMax, total - done);
        const juce::AudioSourceChannelInfo info (&pull, 0, count);
        auto* resampler = playback.getResampler();
        if (resampler != nullptr)
            resampler->getNextAudioBlock (info);
        else
            playback.getNextAudioBlock (info);
        applyFade (playback, 0, count);

        for (int k = 0; k < output.getNumChannels(); ++k)
        {
            // A map index of 0 or more copies that pulled channel. Downmix averages the first two
            // channels, for example 0.5 × (0.2 + 0.6) = 0.4. Any other value leaves the channel
            // silent.
            const int source = k < (int) map.size() ? map[(std::size_t) k] : LoudnessAudioFilePlaybackState::unmapped;
            T* to = output.getWritePointer (k, done);
            if (source >= 0 && source < pull.getNumChannels())
            {
                copyConverted (pull.getReadPointer (source), to, count);
            }
            else if (source == LoudnessAudioFilePlaybackState::downmix && pull.getNumChannels() >= 2)
            {
                const float* left = pull.getReadPointer (0);
                const float* right = pull.getReadPointer (1);
                for (int i = 0; i < count; ++i)
                    to[i] = (T) (0.5f * (left[i] + right[i]));
            }
        }
        done += count;

        // When a resampler is in use, its own positions decide the end, since they count at the
        // processing rate.
        const bool ended = resampler != nullptr ? resampler->getNextReadPosition() >= resampler->getTotalLength()
                                                : playback.readPosition.load() >= playback.totalLength.load();
        if (ended)
        {
            // Looping rewinds both the source and the resampler to 0 without a fade.
            if (engine->getPlaybackLoop())
            {
                playback.setNextReadPosition (0);
                if (resampler != nullptr)
                    resampler->setSourcePosition (0);
            }
            else
            {
                // The end of the file (and of the engine's delay after it) stops the playback.
                if (processor != nullptr)
                    processor->setNonRealtime (false);
                playback.fadePosition = 0;
                playback.stopFromRender();
            }
        }
    }
}

// Explicit instantiations for float and double buffers, since the template is defined only in this
// file.
template void LoudnessAudioFile::renderPlayback<float> (LoudnessAudioFilePlaybackState&, juce::AudioBuffer<float>&);
template void LoudnessAudioFile::renderPlayback<double> (LoudnessAudioFilePlaybackState&, juce::AudioBuffer<double>&);

//==============================================================================
void LoudnessAudioFile::startPlayback (LoudnessAudioFilePlaybackState& playback, int position)
{
    auto* engine = getLoudness();
    auto* processor = playback.getProcessor();
    if (engine == nullptr || processor == nullptr)
        return;

    // Started again at the end of the file: from the start.
    if (position == -1 && ! playback.startRequested.load() && playback.getTotalLength() > 0
        && playback.getNextReadPosition() >= playback.getTotalLength())
        position = 0;
    if (position != -1)
        seekPlayback (playback, position);

    engine->attachAudioFileHistory (0);
    syncResamplerPosition (playback);
    // Fades in only from a full stop. A seek during playback gets its fade-in from renderPlayback
    // after the seek's fade-out.
    if (! processor->isNonRealtime() && playback.getFadeState() == AUDIO_FADE_STATE_STOPPED)
        fadeIn (playback);
    // Setting the non-realtime flag is what marks playback as running.
    processor->setNonRealtime (true);
    engine->notifyRefresh();
}

void LoudnessAudioFile::seekPlayback (LoudnessAudioFilePlaybackState& playback, int position)
{
    if (isPlaying (playback))
        fadeOut (playback);
    const int blockSize = std::max (1, getLoudness() != nullptr ? getLoudness()->getBlockSizeSamples() : 1);
    // Rounded down to a block boundary: with block 1024, position 5000 becomes 4096; a negative
    // position becomes 0.
    const int start = std::max (0, position) / blockSize * blockSize;
    std::lock_guard chain (playback.getChainLock());
    playback.requestedStart = start;
    playback.startRequested = true;
}

void LoudnessAudioFile::stopPlayback (LoudnessAudioFilePlaybackState& playback, bool immediate)
{
    auto* processor = playback.getProcessor();
    if (! isPlaying (playback))
        return;

    // A gentle stop fades out, clears the flag and waits up to stopWaitMs. In every case the state
    // is then forced to STOPPED under the chain lock.
    if (! immediate)
    {
        fadeOut (playback);
        if (processor != nullptr)
            processor->setNonRealtime (false);

        // The audio thread ends the fade as it renders it; when nothing renders, it ends here.
        playback.waitUntilStopped (std::chrono::steady_clock::now() + std::chrono::milliseconds (stopWaitMs));
    }
    else if (processor != nullptr)
    {
        processor->setNonRealtime (false);
    }

    {
        std::lock_guard chain (playback.getChainLock());
        playback.fadePosition = 0;
        playback.setState (AUDIO_FADE_STATE_STOPPED);
    }
    refresh();
}

void LoudnessAudioFile::releasePlayback (LoudnessAudioFilePlaybackState& playback)
{
    if (getFileState() == AUDIO_FILE_STATE_NONE)
        return;

    // Stops with a fade first. Taking the chain lock then waits for a pull in progress, and
    // clearing attached makes renderPlayback's check fail from then on.
    updateWindowTitle (playback, nullptr);
    stopPlayback (playback, false);

    // Waits for a pull in progress: nothing renders from this file after it.
    std::lock_guard chain (playback.getChainLock());
    playback.requestedStart = 0;
    playback.startRequested = false;
    playback.fadePosition = 0;
    playback.setState (AUDIO_FADE_STATE_STOPPED);
    playback.resampler.reset();
    playback.attached = nullptr;
    playback.totalLength = 0;
}

void LoudnessAudioFile::fadeIn (LoudnessAudioFilePlaybackState& playback)
{
    startFade (playback, AUDIO_FADE_STATE_FADING_IN);
}

void LoudnessAudioFile::fadeOut (LoudnessAudioFilePlaybackState& playback)
{
    startFade (playback, AUDIO_FADE_STATE_FADING_OUT);
}

void LoudnessAudioFile::startFade (LoudnessAudioFilePlaybackState& playback, AudioFadeState towards)
{
    std::lock_guard chain (playback.getChainLock());
    const auto state = playback.getFadeState();
    // Asking for the fade already running keeps its position.
    if (state == towards)
        return;
    // Reversing a fade halfway keeps the gain: a fade-in at 30 of 100 (gain 0.3) becomes a
    // fade-out at 70, which also gives 0.3.
    playback.fadePosition = state == AUDIO_FADE_STATE_STOPPED ? 0 : std::max (0, playback.getFadeLength() - playback.fadePosition.load());
    playback.setState (towards);
}

void LoudnessAudioFile::syncResamplerPosition (LoudnessAudioFilePlaybackState& playback)
{
    std::lock_guard chain (playback.getChainLock());
    // Moves the resampler to the source's read position, under the chain lock so that no pull runs
    // in between.
    if (auto* resampler = playback.getResampler())
        resampler->setSourcePosition (playback.readPosition.load());
}
