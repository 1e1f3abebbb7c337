// The visualization's part of a frame on the OpenGL thread: the status lines, the layout of the
// view into panels and channels, one short visit to the engine's history under its lock that
// copies what the frame draws, the display ranges, the history layers with their peak lines and
// hover captions, and the marker pass.
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>

#include <qiv_loudness/editor/LoudnessHistogramBins.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/params/LoudnessClock.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/params/PluginParamKind.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace juce::gl;
namespace Layout = LoudnessVisualizationLayout;

namespace
{
using Clock = std::chrono::steady_clock;

/** Queued history entries applied under one hold of the engine's history lock. */
constexpr int drainPortion = 1024;

// Elapsed steady-clock time from start to now, in microseconds as a double; every timing in the
// frame report goes through it.
double microsecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
}

// False for types 5 to 9 and 11, true for every other type; queueCaption puts a channel name in
// front of a hover caption only when this is true.
bool isPerChannelType (int type) noexcept
{
    return ! ((type >= 5 && type <= 9) || type == 11);
}

/** One line of the status list, formatted as into a 255-character buffer. */
template <typename... Args>
juce::String formatLine (const char* format, Args... args)
{
    // Output longer than 254 characters is cut off by snprintf and still ends with a terminator,
    // so each status line is at most 254 characters.
    char buffer[255];
    std::snprintf (buffer, sizeof (buffer), format, args...);
    return juce::String (buffer);
}
} // namespace

//==============================================================================
void LoudnessVisualizationComponent::drawRasterFX (GLuint, GLuint bufferTexture)
{
    // Runs the frame in a fixed order: font metrics, then the parameters read once into p, then
    // cleared per-frame lists, geometry, tick capacity, panel plan, one visit to the engine,
    // ranges, histogram bins, drawing, motion, and the cache pruning. Later steps read what
    // earlier ones left, so reordering breaks them. Without an engine or a look-and-feel manager
    // nothing is cleared or drawn, and the report keeps its last values.
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    if (engine == nullptr || manager == nullptr)
        return;
    const auto frameStart = Clock::now();

    // Besides returning the font, this stores the row, label and band sizes in atomics; the tick
    // capacity below and planPanels read them in this frame.
    font = updateFontMetrics();

    FrameParams p;
    p.loudnessType = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    p.rasterType = engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    p.channelCount = engine->getPreparedInputChannels();
    // An engine without channels yet (a state loaded, no audio started) still gets one empty row
    // per panel: the panels look as they will, a combined one's divider included.
    p.drawnChannels = Layout::drawnChannels (p.loudnessType, std::max (p.channelCount, 1));
    p.orientation = engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION);
    p.meterType = engine->getInt (PLUGIN_PARAM_INT_METER_TYPE_V2);
    p.delta = Layout::isDeltaRaster (p.rasterType);
    p.vertical = p.orientation == 1;
    p.milkMode = engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
    // A file state of 1 counts as reading a file; in that state, as in milk mode, the threshold
    // markers stay hidden whatever the show-thresholds parameter says.
    p.fileReading = getAudioFile() != nullptr && getAudioFile()->getFileState() == 1;
    p.thresholdsShown = ! p.milkMode && ! p.fileReading && engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS);
    p.showHistoryPeak = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK);
    p.rangeAuto = engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO);
    p.rangePerPanel = engine->getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
    p.showAxis = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS);
    p.capture = isCaptureRun();
    p.modes = Layout::effectiveModes (engine->getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE),
                                      engine->getInt (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE),
                                      engine->getInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE), p.rasterType);
    p.bucketSize = engine->getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE);
    p.nowMs = getCurrentTimeMs (*engine);

    // The last frame's status lines, captions, marker closures, threshold list, highlight and
    // crosshair are dropped here, before anything of this frame is queued.
    statusList.clearQuick();
    captionList.clearQuick();
    markerList.clear();
    thresholds.clearFrameList();
    highlight = {};
    crossX = crossY = inf;
    hoverAnchor = {};

    // The info text and the channel names are written on other threads, so both are copied under
    // textLock and used from the copies. The channel names then serve every caption of this frame.
    std::string info;
    {
        const std::lock_guard lock (textLock);
        info = infoText;
        frameChannelNames = channelNames;
    }
    // The info text, when there is one, becomes the first status line, above the parameter and
    // buffer lines.
    if (! info.empty())
        statusList.add (juce::String (info) + "\n");
    addStatusLines (p, *engine);
    textColour = manager->getColour (3);

    // One geometry snapshot serves the whole frame: the render size and the component-to-render
    // mapping the message thread published last.
    frameGeometry = getGeometry();
    viewport = { 0.0f, 0.0f, (float) frameGeometry.renderWidth, (float) frameGeometry.renderHeight };
    frameView = frameGeometry.mapping.toRender (getViewRect());
    // The counter stamps every panelCache entry this frame uses; the pruning at the end drops the
    // entries it did not stamp.
    ++frameCounter;

    latchMeterLevels();
    glBindTexture (GL_TEXTURE_BUFFER, bufferTexture);

    // The tick capacity of the ranges' hysteresis comes from the previous frame's axis areas.
    int capacity = 0;
    {
        // The spacing along x is 1.5 times the width of a widest label plus 6 pixels. With a label
        // 60 pixels wide it is 1.5 × 66 = 99 pixels.
        const float labelSpacing = 1.5f * (font.getStringWidthFloat (" -140.00 ") + 6.0f);
        for (const auto& area : axisAreas)
        {
            // Each area fits floor(length / spacing) ticks, at least 1, and the capacity is the
            // smallest of these. A 400-pixel column strip with 20-pixel rows fits 20, a 150-pixel
            // row strip fits floor(150 / 99) = 1, so the capacity is 1. With no areas yet, as on
            // the first frame, it stays 0.
            const float length = area.labelsAlongX ? area.strip.getWidth() : area.strip.getHeight();
            const float spacing = area.labelsAlongX ? labelSpacing : rowHeight.load();
            const int ticks = spacing > 0.0f ? std::max ((int) std::floor (length / spacing), 1) : 1;
            capacity = capacity == 0 ? ticks : std::min (capacity, ticks);
        }
    }
    // The capacity had to be read from the previous frame's areas before this; planPanels fills
    // the list anew for this frame.
    axisAreas.clear();
    frameTickCapacity = capacity;
    // The frame-wide values are kept in members so code that runs after this method in the same
    // frame sees what this frame drew with.
    frameRasterType = p.rasterType;
    frameLoudnessType = p.loudnessType;
    frameRangePerPanel = p.rangePerPanel;
    planPanels (p, frameView, frameGeometry);

    LoudnessDisplayRanges::Inputs inputs;
    inputs.nowMs = p.nowMs;
    inputs.rangeAuto = p.rangeAuto;
    inputs.rangePerPanel = p.rangePerPanel;
    inputs.rasterType = p.rasterType;
    inputs.loudnessType = p.loudnessType;
    inputs.meterType = p.meterType;
    inputs.thresholdsShown = p.thresholdsShown;
    inputs.markerDrag = thresholds.isDragging();
    inputs.modes = p.modes;
    inputs.loudnessMin = engine->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN);
    inputs.loudnessMax = engine->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX);
    inputs.deltaMin = engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MIN);
    inputs.deltaMax = engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MAX);
    inputs.sourceMin = engine->getSourceMin (p.loudnessType);
    inputs.sourceMax = engine->getSourceMax (p.loudnessType);
    inputs.targetMin = engine->getTargetMin (p.loudnessType);
    inputs.targetMax = engine->getTargetMax (p.loudnessType);
    inputs.tickCapacity = capacity;

    // copyFromEngine fills the percentile ranges of inputs while it holds the history lock, so it
    // has to run before ranges.compute.
    copyFromEngine (p, *engine, inputs);
    // The ranges before this frame's compute are kept so noteFrameMotion can tell whether they are
    // still easing.
    const auto rangesBefore = ranges;
    ranges.compute (inputs);
    // Binning maps buckets into the panels' new ranges, so it follows compute; drawPanels then
    // needs the bins and the common peak.
    binHistograms (p);
    drawPanels (p, frameGeometry);
    noteFrameMotion (*engine, rangesBefore);

    // Entries the frame did not stamp belong to panels, channels or settings no longer shown and
    // are dropped. A key that returns later starts its columns from an empty state.
    for (auto it = panelCache.begin(); it != panelCache.end();)
        it = it->second.lastFrame != frameCounter ? panelCache.erase (it) : std::next (it);

    // The report is read from any thread, so it is written under reportLock. The draw time covers
    // the whole frame from its start, including the time spent in the history lock.
    const std::lock_guard lock (reportLock);
    report.frames = frameCounter;
    report.drawMicroseconds = microsecondsSince (frameStart);
    report.renderWidth = frameGeometry.renderWidth;
    report.renderHeight = frameGeometry.renderHeight;
}

