// A processor with its editor on the test program's virtual display, fed with audio between
// frames, and what the frame the stage asked for last drew and published, read at that frame's
// end (frames the toolkit draws on its own do not change it).
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/settings/PluginUiScale.h>

#include "EditorOnDisplay.h"
#include "LiveMetering.h"
#include "TestSignals.h"
#include "WindowPixels.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <memory>
#include <vector>

namespace qiv::test
{
struct VisualizationStage
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int hostBlock = 480;

    /** prepare: what to set in the engine before the processor is prepared and the editor opens;
        scale: the UI scale the editor opens at; restart: a saved state loaded in place of preparing
        the processor, as at a restart before any audio has started. */
    explicit VisualizationStage (const std::function<void (Loudness&)>& prepare = {}, const char* scale = nullptr,
                                 const juce::MemoryBlock* restart = nullptr)
        : scaled (scale != nullptr)
    {
        auto& e = engine();
        setUpLiveMetering (e, hostBlock);
        e.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false);
        e.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false);
        if (prepare)
            prepare (e);
        e.editorOpen = true;
        if (restart != nullptr)
            processor.setStateInformation (restart->getData(), (int) restart->getSize());
        else
            processor.prepareToPlay (sampleRate, hostBlock);
        // After the engine has read the stored scale from the settings file.
        if (scaled)
            PluginUiScale::storeScale (scale);
        // The display's pointer away from the window: its hover line and caption stay out of the pictures.
        juce::Desktop::setMousePosition (juce::Desktop::getInstance().getDisplays().getTotalBounds (true).getBottomRight() - juce::Point<int> (1, 1));
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        contextReady = showOnDisplay (*editor);
    }

    ~VisualizationStage()
    {
        editor = nullptr;
        // Before the engine goes: it saves the scale it finds.
        if (scaled)
            PluginUiScale::storeScale ("100%");
    }

    Loudness& engine() { return *processor.getLoudness(); }
    PluginLookAndFeelManager& manager() { return *engine().getLookAndFeelManager(); }
    LoudnessGui& root() { return *editor->getGuiRoot(); }
    LoudnessVisualizationComponent& visualization() { return root().getVisualization(); }

    /** Lets the page set apply the parameter changes made so far, the editor deliver the
        refreshes they asked for (a page laid out again), and the peak meter repaint with the
        engine's levels, before the next frame is asked for; false when that took longer than the
        wait limit. The meter takes the levels over at a tick of the visualization's timer and
        repaints only with a frame that tick may ask for, which a slow last frame holds back:
        frames asked for here meanwhile would show its old levels and a later one the new. A
        tick here takes them over; the wait lets the repaint come. */
    bool settle()
    {
        auto& meter = visualization().getPeakMeter();
        visualization().tick();
        return waitUntil ([this, &meter] {
            return ! meter.isRepaintDue() && ! root().getPageSet().getPendingChanges().any() && ! editor->hasPendingUpdates();
        });
    }

    /** What one frame drew and published, read at its end on the render thread. */
    struct Frame
    {
        WindowPicture window;
        bool backgroundPass = false; ///< the editor drew the background in one pass
        bool moving = true;          ///< the visualization's picture was still moving
        bool animating = true;       ///< the editor's picture would differ if drawn again (fade-in, fields)
        int renderWidth = 0, renderHeight = 0; ///< the editor's render size when the frame ended
        LoudnessVisualizationComponent::FrameReport report;
        juce::StringArray hoverLines, statusLines;
        std::vector<LoudnessThresholdHit> hits; ///< the markers the mouse can take
        std::array<juce::Rectangle<float>, MEASUREMENT_TYPE_COUNT> panels; ///< visualization coordinates
    };

    /** Asks for one frame and keeps what it drew and published (frame()); false when none came
        within the wait limit. */
    bool renderFrame()
    {
        auto& v = visualization();
        Frame read;
        const bool drawn = renderAndReadWindow (*editor, read.window, [this, &v, &read] {
            read.backgroundPass = editor->drewBackgroundPass();
            read.moving = v.isFrameMoving();
            read.animating = editor->isFrameAnimating();
            read.renderWidth = editor->getRenderWidth();
            read.renderHeight = editor->getRenderHeight();
            read.report = v.getFrameReport();
            read.hoverLines = v.getHoverLines();
            read.statusLines = v.getStatusLines();
            read.hits = v.getThresholds().getHits();
            for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                read.panels[(size_t) set] = v.getPanelRect ((MeasurementType) set);
        });
        if (drawn)
            last = std::move (read);
        return drawn;
    }

    /** The frame the stage asked for last (renderFrame, renderSettledFrame, feed). */
    const Frame& frame() const noexcept { return last; }

    /** A frame drawn after the parameter changes made so far have been laid out: frames are
        drawn until one started and ended in the same, settled view, placed for the render size
        it drew at (after a resize the timer publishes that size for the frames after the first);
        false when none did within the wait limit. */
    bool renderSettledFrame()
    {
        auto& v = visualization();
        return waitUntil ([this, &v] {
            if (! settle())
                return false;
            const auto view = v.getViewRect();
            if (! renderFrame())
                return false;
            const bool placed = last.report.renderWidth == last.renderWidth && last.report.renderHeight == last.renderHeight;
            return placed && v.getViewRect() == view && ! editor->hasPendingUpdates() && ! root().getPageSet().getPendingChanges().any();
        });
    }

    /** Host blocks of a stereo signal through the processor, a frame rendered after every
        `blocksPerFrame` of them (the frames move the engine's queued history into its rows).
        The blocks run on the render thread, between its frames: a block that finds a frame
        holding the engine's history lock is measured but records nothing there (the audio
        thread never waits), and blocks fed far faster than real time would lose a run of
        them to one frame that a busy machine slows down. */
    void feed (const std::vector<float>& interleaved, int blocksPerFrame = 50)
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        const int frames = (int) interleaved.size() / 2;
        for (int start = 0; start + hostBlock <= frames;)
        {
            int blocks = 0;
            editor->getOpenGLContext().executeOnGLThread (
                [&] (juce::OpenGLContext&) {
                    for (; blocks < blocksPerFrame && start + hostBlock <= frames; ++blocks, start += hostBlock)
                    {
                        for (int i = 0; i < hostBlock; ++i)
                            for (int c = 0; c < 2; ++c)
                                buffer.setSample (c, i, interleaved[(size_t) (2 * (start + i) + c)]);
                        processor.processBlock (buffer, midi);
                    }
                },
                true);
            if (blocks == 0)
                return; // no context: nothing ran on its thread
            if (blocks == blocksPerFrame)
                renderFrame();
        }
    }

    /** The window's pixels of an area (editor coordinates, y down) as the frame the stage asked
        for last drew them. */
    juce::Image readWindow (juce::Rectangle<int> area) const { return last.window.area (area); }

    /** Where the frame the stage asked for last drew a set's panel, in editor coordinates. */
    juce::Rectangle<int> panelInEditor (MeasurementType set)
    {
        return editor->getLocalArea (&visualization(), last.panels[(size_t) set]).toNearestInt();
    }

    const bool scaled;
    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    bool contextReady = false;

private:
    Frame last;
};

/** Stereo sine segments at 1 kHz: one level per segment (-inf for silence). */
inline std::vector<float> steppedTone (double sampleRate, double secondsPerStep, const std::vector<double>& levels)
{
    std::vector<float> interleaved;
    double phase = 0.0;
    for (const double level : levels)
    {
        if (std::isfinite (level))
        {
            appendSine (interleaved, 2, sampleRate, 1000.0, level, secondsPerStep, phase);
        }
        else
        {
            interleaved.resize (interleaved.size() + (size_t) (2.0 * secondsPerStep * sampleRate), 0.0f);
        }
    }
    return interleaved;
}
} // namespace qiv::test
