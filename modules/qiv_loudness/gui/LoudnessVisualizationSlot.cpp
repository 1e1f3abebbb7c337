/*
 * Holds the visualization's place behind the page, with the OpenGL frame showing through. It
 * publishes the view rectangle and its centre to the editor, scaled to render pixels. A 16 ms
 * timer on the message thread latches the engine's meter levels and asks the editor for a frame.
 * It paints only an error text, once a created context proved unusable.
 */
#include <qiv_loudness/gui/LoudnessVisualizationSlot.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>

LoudnessVisualizationSlot::LoudnessVisualizationSlot (LoudnessAudioProcessorEditor& owner) : editor (owner), meter (owner)
{
    setName ("LoudnessVisualizationComponent");
    setComponentID ("LoudnessVisualizationComponent");
    // The OpenGL frame shows through: nothing is painted but the error text.
    setOpaque (false);
    startTimer (frameIntervalMs);
}

LoudnessVisualizationSlot::~LoudnessVisualizationSlot()
{
    stopTimer();
}

bool LoudnessVisualizationSlot::setViewRect (float x, float y, float width, float height)
{
    viewRect = { x, y, width, height };
    // Each axis scales by render size over component size, or by 1 when either size is zero.
    // Example: a component 400 wide rendering 800 pixels maps x 10 and width 100 to 20 and 200,
    // with the centre at 120.
    const float sx = getWidth() > 0 && editor.getRenderWidth() > 0 ? (float) editor.getRenderWidth() / (float) getWidth() : 1.0f;
    const float sy = getHeight() > 0 && editor.getRenderHeight() > 0 ? (float) editor.getRenderHeight() / (float) getHeight() : 1.0f;
    // The centre is published on every call, even when the rectangle is unchanged and false is
    // returned.
    editor.setViewCentre ({ x * sx + width * sx * 0.5f, y * sy + height * sy * 0.5f });
    const juce::Rectangle<float> published { x * sx, y * sy, width * sx, height * sy };
    if (published == editor.getViewRect())
        return false;
    editor.setViewRect (published);
    return true;
}

void LoudnessVisualizationSlot::resetViewRect()
{
    setViewRect (0.0f, 0.0f, (float) getWidth(), (float) getHeight());
}

void LoudnessVisualizationSlot::tick()
{
    // Levels are latched only while the editor has an engine; setLevels and the frame request run
    // on every tick regardless.
    if (auto* engine = editor.getLoudness())
        meter.latchLevels (PeakGRMeter::readEngineLevels (*engine));
    meter.setLevels();
    editor.requestFrame();
}

void LoudnessVisualizationSlot::paint (juce::Graphics& g)
{
    // Once a context was checked and found wanting, the frames only clear the window.
    auto* manager = editor.getLookAndFeelManager();
    // Nothing is drawn without a manager, before any context was created, or while OpenGL is
    // usable.
    if (manager == nullptr || editor.getContextsCreated() == 0 || editor.isOpenGLUsable())
        return;
    const auto output = manager->getColour (3);
    // The text is red at the output colour's saturation, brightness and alpha.
    g.setColour (juce::Colour::fromHSV (juce::Colours::red.getHue(), output.getSaturation(), output.getBrightness(), output.getFloatAlpha()));
    g.setFont (manager->getTextFont (15.0f));
    g.drawText ("Error: Incompatible OpenGL. Unable to draw visualization", viewRect.reduced (8.0f).removeFromTop (24.0f),
                juce::Justification::centred, true);
}