// Adds the parameter-context line and the buffer line after the info text. It also ends a timed
// parameter selection once its expiry time has passed.
void LoudnessVisualizationComponent::addStatusLines (const FrameParams& p, Loudness& engine)
{
    // The parameter touched last, while its selection holds.
    const double now = p.nowMs;
    // Clearing the selection here stops both the context line and the motion noteFrameMotion
    // reports for it; it only happens when a frame runs.
    if (engine.selectedParamIndex.load() != -1 && now >= (double) engine.selectionExpiryMs.load())
        engine.trackTimedSelection (selectionNone, -1);
    // Only float parameters get a context line, and only with the parameter-context option on. Any
    // index outside the groups below adds nothing.
    if (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT) && engine.selectedParamKind.load() == selectionFloat)
    {
        const int index = engine.selectedParamIndex.load();
        const float sourceMin = engine.getSourceMin (p.loudnessType), sourceMax = engine.getSourceMax (p.loudnessType);
        const float targetMin = engine.getTargetMin (p.loudnessType), targetMax = engine.getTargetMax (p.loudnessType);
        switch (index)
        {
            case PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS:
            case PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS:
            case PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS:
            case PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS:
            case PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE:
            case PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE:
                // Shows the centre and the width of the source range. With a minimum of -30 and a
                // maximum of -10 the line reads "source [avg: -20.00, rng: 20.00]".
                statusList.add (formatLine ("source [avg: %.02f, rng: %.02f]\n", (double) ((sourceMin + sourceMax) * 0.5f),
                                            (double) (sourceMax - sourceMin)));
                break;
            case PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS:
            case PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS:
            case PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS:
            case PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS:
            case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN:
            case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX:
            case PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS:
            case PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE:
                statusList.add (formatLine ("target [avg: %.02f, rng: %.02f]\n", (double) ((targetMin + targetMax) * 0.5f),
                                            (double) (targetMax - targetMin)));
                break;
            case PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS:
            case PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS:
            {
                // The loudness type decides which threshold parameter is shown, the dBFS one or
                // the LUFS one, whichever of the two was touched.
                const bool dbfs = engine.isDbfsLoudnessType (p.loudnessType);
                statusList.add (formatLine ("threshold [%.02f]\n",
                                            (double) engine.getFloat (dbfs ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS)));
                break;
            }
            default:
                break;
        }
    }

    // How full the engine's buffers are, while that is worth telling: the output delay line and,
    // with a look-ahead, the input line of the same length.
    if (! p.capture)
    {
        const int delay = engine.getDelaySamples();
        const int block = engine.getPreparedBlockSize();
        // With a look-ahead (a delay longer than a block) the input line is as long as the output
        // line, so the capacity doubles. With a delay of 96000 and blocks of 512 it is 192000
        // samples.
        const int capacity = delay + (delay > block ? delay : 0);
        const int fill = engine.getBlockSizeSamples() + engine.getInputAvailable();
        const int remaining = std::max (capacity - fill, 0);
        // The line shows only while both the fill and the free space are at least 0.4 s of audio,
        // which is 19200 samples at 48 kHz. With 48000 of 192000 filled it reads "buffer 25.00%
        // ..."; the %% prints one percent sign.
        const int minimum = (int) std::floor (0.4 * engine.getSampleRate());
        if (capacity != 0 && fill >= minimum && remaining >= minimum)
            statusList.add (formatLine ("buffer %.2f%% ...\n", 100.0 * fill / capacity));
    }
}

