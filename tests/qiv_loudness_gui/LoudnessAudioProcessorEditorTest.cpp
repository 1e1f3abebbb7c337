// The product editor on a private virtual display: what the processor opens, the interface
// pointers, coalesced refreshes from many threads, shortcuts, file drop, sizing at a UI scale,
// the stored editor size, where its look-and-feel is installed, and theme changes from another
// thread while it paints.
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/settings/PluginUiScale.h>
#include <common/tests/PluginTestGui.h>
#include <common/util/PluginProgressWindow.h>

#include "EditorOnDisplay.h"
#include "GuiTestEnvironment.h"
#include "HostileAudioFileCases.h"
#include "StandaloneScope.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"
#include "TestRunnerSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace
{
// After the shared GUI setup, installs the product's GUI library once for the whole test program,
// before any test opens an editor.
struct GuiEnvironment : qiv::test::GuiTestEnvironment
{
    void SetUp() override
    {
        GuiTestEnvironment::SetUp();
        LoudnessGuiLibrary::install();
    }
};

// The static initializer registers the environment before the tests run; gtest takes ownership of
// the object passed to AddGlobalTestEnvironment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);

/** Records the files it is asked to open instead of loading them. */
struct RecordingProcessor : LoudnessAudioProcessor
{
    RecordingProcessor() : LoudnessAudioProcessor ("QivLoudnessMeter") {}
    // Returns true without loading anything, so tests can see which paths were asked for without
    // decoding audio.
    bool openAudioFiles (const juce::StringArray& files) override
    {
        // Each call adds one string, so the array size counts calls, and a call with several files
        // shows as one joined entry.
        opened.add (files.joinIntoString ("|"));
        return true;
    }
    juce::StringArray opened;
};

// Runs the message loop on this thread for ms milliseconds, so posted messages, timers and
// deferred updates are handled before the next check.
void pump (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Takes ownership of what createEditor returns. If the processor made some other editor type, the
// dynamic_cast yields null and the expectation fails.
std::unique_ptr<LoudnessAudioProcessorEditor> openEditor (LoudnessAudioProcessor& processor)
{
    auto* editor = dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor());
    EXPECT_NE (editor, nullptr);
    return std::unique_ptr<LoudnessAudioProcessorEditor> (editor);
}

/** Restores the stored UI scale and the desktop's scale; declare it after the processor, whose
    engine saves the stored scale to the settings file when it goes. */
struct ScaleScope
{
    // Both resets are needed: in a plug-in the scale lives in the stored setting, and in the
    // standalone program in the desktop's global factor.
    ~ScaleScope()
    {
        PluginUiScale::storeScale ("100%");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
};

// Counts interfacesChanged calls and, through its base class, exposes the pointers the editor
// publishes to it.
struct RecordingObserver : LoudnessInterfaceObserver
{
    RecordingObserver() : LoudnessInterfaceObserver ("test") {}
    void interfacesChanged() override { ++changes; }
    int changes = 0;
};
} // namespace

TEST (LoudnessAudioProcessorEditor, EveryProcessorOpensTheProductsEditor)
{
    RecordingProcessor processor;
    EXPECT_TRUE (processor.hasEditor());
    ASSERT_NE (processor.getLoudness()->getLookAndFeelManager(), nullptr);
    // Cleared by hand so the check below proves the editor set the flag, not a value left over
    // from before.
    processor.getLoudness()->editorOpen = false;
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getNumEditors(), 1);
        EXPECT_TRUE (processor.getLoudness()->editorOpen.load());
        ASSERT_NE (editor->getGuiRoot(), nullptr);
        EXPECT_EQ (editor->getGuiRoot()->getParentComponent(), editor.get());
    }
    EXPECT_EQ (processor.getNumEditors(), 0);
    EXPECT_FALSE (processor.getLoudness()->editorOpen.load());
}

