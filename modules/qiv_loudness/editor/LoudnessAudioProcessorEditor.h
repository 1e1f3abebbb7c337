// The product's editor: the processor's window content in the plug-ins and in the standalone
// program. It owns the GUI root, is the GUI's interface manager (the eight system pointers in
// their fixed order), sizes itself from the stored editor size and the UI scale, opens a dropped
// audio file, handles the snapshot shortcuts and coalesces refresh requests from any thread into
// at most one plain and one full command message.
#pragma once

#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <qiv_loudness/processor/LoudnessEditorHandle.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class LoudnessAudioProcessor;
class LoudnessGui;

class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public LoudnessInterfaceManager,
                                     public juce::FileDragAndDropTarget,
                                     public LoudnessEditorHandle
{
public:
    /** A part of the OpenGL frame, driven by the editor on the OpenGL thread. */
    class Renderer
    {
    public:
        virtual ~Renderer() = default;
        virtual void drawRasterFX (GLuint meterTexture, GLuint rasterBufferTexture) = 0;
        virtual void beginFrame() = 0;
        virtual void render (juce::Graphics& g) = 0;
        virtual void drawOverlay() = 0;
        virtual void releaseResources() {}
        virtual void setInfoText (std::string text) = 0;
    };

    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 576;

    /** width x height: the editor size stored with the processor state (logical pixels). */
    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& processor, int width, int height);
    ~LoudnessAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** 0 and 1: the coalesced refresh (full when requested); 3: reset of the slot and panel
        selectors; 4: opens the dropped files. */
    void handleCommandMessage (int command) override;

    //==============================================================================
    // Refresh requests (any thread)
    void postUpdate (bool full) override;
    void postEditorCommand (int command) override { postCommandMessage (command); }

    //==============================================================================
    /** Applies the UI scale and, when given (not -1), the size; (-1, -1) after a scale change
        resets the editor to the default size at the new scale. */
    void updateEditorSize (int width, int height);
    /** The current UI scale (1.0 at 100 %). */
    float getCurrentScale() const noexcept { return currentScale; }
    /** True in the plug-ins: the content is scaled by a transform, not the desktop. */
    bool scalesContent() const noexcept { return ! standalone; }

    /** Publishes the interface pointers to every attached observer, under the render lock. */
    void setInterfaces (Loudness* engine, LoudnessAudioProcessor* processor, LoudnessAudioFile* audioFile,
                        LoudnessAudioProcessorEditor* editor);

    void addRenderer (Renderer* renderer);
    void removeRenderer (Renderer* renderer);

    //==============================================================================
    // Capture hooks
    /** Renders one frame and returns when it is done; at once while there is no OpenGL frame. */
    void renderFrameAndWait();
    /** Records a placed widget for the capture's automatic pan and zoom (capture runs only). */
    void registerCaptureRect (const char* name, float x, float y, float width, float height);
    /** The capture's caption: handed to every renderer. */
    void setCaptureText (std::string text);

    LoudnessGui* getGuiRoot() const noexcept { return root.get(); }

private:
    void applyLookAndFeel();

    LoudnessAudioProcessor& processor;
    const bool standalone;

    std::mutex renderLock;
    std::mutex renderListLock;
    std::list<Renderer*> renderers;

    std::unique_ptr<LoudnessGui> root;
    bool rootAttached = false;

    juce::StringArray pendingFiles;
    std::atomic<bool> frameWait { false };
    float currentScale = 1.0f;

    std::atomic<bool> updateFlag { false };
    std::atomic<bool> fullUpdateFlag { false };

    /** The standalone window that got this editor's look-and-feel (cleared again on destruction). */
    juce::Component::SafePointer<juce::Component> themedWindow;
    /** Made on the message thread, so posting from other threads only reads the shared pointer. */
    juce::Component::SafePointer<juce::Component> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