//==============================================================================
void LoudnessVisualizationComponent::planPanels (const FrameParams& p, juce::Rectangle<float> view, const Geometry& g)
{
    // The metrics come from the atomics updateFontMetrics set at the start of this frame.
    Layout::Metrics metrics;
    metrics.rowHeight = rowHeight.load();
    metrics.labelWidth = labelWidth.load();
    metrics.bandHeight = bandHeight.load();
    auto* engine = getLoudness();
    const auto axis = Layout::axisSettings (p.orientation, engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS),
                                            engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS),
                                            engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES),
                                            engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES), p.rangePerPanel, p.milkMode);

    // The whole view's axis areas come first, under MEASUREMENT_TYPE_NORMAL; each panel adds its
    // own areas after them.
    Layout::layoutAxisAreas (view, MEASUREMENT_TYPE_NORMAL, axis, metrics, g.mapping, axisAreas);

    // histogramJobs is not cleared: only its count is reset, so the jobs and their vectors are
    // reused from frame to frame.
    plannedPanels.clear();
    historyJobs.clear();
    histogramJobCount = 0;
    // Raster types 3 to 6 have history rows. Types 5 and above are combined: their histogram takes
    // the first half of a panel and their history the second.
    const bool histograms = Layout::isHistogramRaster (p.rasterType);
    const auto shownPanels = Layout::panels (view, p.modes, p.rasterType);
    const bool histories = p.rasterType >= 3 && p.rasterType <= 6;
    std::array<juce::Rectangle<float>, MEASUREMENT_TYPE_COUNT> placed {};

    for (const auto& panel : shownPanels)
    {
        auto area = panel.area;
        Layout::layoutAxisAreas (area, panel.set, axis, metrics, g.mapping, axisAreas);
        placed[(size_t) panel.set] = g.mapping.toComponent (area);
        const int index = (int) plannedPanels.size();
        // Jobs are appended in panel order, each holding its plan index. drawPanels relies on that
        // grouping when it walks the plans with one cursor per job list.
        plannedPanels.push_back ({ panel.set, panel.mode, area });

        // Histograms: the whole panel, or the first half of a combined raster's.
        if (histograms)
        {
            const auto histogramArea = p.rasterType >= 5 ? Layout::splitCombined (area, p.vertical).first : area;
            const auto partner = Layout::partnerOf (panel.set, panel.mode);
            for (int j = 0; j < p.drawnChannels; ++j)
            {
                const auto channelArea = Layout::channelRect (histogramArea, j, p.drawnChannels, p.vertical);
                const auto addJob = [&] (MeasurementType set) {
                    if (p.delta && set == MEASUREMENT_TYPE_SOURCE)
                        return;
                    // A new job is created only when the reused ones run out. The flags are reset
                    // on each reuse; the vectors keep their old contents until copyFromEngine and
                    // binHistograms overwrite them.
                    if (histogramJobCount == histogramJobs.size())
                        histogramJobs.emplace_back();
                    auto& job = histogramJobs[histogramJobCount++];
                    job.panel = index;
                    job.channel = j;
                    job.channelType = Layout::histogramChannelType (j, p.drawnChannels);
                    job.set = set;
                    job.channelRect = channelArea;
                    job.panelRect = area;
                    job.hasLive = job.hasSaved = job.savedFilled = false;
                };
                // In modes 3 and 4 the partner set's job comes before the panel's own one, so it
                // is also drawn first.
                if (panel.mode == 3 || panel.mode == 4)
                    addJob (partner);
                addJob (panel.set);
            }
        }
        if (! histories)
            continue;

        // Combined rasters keep their history in the second half of the panel.
        const auto historyArea = p.rasterType >= 5 ? Layout::splitCombined (area, p.vertical).second : area;
        const auto partner = Layout::partnerOf (panel.set, panel.mode);
        for (int j = 0; j < p.drawnChannels; ++j)
        {
            const auto channelArea = Layout::channelRect (historyArea, j, p.drawnChannels, p.vertical);
            const auto addJob = [&] (MeasurementType set) {
                // The delta rasters have no Source rows.
                if (p.delta && set == MEASUREMENT_TYPE_SOURCE)
                    return;
                HistoryJob job;
                job.panel = index;
                job.channel = j;
                job.set = set;
                job.channelRect = channelArea;
                // A history job's panel rectangle is the history half of a combined panel, while a
                // histogram job's is the whole panel.
                job.panelRect = historyArea;
                historyJobs.push_back (job);
            };
            if (panel.mode == 3 || panel.mode == 4)
                addJob (partner);
            addJob (panel.set);
        }
    }

    // Sets not shown in this frame get empty rectangles, which is what getPanelRect reports for
    // them.
    const std::lock_guard lock (panelRectLock);
    panelRects = placed;
}