TEST (LoudnessAudioProcessorEditor, PublishesTheEightPointersInOrderAndNullsWhenItGoes)
{
    RecordingProcessor processor;
    auto* engine = processor.getLoudness();
    RecordingObserver observer;
    {
        auto editor = openEditor (processor);
        editor->attachObserver (&observer);
        auto& pageSet = editor->getGuiRoot()->getPageSet();
        // The eight slots in order: engine, look-and-feel manager, processor, audio file, editor,
        // page set, parameter widgets and ranges.
        const void* expected[] { engine, engine->getLookAndFeelManager(), &processor, &processor.getAudioFile(), editor.get(),
                                 &pageSet, &pageSet.getParameterWidgets(), &pageSet.getRanges() };
        // The observer, the GUI root, the page set and the parameter widgets must each hold the
        // same pointer in every slot, so all of them share one table.
        for (int slot = 0; slot < 8; ++slot)
        {
            EXPECT_EQ (observer.getSlot (slot), expected[slot]) << slot;
            EXPECT_EQ (editor->getGuiRoot()->getSlot (slot), expected[slot]) << "root " << slot;
            EXPECT_EQ (pageSet.getSlot (slot), expected[slot]) << "page set " << slot;
            EXPECT_EQ (pageSet.getParameterWidgets().getSlot (slot), expected[slot]) << "parameter widgets " << slot;
        }
        EXPECT_EQ (observer.getPageSet(), &pageSet);
        EXPECT_EQ (observer.getEditor(), editor.get());
        EXPECT_EQ (observer.getLookAndFeelManager(), engine->getLookAndFeelManager());
    }
    // The editor is gone: nobody keeps a pointer to it or to what it owned.
    for (int slot = 4; slot < 8; ++slot)
    {
        // Slots 4 to 7 are the editor and what it owns, so the observer and the processor must
        // both hold null there once the editor is deleted. The engine and processor getters below
        // still answer because slots 0 to 3 remain.
        EXPECT_EQ (observer.getSlot (slot), nullptr) << slot;
        // The qualified call reads the slot from the processor's own LoudnessInterfaceManager
        // base.
        EXPECT_EQ (processor.LoudnessInterfaceManager::getSlot (slot), nullptr) << slot;
    }
    EXPECT_EQ (observer.getLoudness(), engine);
    EXPECT_EQ (observer.getProcessor(), &processor);
}

TEST (LoudnessAudioProcessorEditor, AUnitTestRunShowsTheTestTableAndQueuesTheSuites)
{
    qiv::test::TempFolder folder;
    const auto junit = folder.file ("report.xml");
    // The command line for this test turns unit tests on, selects the null suite and names a JUnit
    // report file in the temp folder; the editor's constructor acts on these options.
    const qiv::test::CommandLineScope options ({ "--unit-tests", "--null-unit-tests", "--test-junit-path=" + junit.getFullPathName().toStdString() });
    RecordingProcessor processor;
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        // In a test run the editor shows the test GUI instead of the product GUI. So there is no
        // GUI root, no page set and no attached OpenGL context, and the test GUI fills the editor
        // as its content.
        EXPECT_EQ (editor->getGuiRoot(), nullptr);
        auto* gui = editor->getTestGui();
        ASSERT_NE (gui, nullptr);
        EXPECT_EQ (gui->getParentComponent(), editor.get());
        EXPECT_EQ (&editor->getContent(), gui);
        EXPECT_EQ (gui->getBounds(), editor->getLocalBounds());
        EXPECT_FALSE (editor->getOpenGLContext().isAttached());
        EXPECT_EQ (editor->getPageSet(), nullptr);

        // Queued by the editor's constructor: the null test alone.
        const auto rows = gui->getStandard().getRows();
        ASSERT_EQ (rows.size(), 1u);
        EXPECT_EQ (rows[0].suite, "Null test");
        EXPECT_EQ (rows[0].test, "Null");
        // Polls until the queued test reports "Success"; if it times out, the check on the next
        // line fails.
        qiv::test::waitUntil ([gui] { return gui->getStandard().getRows()[0].status == "Success"; });
        EXPECT_EQ (gui->getStandard().getRows()[0].status, "Success");
    }
    // Checked after the editor is deleted: the report must count one test and no failures.
    EXPECT_TRUE (junit.loadFileAsString().contains (R"(tests="1" failures="0")")) << junit.loadFileAsString();
}

