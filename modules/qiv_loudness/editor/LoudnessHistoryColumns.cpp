/*
 * Keeps one row of block values folded onto a fixed grid of columns from frame to frame.
 * makeGeometry sizes the grid for a panel, and each frame blocksNeeded says how many of the newest
 * blocks to copy. fold either rebuilds every column from a full history, or appends to the open
 * column and closes it as grid boundaries pass. position, built and type record what the kept
 * columns came from. A changed geometry or type, a move back, or a gap of N or more blocks forces
 * a rebuild, after which getColumns and makeTexels give the texels.
 */
#include <qiv_loudness/editor/LoudnessHistoryColumns.h>

#include <algorithm>
#include <cmath>

LoudnessHistoryColumns::Geometry LoudnessHistoryColumns::makeGeometry (float length, float bucketSize, int blocks,
                                                                       int maxColumns) noexcept
{
    // Invalid input returns a Geometry with 0 columns, which fold answers by clearing.
    if (blocks < 1 || ! (length > 0.0f) || ! std::isfinite (length) || maxColumns < 1)
        return {};
    // Buckets below 1 pixel are raised to 1.
    const float bucket = bucketSize >= 1.0f ? bucketSize : 1.0f;
    // Length 300, bucket 4 and N 1000 give 75 visible columns 4 pixels wide. The extended length
    // is then 308, with 77 columns of 4 pixels, and blocksPerColumn is about 12.99.
    const int visible = std::max (1, std::min ((int) std::ceil (length / bucket), blocks));
    Geometry g;
    g.blocks = blocks;
    g.columnWidth = length / (float) visible;
    g.extendedLength = length + 2.0f * g.columnWidth;
    // The extended length holds visible + 2 columns (dividing it by the column width in floats may
    // round up to one more); a row of the raster buffer holds at most maxColumns texels.
    g.columns = std::min ({ visible + 2, blocks, maxColumns });
    if (g.columns <= 0)
        return {};
    g.pixelsPerColumn = g.extendedLength / (float) g.columns;
    // blocksPerColumn is at least 1 because columns never exceeds blocks.
    g.blocksPerColumn = (double) blocks / (double) g.columns;
    return g;
}

bool LoudnessHistoryColumns::foldsByMaximum (int loudnessType) noexcept
{
    return loudnessType == 3 || loudnessType == 4 || loudnessType == 8 || loudnessType == 9;
}

bool LoudnessHistoryColumns::needsRebuild (std::int64_t pos, const Geometry& geometry, int loudnessType) const noexcept
{
    // A rebuild is needed in several cases: nothing was ever built, pos moved back, or N or more
    // blocks arrived, so no kept column overlaps. Any geometry field or the type changing also
    // forces one.
    return position < 0 || pos < position || pos - position >= geometry.blocks || ! (geometry == built) || loudnessType != type;
}

int LoudnessHistoryColumns::blocksNeeded (std::int64_t pos, const Geometry& geometry, int loudnessType) const noexcept
{
    if (geometry.columns <= 0)
        return 0;
    if (needsRebuild (pos, geometry, loudnessType))
        return geometry.blocks;
    // Without a rebuild this is below N, because needsRebuild already caught gaps of N or more.
    return (int) (pos - position);
}

std::int64_t LoudnessHistoryColumns::columnOf (std::int64_t blockPosition) const noexcept
{
    // Columns lie on absolute block positions. With blocksPerColumn 12.99, blocks 0 to 12 fall in
    // column 0 and 13 to 25 in column 1.
    return (std::int64_t) std::floor ((double) blockPosition / built.blocksPerColumn);
}

void LoudnessHistoryColumns::clear() noexcept
{
    // A position of -1 makes the next needsRebuild true.
    position = -1;
    built = {};
    type = -1;
    completed.clear();
    columns.clear();
}

void LoudnessHistoryColumns::addToOpen (float value)
{
    // Non-finite values are dropped, so an open column can stay empty and read -inf.
    if (! std::isfinite (value))
        return;
    openMaximum = std::max (openMaximum, value);
    openSum += (double) value;
    ++openCount;
}

void LoudnessHistoryColumns::closeOpenColumn()
{
    // An empty open column closes as -inf either way, since openMaximum starts at -inf.
    const float value = byMaximum ? openMaximum : (openCount > 0 ? (float) (openSum / openCount) : minusInf);
    // Capacity is 0 only when the grid has a single column. Once the buffer is full, push_back
    // drops the oldest value, so only the newest kept columns remain.
    if (completed.capacity() > 0)
        completed.push_back (value);
    ++openColumn;
    openMaximum = minusInf;
    openSum = 0.0;
    openCount = 0;
}