void LoudnessVisualizationComponent::copyFromEngine (const FrameParams& p, Loudness& engine, LoudnessDisplayRanges::Inputs& inputs)
{
    // The loudness type is clamped to the engine's window types before it indexes the history
    // windows and histograms.
    const auto type = (LoudnessWindowType) juce::jlimit (0, (int) LOUDNESS_TYPE_COUNT - 1, p.loudnessType);
    const int maxColumns = std::max (frameGeometry.renderWidth, 1);

    // The engine's queued rows are applied in portions: after a long time without frames (the
    // editor hidden) the backlog is large, and the audio thread gets the lock in between.
    auto& history = engine.history;
    // The lock is taken and released in portions. When a drain takes less than a full portion, the
    // loop breaks with the lock still held, and that final hold covers all the reading below.
    std::unique_lock historyLock (engine.historyMutex, std::defer_lock);
    auto start = Clock::now();
    double longestHold = 0.0;
    for (;;)
    {
        historyLock.lock();
        // start marks the beginning of the current hold, so held below measures only the final
        // hold and longestHold the earlier portions.
        start = Clock::now();
        // With 2500 queued entries the holds drain 1024, then 1024, then 452, and the loop stops
        // on the third. When exactly 1024 are left, one more hold drains none and stops.
        if (history.drain (drainPortion) < drainPortion)
            break;
        historyLock.unlock();
        longestHold = std::max (longestHold, microsecondsSince (start));
    }

    // Values still queued come due with the clock alone.
    historyQueued = ! history.getValueQueue().isEmpty() || ! history.getDeltaQueue().isEmpty();
    const int blocks = history.getHistoryBlocks();
    const double nowSamples = history.now();
    const double spacing = history.getValueQueue().getSpacing();
    const double lastValue = history.getValueQueue().getLastTime();
    const double lastDelta = history.getDeltaQueue().getLastTime();

    for (auto& job : historyJobs)
    {
        // The key includes the panel's set, so one channel and set shown in two panels folds its
        // columns separately in each.
        const StateKey key { job.channel, (int) job.set, p.delta ? 1 : 0, (int) type, (int) plannedPanels[(size_t) job.panel].set };
        // operator[] creates a default entry on first use. std::map keeps node addresses when
        // other keys are inserted, so job.state stays valid until the pruning after drawPanels.
        auto& state = panelCache[key];
        state.lastFrame = frameCounter;
        job.state = &state;

        // The history runs along the main axis: the height for vertical rows, the width otherwise.
        const float length = p.vertical ? job.channelRect.getHeight() : job.channelRect.getWidth();
        job.geometry = LoudnessHistoryColumns::makeGeometry (length, p.bucketSize, blocks, maxColumns);
        auto* window = history.getChannelWindow (job.channel, type, job.set, p.delta);
        job.rowPresent = window != nullptr && job.geometry.columns > 0;
        if (! job.rowPresent)
            continue;

        job.pos = window->pushedCount;
        job.runningMax = window->maximum;
        job.runningMin = window->minimum;
        const double last = p.delta ? lastDelta : lastValue;
        // Without a block spacing nothing scrolls (an infinite time opens no column).
        job.blocksSinceNewest = spacing > 0.0 ? (nowSamples - last) / spacing : inf;

        // The newest blocks the fold needs, oldest first; positions the ring no longer (or never)
        // held read as no value.
        const int needed = state.blocksNeeded (job.pos, job.geometry, (int) type);
        const auto& ring = window->values;
        const int size = (int) ring.size();
        state.incoming.resize ((size_t) needed);
        // Copies the last needed entries of the ring, oldest first. With a ring of 3 and 5 needed,
        // the first two read -inf and the last three are ring[0] to ring[2].
        for (int i = 0; i < needed; ++i)
        {
            const int index = size - (needed - i);
            state.incoming[(size_t) i] = index >= 0 ? ring[(size_t) index] : -inf;
        }
    }

    // The high percentile fraction depends on the loudness type, the low one is the same for every
    // type. Only the sets the ranges ask for are read.
    const float high = LoudnessDisplayRanges::highFraction (p.loudnessType);
    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
    {
        const auto set = (MeasurementType) s;
        if (LoudnessDisplayRanges::needsLevelPercentiles (inputs, set))
            for (int c = 0; c < p.drawnChannels; ++c)
                history.getLevelHistograms().getPercentileRange (c, type, set, inputs.levelPercentiles[(size_t) s].low,
                                                                 inputs.levelPercentiles[(size_t) s].high,
                                                                 LoudnessDisplayRanges::lowFraction(), high);
        if (LoudnessDisplayRanges::needsDeltaPercentiles (inputs, set))
            for (int c = 0; c < p.drawnChannels; ++c)
                history.getDeltaHistograms().getPercentileRange (c, type, set, inputs.deltaPercentiles[(size_t) s].low,
                                                                 inputs.deltaPercentiles[(size_t) s].high,
                                                                 LoudnessDisplayRanges::lowFraction(), high);
    }

    // The histogram rasters show the live histograms as the snapshots' current buckets; a
    // pending snapshot takes its copy from them here.
    if (Layout::isHistogramRaster (p.rasterType))
    {
        // The snapshot lock is taken while the history lock is still held, so the live bucket
        // pointers set here and the copies made below see the same histograms.
        const std::lock_guard snapshotLock (engine.snapshotMutex);
        const auto& histograms = p.delta ? history.getDeltaHistograms() : history.getLevelHistograms();
        // Pointers of an earlier frame may point into storage the histograms have reallocated
        // or released since; only the ones set below, under this history lock, are read.
        engine.snapshots.clearLive();
        // Only channels both drawn and known to the snapshots get live buckets, and only
        // histograms with storage; others stay cleared and copy reports false for them.
        for (int c = 0; c < std::min (p.drawnChannels, engine.snapshots.getChannelCount()); ++c)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            {
                const auto& histogram = histograms.getHistogram (c, type, (MeasurementType) s);
                if (histogram.hasStorage())
                    engine.snapshots.setChannelBuckets ((MeasurementType) s, c, histogram.getBinCount(), histogram.getCounts().data(),
                                                        false);
            }

        // The buckets the histogram layers draw, copied: the live ones change with every block.
        histogramGeometry = { histograms.getResolution() > 0.0f ? 1.0f / histograms.getResolution() : 0.0f, histograms.getMinimum(),
                              histograms.getBinCount() };
        for (size_t i = 0; i < histogramJobCount; ++i)
        {
            auto& job = histogramJobs[i];
            const auto& row = engine.snapshots.getMeasurementData (job.set);
            const auto copy = [&job] (const LoudnessSnapshots::MeasurementData::Snapshot& snapshot, std::vector<std::int32_t>& into) {
                // Nothing is copied for a channel beyond the snapshot's buckets, for a null bucket
                // pointer, or for fewer than one bin. The job then draws empty or skips its stored
                // layer.
                if (job.channel >= (int) snapshot.channelBuckets.size() || snapshot.channelBuckets[(size_t) job.channel] == nullptr
                    || snapshot.binCount < 1)
                    return false;
                const auto* counts = snapshot.channelBuckets[(size_t) job.channel];
                into.assign (counts, counts + snapshot.binCount);
                return true;
            };
            job.hasLive = copy (row.live, job.live);
            // A stored snapshot is copied only when that set's snapshot is both enabled and shown.
            job.hasSaved = snapshotShown (engine, job.set) && copy (row.saved, job.saved);
        }
    }

    const double held = microsecondsSince (start);
    historyLock.unlock();
    const std::lock_guard lock (reportLock);
    report.historyLockMicroseconds = held;
    // The longest hold compares the final hold, the earlier drain portions and every previous
    // frame.
    report.longestHistoryLockMicroseconds = std::max ({ report.longestHistoryLockMicroseconds, held, longestHold });
    report.historyBlockSamples = spacing;
}