TEST (LoudnessAudioProcessorEditor, RefreshRequestsCoalesceIntoOneDelivery)
{
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    auto& root = *editor->getGuiRoot();
    pump();
    // Count 0 rises with deliveries of postUpdate (false) requests and count 1 with full ones, as
    // the steps below show.
    const auto counts = [&root] { return std::pair { root.getCommandCount (0), root.getCommandCount (1) }; };
    auto base = counts();

    editor->postUpdate (false);
    editor->postUpdate (false);
    editor->postUpdate (false);
    pump();
    // Three light requests made before the loop runs arrive as one delivery.
    EXPECT_EQ (counts(), std::pair (base.first + 1, base.second));

    editor->postUpdate (false);
    // A single full request among light ones turns the whole batch into one full delivery, with no
    // light one.
    editor->postUpdate (true);
    editor->postUpdate (false);
    pump();
    EXPECT_EQ (counts(), std::pair (base.first + 1, base.second + 1)); // the full refresh serves all

    // Many threads at once: still one delivery, a full one because some asked for it.
    base = counts();
    std::vector<std::thread> threads;
    // 8 threads each post 2000 requests, and (i + t) % 97 == 0 marks about one in 97 of them as
    // full. The batch therefore holds full requests and must arrive as exactly one full delivery.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&editor, t] {
            for (int i = 0; i < 2000; ++i)
                editor->postUpdate ((i + t) % 97 == 0);
        });
    for (auto& thread : threads)
        thread.join();
    // Other threads only record their requests; the message thread's poll posts them.
    EXPECT_EQ (counts(), base);
    // Waits for the poll to deliver, then pumps three more poll periods so a second, wrong
    // delivery would have time to show.
    qiv::test::waitUntil ([&] { return counts() != base; });
    pump (3 * LoudnessAudioProcessorEditor::deferredUpdatePollMs);
    EXPECT_EQ (counts(), std::pair (base.first, base.second + 1));

    // The engine's requests come the same way through the processor.
    base = counts();
    // Two notifications from the engine coalesce like postUpdate (false) calls into one light
    // delivery.
    processor.getLoudness()->notifyListenersSlot5();
    processor.getLoudness()->notifyListenersSlot5();
    pump();
    EXPECT_EQ (counts(), std::pair (base.first + 1, base.second));

    // A parameter reset resets the selectors (command 3).
    const int resets = root.getCommandCount (3);
    processor.getLoudness()->reset (true, true, 0);
    pump();
    EXPECT_EQ (root.getCommandCount (3), resets + 1);
}