bool LoudnessHistoryColumns::fold (const float* values, int count, std::int64_t pos, const Geometry& geometry, int loudnessType)
{
    if (geometry.columns <= 0)
    {
        clear();
        return false;
    }

    bool changed = false;
    if (needsRebuild (pos, geometry, loudnessType))
    {
        built = geometry;
        type = loudnessType;
        byMaximum = foldsByMaximum (loudnessType);
        // One grid column is the open one, so the rest are kept as completed.
        const int kept = geometry.columns - 1;
        completed.set_capacity ((size_t) kept);
        completed.clear();

        // The open column is the one that holds pos, the next block to arrive.
        openColumn = columnOf (pos);
        openMaximum = minusInf;
        openSum = 0.0;
        openCount = 0;

        // Completed columns openColumn - kept .. openColumn - 1, folded in place.
        std::vector<float> maxima ((size_t) kept, minusInf);
        std::vector<double> sums ((size_t) kept, 0.0);
        std::vector<int> counts ((size_t) kept, 0);
        const std::int64_t first = openColumn - kept;
        for (int i = 0; i < count; ++i)
        {
            // Block p holds values[i]. Negative p comes from a history longer than the blocks
            // written so far, and is skipped.
            const std::int64_t p = pos - count + i;
            const float v = values[i];
            if (p < 0 || ! std::isfinite (v))
                continue;
            const std::int64_t c = columnOf (p);
            // Blocks in the open column go to it. Blocks before first are older than every kept
            // column and are dropped.
            if (c >= openColumn)
            {
                addToOpen (v);
            }
            else if (c >= first)
            {
                const auto k = (size_t) (c - first);
                maxima[k] = std::max (maxima[k], v);
                sums[k] += (double) v;
                ++counts[k];
            }
        }
        // Completed columns are pushed oldest first, and a column with no value pushes -inf.
        for (int k = 0; k < kept; ++k)
            completed.push_back (byMaximum ? maxima[(size_t) k]
                                           : (counts[(size_t) k] > 0 ? (float) (sums[(size_t) k] / counts[(size_t) k]) : minusInf));
        position = pos;
        changed = true;
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const std::int64_t p = pos - count + i;
            // Blocks at or before the last fold are skipped, so overlapping input is folded once.
            if (p < position)
                continue;
            // Every boundary passed closes a column, even an empty one as -inf, so gaps keep their
            // place on the grid.
            while (columnOf (p) > openColumn)
                closeOpenColumn();
            addToOpen (values[i]);
            changed = true;
        }
        // The block at pos starts the next column once its own column is full.
        while (columnOf (pos) > openColumn)
        {
            closeOpenColumn();
            changed = true;
        }
        position = pos;
    }

    // The column list is remade on any change or a size mismatch, with the open column's current
    // value last.
    if (changed || (int) columns.size() != geometry.columns)
    {
        columns.assign (completed.begin(), completed.end());
        columns.push_back (byMaximum ? openMaximum : (openCount > 0 ? (float) (openSum / openCount) : minusInf));
    }
    return changed;
}

float LoudnessHistoryColumns::getOpenFraction (double blocksSinceNewest) const noexcept
{
    // Reads 0 before the first build.
    if (position < 0 || built.blocksPerColumn <= 0.0)
        return 0.0f;
    const double since = std::clamp (std::isfinite (blocksSinceNewest) ? blocksSinceNewest : 0.0, 0.0, 1.0);
    // With blocksPerColumn 10, position 57, openColumn 5 and since 0.5, the result is 57.5 / 10 -
    // 5 = 0.75.
    const double filled = ((double) position + since) / built.blocksPerColumn - (double) openColumn;
    return (float) std::clamp (filled, 0.0, 0.999999);
}

void LoudnessHistoryColumns::makeTexels (const std::vector<float>& values, float rangeMin, float rangeMax, bool delta,
                                         std::vector<float>& texels)
{
    texels.resize (values.size() * 4);
    // Delta rows are anchored at the middle, 0.5.
    const float base = delta ? 0.5f : 0.0f;
    const float span = rangeMax - rangeMin;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float v = values[i];
        float* t = &texels[i * 4];
        t[0] = (float) i;
        t[3] = 1.0f;
        if (! std::isfinite (v) || ! (span > 0.0f))
        {
            // -100 puts an empty column far below the panel, while delta rows lie flat at the
            // middle.
            t[1] = t[2] = delta ? 0.5f : -100.0f;
            continue;
        }
        // The top is not clamped, so values outside the range extend past 0 to 1. With a range of
        // -60 to 0, v = -15 gives 0.75.
        t[1] = (v - rangeMin) / span;
        t[2] = base;
    }
}

void LoudnessHistoryColumns::makeLineTexels (int count, float value, float rangeMin, float rangeMax, float extendedLength,
                                             std::vector<float>& texels)
{
    texels.resize ((size_t) std::max (count, 0) * 4);
    const float span = rangeMax - rangeMin;
    // A range of -60 to 0 with value -23 gives e of about 0.617. With an extended length of 308, t
    // is about 0.0016, so the band is one pixel thick.
    const float e = span > 0.0f ? std::clamp ((std::clamp (value, rangeMin, rangeMax) - rangeMin) / span, 0.0f, 1.0f) : 0.0f;
    // Extended lengths below 1 count as 1.
    const float t = 0.5f / std::max (extendedLength, 1.0f);
    for (int i = 0; i < count; ++i)
    {
        float* texel = &texels[(size_t) i * 4];
        texel[0] = (float) i;
        texel[1] = std::clamp (e + t, 0.0f, 1.0f);
        texel[2] = std::clamp (e - t, 0.0f, 1.0f);
        texel[3] = 1.0f;
    }
}