//==============================================================================
bool LoudnessVisualizationComponent::snapshotShown (const Loudness& engine, MeasurementType set)
{
    // A set's snapshot counts as shown only with both its enable and its show parameters on; any
    // other set never shows one.
    switch (set)
    {
        case MEASUREMENT_TYPE_SOURCE:
            return engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC) && engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC);
        case MEASUREMENT_TYPE_TARGET:
            return engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG) && engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_TRG);
        case MEASUREMENT_TYPE_OUTPUT:
            return engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT) && engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT);
        default:
            return false;
    }
}

void LoudnessVisualizationComponent::binHistograms (const FrameParams& p)
{
    // Every histogram of the frame is scaled to one common peak, the stored snapshots included,
    // so live and stored layers compare.
    float peak = 0.0f;
    for (size_t i = 0; i < histogramJobCount; ++i)
    {
        auto& job = histogramJobs[i];
        // Each job uses the range of its panel's set, so a partner job in a combined panel is
        // binned in the panel's range.
        const auto range = ranges.getRange (true, plannedPanels[(size_t) job.panel].set);
        // The bins run along the value axis, across the history's direction: the width for
        // vertical panels, the height otherwise.
        const float length = p.vertical ? job.channelRect.getWidth() : job.channelRect.getHeight();
        const int bins = LoudnessHistogramBins::binCount (length, p.bucketSize);
        job.liveMax = job.savedMax = 0.0f;
        job.savedFilled = false;
        if (job.hasSaved)
        {
            job.savedMax = LoudnessHistogramBins::binValues (job.saved.data(), (int) job.saved.size(), histogramGeometry, range.min,
                                                             range.max, bins, job.savedBins);
            job.savedFilled = true;
        }
        if (job.hasLive)
            job.liveMax = LoudnessHistogramBins::binValues (job.live.data(), (int) job.live.size(), histogramGeometry, range.min,
                                                            range.max, bins, job.liveBins);
        else // No buckets yet (an engine not prepared since its state was loaded): drawn as empty ones.
            job.liveBins.assign ((size_t) std::max (bins, 0), 0.0f);
        peak = std::max ({ peak, job.liveMax, job.savedMax });
    }
    // The largest bin of any live or stored histogram this frame; renderHistogram scales every bar
    // to it.
    histogramPeak = peak;
}

void LoudnessVisualizationComponent::renderHistogram (const FrameParams& p, HistogramJob& job, const Geometry& g)
{
    // planPanels never queues these jobs, and renderHistogram skips them again here.
    if (p.delta && job.set == MEASUREMENT_TYPE_SOURCE)
        return;
    auto* manager = getLookAndFeelManager();
    auto* engine = getLoudness();
    const auto c = job.channelRect;
    const float length = p.vertical ? c.getWidth() : c.getHeight();
    const float across = p.vertical ? c.getHeight() : c.getWidth();
    const int bins = LoudnessHistogramBins::binCount (length, p.bucketSize);
    if (bins <= 0 || manager == nullptr || engine == nullptr)
        return;
    const float binPx = length / (float) bins;
    // The peak is enlarged by 10 percent so the highest bar keeps a margin. With a peak of 200 and
    // 110 pixels across, the scale is 220, a count takes 0.5 pixels and the peak bar 100 pixels. A
    // zero peak gives zero sizes.
    const float scale = 1.1f * histogramPeak;
    const float pxPerCount = scale > 0.0f ? across / scale : 0.0f;
    const float norm = scale > 0.0f ? 1.0f / scale : 0.0f;
    const auto colour = manager->getColour ((int) job.set);
    const auto range = ranges.getRange (true, plannedPanels[(size_t) job.panel].set);
    const auto mouse = getMousePoint();
    // Hover tests run only with the pointer inside the component's bounds, and never in milk mode
    // or during a capture run.
    const bool hovering = ! p.milkMode && ! p.capture && std::isfinite (mouse.x) && std::isfinite (mouse.y) && mouse.x >= 0.0f
                       && mouse.y >= 0.0f && mouse.x < g.width && mouse.y < g.height;

    const auto layer = [&] (const std::vector<float>& values, juce::Colour layerColour, bool outlineOnly) {
        LoudnessHistogramBins::makeTexels (values, norm, job.channelType, job.texels);
        if (hovering)
        {
            for (int i = 0; i < bins; ++i)
            {
                const float v = values[(size_t) i];
                // Bar lengths are capped at the channel's width across; bars shorter than a pixel
                // cannot be hovered.
                const float barLength = std::min ((std::isfinite (v) ? v : 0.0f) * pxPerCount, across);
                if (barLength < 1.0f)
                    continue;
                const auto bar = LoudnessHistogramBins::barRect (c, i, binPx, barLength, p.vertical, job.channelType);
                // The first hovered bin queues its caption as a closure that beginFrame runs, and
                // stops the search for this layer.
                if (setHighlight (bar, c, p.vertical ? 1 : 0, false))
                {
                    const auto channelName = job.channel < frameChannelNames.size() ? frameChannelNames[job.channel] : juce::String();
                    const auto text = LoudnessHistogramBins::caption (
                        layerName (p, job.set), channelName, p.loudnessType, range.min, range.max, i, bins,
                        LoudnessHistogramBins::unitOf (p.loudnessType, p.delta, job.set == MEASUREMENT_TYPE_OUTPUT, p.meterType));
                    markerList.push_back ([this, text] { addCaption (text); });
                    break;
                }
            }
        }

        LoudnessRasterLayerRequest request;
        request.overscan = c;
        request.inner = c;
        request.outer = job.panelRect;
        request.colour = layerColour;
        request.texelCount = (float) bins;
        request.scroll = 0.0f;
        request.texels = job.texels.data();
        // The bins run along the value axis, across the history's columns.
        request.vertical = ! p.vertical;
        // The unflipped program: bin 0 at the low end of the value axis for every channel type.
        request.notDelta = true;
        request.shaderParameterSwitch = outlineOnly;
        request.upload = true;
        drawLayer (request);
        ++histogramLayersDrawn;
    };

    if (job.savedFilled)
    {
        bool fill = false;
        switch (job.set)
        {
            case MEASUREMENT_TYPE_SOURCE: fill = engine->getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC); break;
            case MEASUREMENT_TYPE_TARGET: fill = engine->getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_TRG); break;
            case MEASUREMENT_TYPE_OUTPUT: fill = engine->getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_OUT); break;
            default: break;
        }
        // The stored layer is a lighter shade of the set's colour, with alpha 166 when filled and
        // 204 as an outline. It is drawn before the live layer, which therefore comes second.
        const auto lighter = colour.withMultipliedSaturation (0.8f).withMultipliedBrightness (1.3f);
        layer (job.savedBins, lighter.withAlpha ((juce::uint8) std::lround ((fill ? 0.65f : 0.8f) * 255.0f)), ! fill);
    }
    // The live layer also without buckets: its edges (a combined panel's divider among them)
    // belong to the panel, not to the data.
    layer (job.liveBins, colour, false);
}