TEST (LoudnessAudioProcessorEditor, SnapshotShortcutsToggleTheirParameters)
{
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    auto& params = *processor.getLoudness();
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier,
               alt = juce::ModifierKeys::altModifier;

    struct Case
    {
        int key;
        int modifiers;
        PluginParamBool toggled;
    };
    // Ctrl alone toggles the enable flags, Ctrl+Alt the fill flags and Ctrl+Shift the show flags.
    // Digits 1 to 3 pick source, target and output, and number-pad 3 picks output like the digit
    // 3.
    const Case cases[] {
        { '1', ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC },
        { '2', ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG },
        { juce::KeyPress::numberPad3, ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT },
        { '2', ctrl | alt, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_TRG },
        { '3', ctrl | alt, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_OUT },
        { '1', ctrl | shift, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC },
        { '2', ctrl | shift, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_TRG },
    };
    for (const auto& c : cases)
    {
        // The flag is read before each press, so each case holds whatever the starting value and
        // whatever earlier cases did.
        const bool before = params.getBool (c.toggled);
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (c.key, c.modifiers, 0))) << c.key << " " << c.modifiers;
        EXPECT_EQ (params.getBool (c.toggled), ! before) << c.key << " " << c.modifiers;
    }

    // Not consumed, nothing changed.
    std::vector<bool> all;
    // Records every snapshot flag from ENABLE_SRC to SHOW_OUT, which assumes they are contiguous
    // in the enum, so any flag an unconsumed key changes is caught.
    for (int i = PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC; i <= PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT; ++i)
        all.push_back (params.getBool ((PluginParamBool) i));
    // Keys that must be refused: all three modifiers at once, no modifier, an unmapped digit, and
    // Ctrl+Y and Ctrl+Z, which the next test shows are handled only in the standalone program.
    for (const auto& key : { juce::KeyPress ('2', ctrl | shift | alt, 0), juce::KeyPress ('2', 0, 0), juce::KeyPress ('4', ctrl, 0),
                             juce::KeyPress ('y', ctrl, 0), juce::KeyPress ('z', ctrl, 0) })
        EXPECT_FALSE (editor->keyPressed (key)) << key.getTextDescription();
    for (int i = PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC; i <= PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT; ++i)
        EXPECT_EQ (params.getBool ((PluginParamBool) i), all[(size_t) (i - PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC)]);
}

TEST (LoudnessAudioProcessorEditor, UndoAndRedoShortcutsBelongToTheStandaloneProgram)
{
    // Makes the editor act as in the standalone program, where the undo and redo shortcuts are
    // handled.
    qiv::test::StandaloneScope standalone;
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    juce::RangedAudioParameter* parameter = nullptr;
    // Finds the parameter by its ID; the cast skips parameters that are not ranged.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == "targetMinLUFS")
            parameter = ranged;
    ASSERT_NE (parameter, nullptr);
    const float before = parameter->getValue();
    // Starting a transaction groups the change, so one undo reverts exactly this change.
    processor.undoManager.beginNewTransaction();
    // Moves the value into the other half of the range, so it is sure to differ from the start.
    parameter->setValueNotifyingHost (before > 0.5f ? 0.1f : 0.9f);
    const float changed = parameter->getValue();
    ASSERT_NE (changed, before);

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FLOAT_EQ (parameter->getValue(), before);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FLOAT_EQ (parameter->getValue(), changed);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    // After the undo, Ctrl+Shift+Z must redo just as Ctrl+Y does, bringing back the changed value.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FLOAT_EQ (parameter->getValue(), changed);
}

TEST (LoudnessAudioProcessorEditor, OneDroppedFileIsOpenedOnTheMessageThread)
{
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    // Only a drag of exactly one file is accepted; an empty drag or one with two files is refused.
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ "/tmp/a.wav" }));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.wav", "/tmp/b.wav" }));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({}));

    // The drop only records the path. The open happens later on the message thread, through
    // command message 4, which the empty list before pump shows.
    editor->filesDropped ({ "/tmp/a.wav" }, 10, 10);
    EXPECT_TRUE (processor.opened.isEmpty()); // not inside the drop callback
    pump();
    EXPECT_EQ (processor.opened, juce::StringArray ({ "/tmp/a.wav" }));

    // Drops before the message is handled are collected once each, whatever their letter case.
    editor->filesDropped ({ "/tmp/b.wav" }, 0, 0);
    // Paths that differ only in letter case count as one pending file, so this drop adds nothing
    // and the first spelling is kept.
    editor->filesDropped ({ "/tmp/B.WAV" }, 0, 0);
    pump();
    EXPECT_EQ (processor.opened, juce::StringArray ({ "/tmp/a.wav", "/tmp/b.wav" }));
    // Command 4 opens any pending drops; with nothing pending it must open nothing.
    editor->handleCommandMessage (4); // nothing pending: nothing opened
    EXPECT_EQ (processor.opened.size(), 2);
}

