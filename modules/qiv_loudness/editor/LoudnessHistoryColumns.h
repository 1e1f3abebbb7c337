// One panel's loudness history as columns about bucketSize pixels wide: the engine's per-block
// values of one row (channel, loudness type, measurement set) folded by mean, or by maximum for
// the peak types, into completed columns and one open column that the newest blocks fill. It is
// kept from frame to frame and folds only the blocks that arrived since the last frame; a reset
// or a moved-back history, a gap of a whole history, or another geometry or type rebuilds it.
//
// Columns sit on a fixed grid of block positions, so the picture moves by whole columns when the
// open column completes and scrolls smoothly in between. Pure data, no drawing: the frame hands
// in the blocks (copied under the engine's history lock) and draws the texels it gets back.
#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <vector>

class LoudnessHistoryColumns
{
public:
    static constexpr float minusInf = -std::numeric_limits<float>::infinity();

    /** How a time axis of a length in pixels is divided into columns. */
    struct Geometry
    {
        int columns = 0;              ///< texels drawn: the visible columns plus one on each end
        int blocks = 0;               ///< N, the history length in blocks
        double blocksPerColumn = 1.0; ///< N / columns (at least 1)
        float pixelsPerColumn = 0.0f;
        float columnWidth = 0.0f;     ///< of the visible columns; the axis is extended by it on both ends
        float extendedLength = 0.0f;  ///< length + 2 column widths

        bool operator== (const Geometry&) const = default;
    };

    /** cols = min (ceil (length / bucketSize), N); the axis is extended by one column width on
        both ends, and the extension gets min (cols + 2, N, maxColumns) columns (maxColumns: what
        a row of the raster buffer holds). Nothing for N < 1 or no length. */
    static Geometry makeGeometry (float length, float bucketSize, int blocks, int maxColumns) noexcept;

    /** True for the loudness types folded by maximum: true peak and sample peak (3, 4, 8, 9). */
    static bool foldsByMaximum (int loudnessType) noexcept;

    /** Whether the blocks up to position pos (the count of blocks written so far) can be folded
        onto the columns kept, or the columns must be built anew from the whole row. */
    bool needsRebuild (std::int64_t pos, const Geometry& geometry, int loudnessType) const noexcept;

    /** How many of the row's newest blocks the next fold needs: the whole history for a
        rebuild, else those written since the last fold. */
    int blocksNeeded (std::int64_t pos, const Geometry& geometry, int loudnessType) const noexcept;

    /** Folds the blocks at positions pos - count .. pos - 1, oldest first (values that are not
        finite are skipped). With a rebuild, count is N and everything kept before is dropped.
        True when any column changed. */
    bool fold (const float* values, int count, std::int64_t pos, const Geometry& geometry, int loudnessType);

    /** Column values, oldest first; the last one is the open column (-inf while it is empty and
        where a column holds no finite value). */
    const std::vector<float>& getColumns() const noexcept { return columns; }

    /** How far the open column is filled, 0 to just below 1: blocks folded into it plus the
        fraction of a block since the newest (at most one), over the blocks of a column. */
    float getOpenFraction (double blocksSinceNewest) const noexcept;

    std::int64_t getPosition() const noexcept { return position; }
    bool isEmpty() const noexcept { return position < 0; }
    void clear() noexcept;

    /** Texels (index, top, bottom, flag = 1) of the columns in a value range: the top at the
        value's place, the bottom at 0 (0.5 for delta rows); a column without a value sits far
        below the panel (-100), or flat at 0.5 for delta rows. */
    static void makeTexels (const std::vector<float>& columns, float rangeMin, float rangeMax, bool delta, std::vector<float>& texels);

    /** Texels of a line across every column at a value: (index, e + t, e - t, 1) with e the value's
        place in the range and t half a pixel of the extended length. */
    static void makeLineTexels (int count, float value, float rangeMin, float rangeMax, float extendedLength,
                                std::vector<float>& texels);

    // What the frame keeps with the state between frames: the raster row and buffer generation
    // of its last layer, the range its texels were made for, and the frame that last drew it.
    int uploadedRow = -1;
    std::uint64_t uploadedGeneration = 0;
    float uploadedMin = 0.0f, uploadedMax = 0.0f;
    std::uint64_t lastFrame = 0;
    std::vector<float> texels;
    std::vector<float> incoming; ///< the blocks copied under the history lock for the next fold

private:
    void closeOpenColumn();
    void addToOpen (float value);
    std::int64_t columnOf (std::int64_t blockPosition) const noexcept;

    std::int64_t position = -1;   ///< blocks folded so far (the pos of the last fold); -1: never built
    Geometry built;
    int type = -1;
    bool byMaximum = false;

    boost::circular_buffer<float> completed;
    std::int64_t openColumn = 0;
    float openMaximum = minusInf;
    double openSum = 0.0;
    int openCount = 0;
    std::vector<float> columns;
};