//==============================================================================
void LoudnessVisualizationComponent::drawPanels (const FrameParams& p, const Geometry& g)
{
    // The histogram and history cursors advance only over jobs of the current panel, so the jobs
    // have to be grouped in plan order, as planPanels appends them.
    int layers = 0, lines = 0;
    layerMicroseconds = 0.0;
    histogramLayersDrawn = 0;
    size_t next = 0, nextHistogram = 0;
    for (size_t k = 0; k < plannedPanels.size(); ++k)
    {
        const auto& plan = plannedPanels[k];
        for (; nextHistogram < histogramJobCount && histogramJobs[nextHistogram].panel == (int) k; ++nextHistogram)
            renderHistogram (p, histogramJobs[nextHistogram], g);
        for (; next < historyJobs.size() && historyJobs[next].panel == (int) k; ++next)
        {
            const int before = editor.getRasterRowsUsed();
            renderHistory (p, historyJobs[next], g);
            // The first raster row a history job uses counts as its layer and the rest as peak
            // lines. A layer with a maximum and a minimum line uses 3 rows: 1 layer and 2 lines.
            const int used = editor.getRasterRowsUsed() - before;
            layers += std::min (used, 1);
            lines += std::max (used - 1, 0);
        }

        // The panel's threshold marker over the Target range.
        if (p.thresholdsShown && ! p.delta && p.rasterType != 0)
        {
            // Every panel's marker uses the Target range, whatever the panel's own set is.
            const auto range = ranges.getRange (true, MEASUREMENT_TYPE_TARGET);
            thresholds.queuePanelMarker (range.min, range.max, plan.area, markerList);
        }
    }

    float pixelsPerBlock = 0.0f;
    for (const auto& job : historyJobs)
        if (job.rowPresent && job.geometry.blocksPerColumn > 0.0)
        {
            // From the first row present: with 4 pixels per column and 8 blocks per column, the
            // history moves 0.5 pixels a block.
            pixelsPerBlock = (float) (job.geometry.pixelsPerColumn / job.geometry.blocksPerColumn);
            break;
        }

    const std::lock_guard lock (reportLock);
    report.historyLayers = layers;
    report.historyPixelsPerBlock = pixelsPerBlock;
    report.peakLines = lines;
    report.layerMicroseconds = layerMicroseconds;
    report.histogramLayers = histogramLayersDrawn;
    report.histogramPeak = histogramPeak;
}

// The result lands in frameMoving, which the message thread's tick reads to decide whether the
// picture would move on if drawn again.
void LoudnessVisualizationComponent::noteFrameMotion (Loudness& engine, const LoudnessDisplayRanges& before)
{
    // The selection's status line and marker fade run until it expires.
    bool moving = engine.selectedParamIndex.load() != -1 || historyQueued;
    // A row scrolls on for one block after its newest.
    for (const auto& job : historyJobs)
        moving = moving || (job.rowPresent && job.blocksSinceNewest < 1.0);
    // Ranges ease toward their targets until a frame moves them by no visible amount.
    constexpr float still = 0.001f;
    // Ranges count as moving while any end shifted by more than 0.001 this frame. That covers rows
    // 0 to 3 and every set, for both the level and the delta ranges.
    const auto moved = [] (LoudnessDisplayRanges::Range a, LoudnessDisplayRanges::Range b) {
        return std::abs (a.min - b.min) > still || std::abs (a.max - b.max) > still;
    };
    for (const bool delta : { false, true })
    {
        for (int row = 0; row < 4; ++row)
            moving = moving || moved (before.getRowRange (row, delta), ranges.getRowRange (row, delta));
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            moving = moving || moved (before.getSetRange ((MeasurementType) set, delta), ranges.getSetRange ((MeasurementType) set, delta));
    }
    frameMoving = moving;
}

juce::String LoudnessVisualizationComponent::layerName (const FrameParams& p, MeasurementType set) const
{
    switch (set)
    {
        case MEASUREMENT_TYPE_SOURCE: return p.delta ? "source - source" : "source";
        case MEASUREMENT_TYPE_TARGET: return p.delta ? "source - target" : "target";
        case MEASUREMENT_TYPE_OUTPUT:
            // The Output set is named by the meter type in lower case, and in delta rasters " -
            // target" follows it.
            return juce::String (PluginParamCatalogue::getMeterTypeStr (p.meterType, true)).toLowerCase() + (p.delta ? " - target" : "");
        default: return {};
    }
}