TEST (LoudnessAudioProcessorEditor, TakesTheStoredSizeAndScalesItsOwnContentInAPlugIn)
{
    RecordingProcessor processor;
    ScaleScope scope; // before the processor goes: its engine saves the scale it finds
    // A new editor takes its size from the values stored in PluginEditorState.
    processor.PluginEditorState::width = 1200;
    processor.PluginEditorState::height = 700;
    auto editor = openEditor (processor);
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_FLOAT_EQ (editor->getCurrentScale(), 1.0f);
    auto& root = *editor->getGuiRoot();
    EXPECT_EQ (root.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
    EXPECT_NE (editor->getConstrainer(), nullptr);
    // The minimum width follows the UI scale: 1024 at 100 %, and 1024 × 1.5 = 1536 after the
    // change below.
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1024);

    // A new scale keeps the size the editor was given, at that scale; the host's desktop keeps its own.
    PluginUiScale::storeScale ("150%");
    editor->updateEditorSize (-1, -1);
    EXPECT_FLOAT_EQ (editor->getCurrentScale(), 1.5f);
    // 1200 × 700 at 1.5 gives an editor of 1800 × 1050, while the root keeps 1200 × 700 and is
    // drawn through a 1.5 scale transform.
    EXPECT_EQ (editor->getWidth(), 1800);
    EXPECT_EQ (editor->getHeight(), 1050);
    EXPECT_EQ (root.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
    EXPECT_TRUE (root.getTransform() == juce::AffineTransform::scale (1.5f));
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1536);

    // The same scale again: nothing happens.
    editor->setSize (1600, 900);
    editor->updateEditorSize (-1, -1);
    EXPECT_EQ (editor->getWidth(), 1600);
    // An editor 1600 wide at 1.5 gives a root 1600 / 1.5 ≈ 1066.7 wide, which rounds to 1067.
    // Because the scale is unchanged, the editor itself stays 1600 wide.
    EXPECT_EQ (root.getWidth(), 1067);

    // Back at 100 %, the user's last size in unscaled units, never below the default.
    PluginUiScale::storeScale ("100%");
    editor->updateEditorSize (-1, -1);
    // Back at 100 %, the editor takes the root's unscaled size: 1067 × 600, which is 1600 × 900
    // divided by 1.5.
    EXPECT_EQ (editor->getWidth(), 1067);
    EXPECT_EQ (editor->getHeight(), 600);
    editor->setSize (1536, 864);
    PluginUiScale::storeScale ("70%");
    editor->updateEditorSize (-1, -1);
    // At 70 % the root keeps the 1536 × 864 it had at 100 % instead of shrinking with the scale.
    EXPECT_EQ (root.getBounds(), juce::Rectangle<int> (0, 0, 1536, 864));

    // Plug-in editors carry a corner resizer.
    bool corner = false;
    // Any child that is a ResizableCornerComponent counts as the corner resizer.
    for (auto* child : editor->getChildren())
        corner = corner || dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr;
    EXPECT_TRUE (corner);
}

TEST (LoudnessAudioProcessorEditor, TheStandaloneProgramScalesTheDesktop)
{
    qiv::test::StandaloneScope standalone;
    RecordingProcessor processor;
    ScaleScope scope;
    auto editor = openEditor (processor);
    editor->setSize (1100, 650); // the user's size
    PluginUiScale::storeScale ("150%");
    editor->updateEditorSize (-1, -1);
    // The standalone program applies the scale through the desktop's global factor. So the editor
    // and its root keep their sizes in toolkit units, the root gets no transform, and no corner
    // resizer is added.
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
    EXPECT_EQ (editor->getWidth(), 1100) << "kept in the toolkit's units";
    EXPECT_EQ (editor->getHeight(), 650);
    EXPECT_EQ (editor->getGuiRoot()->getBounds(), juce::Rectangle<int> (0, 0, 1100, 650));
    EXPECT_TRUE (editor->getGuiRoot()->getTransform().isIdentity());
    for (auto* child : editor->getChildren())
        EXPECT_EQ (dynamic_cast<juce::ResizableCornerComponent*> (child), nullptr);
}

