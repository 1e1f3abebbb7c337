/*
 * Keeps the rectangles of recently used controls and eases a view rectangle toward their union.
 * record adds or refreshes an entry with a lifetime of holdSeconds. advance runs the lifetimes
 * down, drops spent entries, asks getBounds for a target and moves `current` and `velocity` one
 * spring step toward it. The view passed to both (x, y, width, height) is the fallback when
 * nothing is held and sets how far the zoom may go.
 */
#include <common/capture/NamedRectRegistry.h>

#include <algorithm>
#include <cmath>

namespace
{
juce::Rectangle<float> grownView (float x, float y, float width, float height, float margin)
{
    // A negative margin can shrink the view, but its size is clamped at 0. A width of 15 with a
    // margin of -10 gives 0, not -5.
    return { x - margin, y - margin, std::max (width + 2.0f * margin, 0.0f), std::max (height + 2.0f * margin, 0.0f) };
}
} // namespace

void NamedRectRegistry::record (const char* name, float x, float y, float width, float height)
{
    // The negated comparisons also reject NaN coordinates and sizes, since any comparison with NaN
    // is false.
    if (! enabled || name == nullptr || ! (x >= 0.0f) || ! (y >= 0.0f) || ! (width > 0.0f) || ! (height > 0.0f))
        return;
    for (auto& entry : entries)
    {
        // An existing entry keeps its place in the vector; only a new name is appended.
        if (entry.name == name)
        {
            entry.x = x;
            entry.y = y;
            entry.width = width;
            entry.height = height;
            entry.remaining = holdSeconds;
            return;
        }
    }
    entries.push_back ({ name, x, y, width, height, holdSeconds });
}

juce::Rectangle<float> NamedRectRegistry::getBounds (float x, float y, float width, float height) const
{
    if (entries.empty())
        return grownView (x, y, width, height, viewMargin);

    // The first entry seeds the union, and record only admits positive sizes.
    float left = entries.front().x, top = entries.front().y;
    float right = left + entries.front().width, bottom = top + entries.front().height;
    for (auto entry = entries.begin() + 1; entry != entries.end(); ++entry)
    {
        if (! (entry->width > 0.0f) || ! (entry->height > 0.0f))
            continue;
        left = std::min (left, entry->x);
        top = std::min (top, entry->y);
        right = std::max (right, entry->x + entry->width);
        bottom = std::max (bottom, entry->y + entry->height);
    }

    const float b = border;
    const float pw = std::max (right - left + 2.0f * b, 0.0f);
    const float ph = std::max (bottom - top + 2.0f * b, 0.0f);
    const float zoom = std::max (maximumZoom, 1.0f);
    // The minimum is the view divided by the zoom, with zoom at least 1. For a 1000 × 600 view at
    // zoom 2, this gives minWidth max(500, 256) = 500 and minHeight 300. A 100 × 50 union with a
    // border of 20 (140 × 90) then grows to 500 × 300 about the same centre.
    const float minWidth = std::max (width / zoom, minimumWidth);
    const float minHeight = std::max (height / zoom, 1.0f);
    const float w = minWidth > pw ? minWidth : pw;
    const float h = ph < minHeight ? minHeight : ph;
    return { left - b + pw / 2.0f - w / 2.0f, top - b + ph / 2.0f - h / 2.0f, w, h };
}

juce::Rectangle<float> NamedRectRegistry::advance (double dt, float x, float y, float width, float height, float aspect)
{
    if (current.getWidth() <= 0.0f || current.getHeight() <= 0.0f)
        current = grownView (x, y, width, height, viewMargin);

    for (auto& entry : entries)
        entry.remaining -= dt;
    entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const Entry& e) { return e.remaining <= 0.0; }),
                   entries.end());

    auto target = getBounds (x, y, width, height);
    // The fit only ever grows one side, so the target still holds the whole union.
    if (target.getWidth() > 0.0f && target.getHeight() > 0.0f && ! (aspect <= 0.0f))
    {
        const auto centre = target.getCentre();
        if (target.getWidth() / target.getHeight() > aspect)
            target = target.withSizeKeepingCentre (target.getWidth(), target.getWidth() / aspect);
        else
            target = target.withSizeKeepingCentre (target.getHeight() * aspect, target.getHeight());
        target.setCentre (centre);
    }

    const float omega = 6.2831855f * springFrequency;
    const float step = (float) dt;
    const std::array<float, 4> now { current.getX(), current.getY(), current.getWidth(), current.getHeight() };
    const std::array<float, 4> goal { target.getX(), target.getY(), target.getWidth(), target.getHeight() };
    std::array<float, 4> nextVelocity {}, next {};
    for (size_t c = 0; c < 4; ++c)
    {
        // Semi-implicit Euler: the velocity takes the spring acceleration -ω²(x − goal) − 2ζωv
        // first. The position then moves with the new velocity, where ω = 2π × springFrequency.
        nextVelocity[c] = velocity[c] + ((now[c] - goal[c]) * (-omega * omega) - velocity[c] * 2.0f * dampingRatio * omega) * step;
        next[c] = now[c] + nextVelocity[c] * step;
    }
    if (std::any_of (next.begin(), next.end(), [] (float v) { return ! std::isfinite (v); }))
        return current;

    velocity = nextVelocity;
    for (size_t c : { size_t (2), size_t (3) })
    {
        // Zeroing the velocity stops the spring from driving the size back under 1 on the next
        // step.
        if (next[c] < 1.0f)
        {
            next[c] = 1.0f;
            velocity[c] = 0.0f;
        }
    }
    current = { next[0], next[1], next[2], next[3] };
    return current;
}