void LoudnessVisualizationComponent::renderHistory (const FrameParams& p, HistoryJob& job, const Geometry& g)
{
    if (! job.rowPresent || job.state == nullptr)
        return;
    auto& state = *job.state;
    const auto& geometry = job.geometry;
    // Folding takes the blocks copied under the lock; changed tells whether the columns differ
    // from the last fold. The copy is cleared afterwards but keeps its storage.
    const bool changed = state.fold (state.incoming.data(), (int) state.incoming.size(), job.pos, geometry, p.loudnessType);
    state.incoming.clear();
    if (geometry.columns <= 0)
        return;

    auto* manager = getLookAndFeelManager();
    const auto panelSet = plannedPanels[(size_t) job.panel].set;
    const auto range = ranges.getRange (true, panelSet);
    const auto c = job.channelRect;
    const float colW = geometry.columnWidth;
    // The layer reaches one column width past both ends of the main axis, so a column scrolling in
    // or out is still drawn.
    const auto extended = p.vertical ? juce::Rectangle<float> (c.getX(), c.getY() - colW, c.getWidth(), c.getHeight() + 2.0f * colW)
                                     : juce::Rectangle<float> (c.getX() - colW, c.getY(), c.getWidth() + 2.0f * colW, c.getHeight());
    const float extendedLength = geometry.extendedLength;
    const float scrollPixels = state.getOpenFraction (job.blocksSinceNewest) * geometry.pixelsPerColumn;

    // The row keeps its texels while the columns, the range and the row's place in the raster
    // buffer stay as they were at the last upload.
    const int row = editor.getRasterRowsUsed();
    const auto generation = editor.getRasterGeneration();
    // Texels are uploaded again when the columns changed, when the row got another place in the
    // raster buffer, when a new context's buffer has another generation, or when the range moved.
    const bool upload = changed || state.uploadedRow != row || state.uploadedGeneration != generation
                     || state.uploadedMin != range.min || state.uploadedMax != range.max;
    const auto mouse = getMousePoint();
    const bool hovering = ! p.milkMode && ! p.capture && std::isfinite (mouse.x) && std::isfinite (mouse.y) && mouse.x >= 0.0f
                       && mouse.y >= 0.0f && mouse.x < g.width && mouse.y < g.height;
    const auto& columns = state.getColumns();
    // Hover reads the texels, so they are also made when nothing is uploaded.
    if (upload || hovering)
        LoudnessHistoryColumns::makeTexels (columns, range.min, range.max, p.delta, state.texels);

    if (hovering)
    {
        // Buckets run against the main axis: the oldest column at its far end.
        const float base = p.delta ? 0.5f : 0.0f;
        const float mainStart = p.vertical ? extended.getY() : extended.getX();
        for (size_t i = 0; i < columns.size(); ++i)
        {
            const float v = columns[i];
            if (! std::isfinite (v))
                continue;
            // Texel i*4+1 holds where the bar ends as a fraction of the channel's width across.
            const float e = state.texels[i * 4 + 1];
            // Column i's centre lies (i + 0.5) columns back from the far end, shifted by the
            // scroll. With a 408-pixel extent, 4-pixel columns and a 2-pixel scroll, column 1 lies
            // at 408 - 6 + 2 = 404.
            const float centre = mainStart + extendedLength - ((float) i + 0.5f) * geometry.pixelsPerColumn + scrollPixels;
            const float low = std::min (base, e), size = std::abs (e - base);
            const auto bar = p.vertical ? juce::Rectangle<float> (c.getX() + low * c.getWidth(), centre - 0.5f * geometry.pixelsPerColumn,
                                                                  size * c.getWidth(), geometry.pixelsPerColumn)
                                        : juce::Rectangle<float> (centre - 0.5f * geometry.pixelsPerColumn, c.getY() + low * c.getHeight(),
                                                                  geometry.pixelsPerColumn, size * c.getHeight());
            // Vertical rows are tested along y only (mode 2), horizontal ones along x only (mode
            // 3). The first hit queues a caption.
            if (setHighlight (bar, c, p.vertical ? 2 : 3, false))
            {
                queueCaption (p, job.set, job.channel, v);
                break;
            }
        }
    }

    LoudnessRasterLayerRequest request;
    request.overscan = extended;
    request.inner = c;
    request.outer = job.panelRect;
    request.colour = manager->getColour ((int) job.set);
    request.texelCount = (float) geometry.columns;
    request.scroll = scrollPixels / std::max (extendedLength, 1.0f);
    // Without an upload no texels are passed; the editor draws the row from what it holds.
    request.texels = upload ? state.texels.data() : nullptr;
    request.vertical = p.vertical;
    request.notDelta = false;
    request.upload = upload;
    request.traceDot = ! p.delta;
    drawLayer (request);
    // The upload state is noted after every draw, so the next frame compares against this one.
    state.uploadedRow = row;
    state.uploadedGeneration = generation;
    state.uploadedMin = range.min;
    state.uploadedMax = range.max;

    if (! p.showHistoryPeak)
        return;
    // Lines at the row's highest value since the last reset, and for delta rows its lowest.
    const auto drawLine = [&] (float value) {
        // Each line is a copy of the row's request with its own texels, always uploaded, drawn
        // with the shader switch on and without the trace dot.
        LoudnessHistoryColumns::makeLineTexels (geometry.columns, value, range.min, range.max, extendedLength, lineTexels);
        auto line = request;
        line.texels = lineTexels.data();
        line.upload = true;
        line.shaderParameterSwitch = true;
        line.traceDot = false;
        drawLayer (line);
    };
    // After a reset the running values are infinite and no line is drawn. The lowest value gets a
    // line only in delta rasters.
    if (std::isfinite (job.runningMax))
        drawLine (job.runningMax);
    if (p.delta && std::isfinite (job.runningMin))
        drawLine (job.runningMin);
}

void LoudnessVisualizationComponent::drawLayer (const LoudnessRasterLayerRequest& request)
{
    const auto start = Clock::now();
    // The time accumulates over the frame; drawPanels resets it to zero before the first layer.
    editor.drawRasterLayer (request);
    layerMicroseconds += microsecondsSince (start);
}