TEST (LoudnessAudioProcessorEditor, StoresItsSizeOnlyWhenItIsOnScreenAndNotMaximisedOrMini)
{
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    editor->setSize (1100, 650); // no window yet
    // The editor is not on screen yet, so the stored width keeps its default of 1024.
    EXPECT_EQ (processor.PluginEditorState::width, 1024);

    juce::DocumentWindow window ("editor", juce::Colours::black, 0, true);
    // The window does not take ownership, so the unique_ptr still deletes the editor. Passing true
    // makes the window size itself to the editor.
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    editor->setSize (1110, 660);
    EXPECT_EQ (processor.PluginEditorState::width, 1110);
    EXPECT_EQ (processor.PluginEditorState::height, 660);

    processor.getLoudness()->setBool (PLUGIN_PARAM_BOOL_MINI_MODE, true);
    editor->setSize (1300, 700);
    // In mini mode the new size is not stored, so the stored width stays 1110; the same holds in
    // full screen below.
    EXPECT_EQ (processor.PluginEditorState::width, 1110);
    processor.getLoudness()->setBool (PLUGIN_PARAM_BOOL_MINI_MODE, false);

    window.setFullScreen (true);
    editor->setSize (1400, 800);
    EXPECT_EQ (processor.PluginEditorState::width, 1110);
    window.setFullScreen (false);
    window.clearContentComponent();
}

TEST (LoudnessAudioProcessorEditor, ItsLookAndFeelStaysOnItsOwnComponents)
{
    RecordingProcessor processor;
    auto* manager = processor.getLoudness()->getLookAndFeelManager();
    juce::LookAndFeel_V4 hostLook;
    juce::Component hostWindow;
    // The host's parent carries its own look-and-feel. The editor must set its look on itself and
    // its root only and leave the parent's untouched, both while it is open and after it is
    // deleted.
    hostWindow.setLookAndFeel (&hostLook);
    {
        auto editor = openEditor (processor);
        hostWindow.addAndMakeVisible (*editor);
        EXPECT_EQ (&editor->getLookAndFeel(), manager->getLookAndFeel (1));
        EXPECT_EQ (&editor->getGuiRoot()->getLookAndFeel(), manager->getLookAndFeel (1));
        EXPECT_EQ (&hostWindow.getLookAndFeel(), &hostLook);
    }
    EXPECT_EQ (&hostWindow.getLookAndFeel(), &hostLook);
    hostWindow.setLookAndFeel (nullptr);

    // The standalone window is the application's: it takes the look while the editor is open.
    qiv::test::StandaloneScope standalone;
    juce::DocumentWindow window ("standalone", juce::Colours::black, 0, true);
    window.setVisible (true);
    {
        auto editor = openEditor (processor);
        // A standalone top-level window takes the manager's look-and-feel while the editor exists.
        // After the editor is deleted, the window no longer carries any PluginLookAndFeel.
        EXPECT_EQ (&window.getLookAndFeel(), manager->getLookAndFeel (1));
    }
    EXPECT_EQ (dynamic_cast<PluginLookAndFeel*> (&window.getLookAndFeel()), nullptr);
}

TEST (LoudnessAudioProcessorEditor, ThemeChangesFromAnotherThreadWhileTheEditorPaints)
{
    RecordingProcessor processor;
    auto& engine = *processor.getLoudness();
    auto editor = openEditor (processor);
    editor->setOpaque (true);
    // Puts the editor on the desktop as a host window would, so painting has a peer while the
    // other thread changes the theme.
    editor->addToDesktop (0);
    editor->setVisible (true);

    std::atomic<bool> stop { false };
    std::thread automation ([&] {
        // The fixed seed 7 makes the sequence the same on every run. Each round writes random
        // values from 0 to 255 to the colour floats from SOURCE_R to OUTPUT_B and flips
        // PREFER_DARK, until the 60 frames are done.
        std::mt19937 random (7);
        int round = 0;
        while (! stop)
        {
            for (int i = PLUGIN_PARAM_FLOAT_SOURCE_R; i <= PLUGIN_PARAM_FLOAT_OUTPUT_B; ++i)
                engine.setFloat ((PluginParamFloat) i, (float) (random() % 256));
            engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, (++round & 1) != 0);
        }
    });
    for (int frame = 0; frame < 60; ++frame)
    {
        // Each frame paints a snapshot on the message thread while the colours keep changing; pump
        // (5) lets the theme poll run between frames.
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_TRUE (snapshot.isValid());
        pump (5);
    }
    stop = true;
    automation.join();

    // The last change reaches the palettes on the message thread, at its next poll.
    auto* manager = engine.getLookAndFeelManager();
    // Holds once the manager's palette and its dark preference match the engine's final values;
    // waitUntil allows for the poll's delay.
    const auto applied = [&] {
        return manager->getBaseColour (3).getRed() == (int) engine.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_R)
            && manager->getPreferDark() == engine.getPreferDark();
    };
    EXPECT_TRUE (qiv::test::waitUntil (applied));
    EXPECT_EQ (manager->getBaseColour (3).getRed(), (int) engine.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_R));
    EXPECT_EQ (manager->getPreferDark(), engine.getPreferDark());
    // The variant's own colour must be refreshed too, not only the manager's table.
    EXPECT_EQ (manager->getLookAndFeel (1)->variantColour, manager->getColour (1));
    // The editor leaves the desktop as it is deleted, after it closed its OpenGL context.
}

TEST (LoudnessAudioProcessorEditor, TextInTheToolkitsDefaultFaceIsDrawnInTheProductsFace)
{
    RecordingProcessor processor;
    auto editor = openEditor (processor);
    auto* manager = processor.getLoudness()->getLookAndFeelManager();
    ASSERT_NE (manager, nullptr);
    const auto productFace = manager->getTextFont (13.0f).getTypefacePtr()->getName();
    // The rest of the test depends on the product face being a monospaced one, told apart by
    // "mono" in its name.
    ASSERT_TRUE (productFace.containsIgnoreCase ("mono")) << productFace;

    // What the toolkit's own widgets and plain fonts ask for (file choosers, text editors,
    // links): the default face, through the default look-and-feel and through a variant.
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), productFace);
    const juce::Font plain (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain);
    // A plain font asking for the default sans-serif name, resolved through a variant, must also
    // give the product face.
    EXPECT_EQ (manager->getLookAndFeel (1)->getTypefaceForFont (plain)->getName(), productFace);
}

namespace
{
/** Calls `check` on the message thread every few milliseconds (while a modal loop runs too). */
struct Every2Ms : juce::Timer
{
    explicit Every2Ms (std::function<void()> c) : check (std::move (c)) { startTimer (2); }
    // Stopping the timer in the destructor keeps check, which captures locals by reference, from
    // running after they are gone.
    ~Every2Ms() override { stopTimer(); }
    void timerCallback() override { check(); }
    std::function<void()> check;
};
} // namespace