void LoudnessVisualizationComponent::queueCaption (const FrameParams& p, MeasurementType set, int channel, float value)
{
    const auto type = (LoudnessWindowType) p.loudnessType;
    juce::String unit;
    // Delta rows show dB for loudness types 2 to 4 and 7 to 9 and LU for the rest. A caption
    // reads, for example, "source - target: 1.50 LU".
    if (p.delta)
        unit = (p.loudnessType >= 2 && p.loudnessType <= 4) || (p.loudnessType >= 7 && p.loudnessType <= 9) ? " dB" : " LU";
    else if (set == MEASUREMENT_TYPE_OUTPUT)
        unit = PluginParamCatalogue::getMeterTypeUnitsStr (p.meterType, type);
    else
        unit = PluginParamCatalogue::getLoudnessUnitSuffix (type);

    auto text = layerName (p, set) + ": " + juce::String (value, 2) + unit;
    if (isPerChannelType (p.loudnessType) && channel >= 0 && channel < frameChannelNames.size()
        && frameChannelNames[channel].isNotEmpty())
        text = frameChannelNames[channel] + " " + text;
    // The caption is added only when beginFrame runs the queued closures.
    markerList.push_back ([this, text] { addCaption (text); });
}

bool LoudnessVisualizationComponent::setHighlight (juce::Rectangle<float> bar, juce::Rectangle<float> area, int mode, bool forced)
{
    const auto mouse = getMousePoint();
    // No highlight is set without a pointer or during a capture run. An active threshold marker
    // also wins unless forced.
    if (! std::isfinite (mouse.x) || ! std::isfinite (mouse.y) || isCaptureRun())
        return false;
    if (thresholds.isActive() && ! forced)
        return false;

    const auto& m = frameGeometry.mapping;
    // The mouse goes to render pixels with y down, while the rectangles are given with y up.
    const float mx = m.ox + mouse.x * m.sx, my = m.oy + mouse.y * m.sy; // render pixels, y down
    const float height = viewport.getHeight();
    // The area's top in y-down pixels: with a height of 600, an area at y 100 and 200 high spans
    // 300 to 500.
    const float areaTop = height - (area.getY() + area.getHeight());
    if (mx < area.getX() || mx >= area.getRight() || my < areaTop || my >= areaTop + area.getHeight())
        return false;
    const float barTop = height - (bar.getY() + bar.getHeight());
    const juce::Rectangle<float> areaOnScreen { area.getX(), areaTop, area.getWidth(), area.getHeight() };

    bool hit = false;
    switch (mode)
    {
        // Mode 0 tests the whole bar and highlights a band across the area at the bar's height.
        // Mode 1 highlights a band the bar's width along the area's full height.
        case 0:
        case 1:
            hit = mx >= bar.getX() && mx < bar.getRight() && my >= barTop && my < barTop + bar.getHeight();
            if (hit)
                highlight = mode == 0 ? juce::Rectangle<float> (area.getX(), barTop, area.getWidth(), bar.getHeight())
                                      : juce::Rectangle<float> (bar.getX(), areaTop, bar.getWidth(), area.getHeight());
            break;
        case 2:
            // The end is inclusive in modes 2 and 3. The whole area is highlighted, and the
            // crosshair goes to the bar's end: its right edge in mode 2, its top in mode 3.
            hit = my >= barTop && my <= barTop + bar.getHeight();
            if (hit)
            {
                highlight = areaOnScreen;
                crossX = bar.getX() + bar.getWidth();
            }
            break;
        case 3:
            hit = mx >= bar.getX() && mx <= bar.getRight();
            if (hit)
            {
                highlight = areaOnScreen;
                crossY = barTop;
            }
            break;
        default:
            break;
    }
    // A later hit in the same frame replaces the highlight and the crosshair of an earlier one.
    if (hit)
        if (auto* manager = getLookAndFeelManager())
            highlightColour = manager->getColour (3);
    return hit;
}

void LoudnessVisualizationComponent::addCaption (const juce::String& caption)
{
    // Trailing whitespace is removed before the duplicate test, so captions differing only by
    // trailing spaces appear once.
    const auto text = caption.trimEnd();
    if (text.isNotEmpty() && ! captionList.contains (text))
        captionList.add (text);
}

//==============================================================================
void LoudnessVisualizationComponent::beginFrame()
{
    // The viewport is rebuilt from the geometry of the last drawRasterFX before the queued
    // closures run.
    viewport = { 0.0f, 0.0f, (float) frameGeometry.renderWidth, (float) frameGeometry.renderHeight };
    // Runs the captions and markers that drawRasterFX queued, then publishes the texts they
    // produced.
    for (auto& closure : markerList)
        closure();
    markerList.clear();
    thresholds.exchangeLists();
    publishTexts();
}

void LoudnessVisualizationComponent::publishTexts()
{
    hoverList.clearQuick();
    juce::String text;
    float x = inf, y = inf;
    juce::Rectangle<float> area;
    {
        const std::lock_guard lock (textLock);
        text = hoverText;
        x = hoverX;
        y = hoverY;
        area = hoverArea;
    }

    const bool pointed = std::isfinite (x) && std::isfinite (y);
    // A marker's own caption, when it has a point, wins over the frame's captions and drops them.
    // Otherwise all captions make one entry, one per line.
    if (text.isNotEmpty() && pointed)
    {
        hoverList.add (text);
        captionList.clearQuick();
    }
    else if (! captionList.isEmpty())
    {
        hoverList.add (captionList.joinIntoString ("\n"));
        captionList.clearQuick();
    }
    // With a marker point the captions avoid the marker's area, otherwise the anchor the frame
    // set.
    const auto anchor = pointed ? area : hoverAnchor;

    const std::lock_guard lock (textLock);
    publishedStatus = statusList;
    publishedHover = hoverList;
    publishedX = x;
    publishedY = y;
    publishedAnchor = anchor;
}

void LoudnessVisualizationComponent::releaseResources()
{
    // The grid image is a texture of the closing context. The raster rows the frame filled go
    // with the context's buffer; a new buffer has a new generation, so every row is uploaded again.
    gridImage = {};
    // Marking the grid invalid makes the next frame draw the grid image anew in the new context.
    gridValid = false;
}