// In a plug-in (no application of ours around it) opening an audio file shows the progress
// window in the editor's look, its Cancel stops the load, and a failure is shown there until the
// user has read it.
TEST (LoudnessAudioProcessorEditor, InAPlugInALoadShowsItsProgressWindowWithCancelAndItsError)
{
    LoudnessGuiLibrary::install(); // as the plug-in factory does for every instance
    struct FactoryScope
    {
        // Clears the progress-window factory when the test ends, so whatever the library installed
        // does not reach later tests.
        ~FactoryScope() { PluginProgressWindow::setFactory ({}); }
    } factoryScope;
    qiv::test::TempFolder folder;
    const auto notAudio = folder.file ("not-audio.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("no audio here"));
    // Long enough that a Cancel pressed as the window shows comes before the end of the load.
    juce::AudioBuffer<float> samples (2, 48000 * 240);
    for (int c = 0; c < 2; ++c)
        qiv::test::fillSine (samples, c, 48000.0, 997.0, 0.1f);
    const auto longFile = folder.file ("long.wav");
    ASSERT_TRUE (qiv::test::writeAudioFile (longFile, samples, 48000.0));

    LoudnessAudioProcessor processor ("QivLoudnessMeter");
    // Gives the processor a sample rate and block size before any file is loaded.
    processor.prepareToPlay (48000.0, 512);
    auto editor = openEditor (processor);
    auto* manager = processor.getLoudness()->getLookAndFeelManager();
    ASSERT_NE (manager, nullptr);

    struct Seen
    {
        juce::String title, message;
        bool styled = false, cancelOffered = false;
    };
    // On the message thread while the load's window runs: what it shows, then Cancel once
    // `pressWhen` holds for its message.
    const auto openWatching = [&] (const juce::File& file, std::function<bool (const juce::String&)> pressWhen) {
        Seen seen;
        Every2Ms watcher ([&] {
            // On each tick, if the modal component is an AlertWindow, the watcher records its
            // title, the text after the first ". " of its description, whether it uses the
            // manager's look-and-feel at index 1, and whether it has a Cancel button. It clicks
            // Cancel whenever pressWhen accepts the message.
            auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            if (alert == nullptr)
                return;
            seen.title = alert->getName();
            seen.message = alert->getDescription().fromFirstOccurrenceOf (". ", false, false);
            seen.styled = &alert->getLookAndFeel() == manager->getLookAndFeel (1);
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
                {
                    seen.cancelOffered = true;
                    if (pressWhen (seen.message))
                        button->triggerClick();
                }
        });
        // openAudioFiles blocks while the progress window runs and returns false for the failed,
        // refused and cancelled loads alike.
        EXPECT_FALSE (processor.openAudioFiles ({ file.getFullPathName() }));
        return seen;
    };

    // Cancel is pressed only once an error message is shown, so the error stays on screen until
    // that click.
    const auto failed = openWatching (notAudio, [] (const juce::String& message) { return message.startsWith ("Error: "); });
    EXPECT_EQ (failed.title, "loading audio source ...");
    EXPECT_TRUE (failed.styled);
    EXPECT_TRUE (failed.cancelOffered);
    EXPECT_EQ (failed.message, "Error: Failed to read file (unsupported file type?)") << "shown until the user closes it";
    EXPECT_EQ (processor.getAudioFile().getLastError(), "Failed to read file (unsupported file type?)");

    // What the file check refuses is refused the same way: found in the header or while reading.
    for (const auto& c : qiv::test::audioFileModeCases())
    {
        // Only these two cases of the shared table are run.
        if (c.name != "nan.wav" && c.name != "200-bits.aiff")
            continue;
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto refused = openWatching (file, [] (const juce::String& message) { return message.startsWith ("Error: "); });
        EXPECT_TRUE (refused.message.startsWith ("Error: " + c.words)) << refused.message;
        EXPECT_TRUE (processor.getAudioFile().getLastError().startsWith (c.words)) << processor.getAudioFile().getLastError();
        EXPECT_EQ (processor.getAudioFile().getFileState(), AUDIO_FILE_STATE_NONE) << "back to the live input";
    }

    // Pressing Cancel at the first tick ends the 240 s load early. The audio file records the
    // cancel message and goes back to having no file.
    const auto cancelled = openWatching (longFile, [] (const juce::String&) { return true; });
    EXPECT_TRUE (cancelled.cancelOffered);
    EXPECT_EQ (processor.getAudioFile().getLastError(), "Loading was cancelled.");
    EXPECT_EQ (processor.getAudioFile().getFileState(), AUDIO_FILE_STATE_NONE) << "back to the live input";
}
