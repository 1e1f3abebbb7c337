// One raster layer: row vTextureRow of the raster buffer, a texel per bucket holding (index,
// top, bottom, flag) with top and bottom as fractions of the overscan rectangle's cross length,
// drawn as a filled trace with core, line and halo rings, the newest-sample dot, an optional
// striped band and shaded inner edges. ROTATE: the main axis is vertical; FLIP: the buckets run
// against the texture coordinate. RASTER_FILL: drawn only where the fill covers the fragment and
// no line, dot or shaded edge reaches it (see LoudnessRasterTiles), it draws the fill alone.
// RASTER_LINE: the straight trace without bars, dots or band (what the tiles are made for), the
// newest sample's dot centred at traceParam.yz (render pixels), traceLine.x neighbours on each
// side (no line beyond them changes the tile's pixels), and the bottom line either flat at cross
// position traceLine.y from main position traceLine.z to traceLine.w (render pixels) or, with
// traceParam.w 1, through the buckets' bottoms (0 where none reaches the tile).
uniform samplerBuffer sourceBuffer;
uniform vec4 rectOverscan;
uniform vec4 rectInner;
uniform vec4 rectOuter;
uniform vec4 bandBounds;
uniform vec4 bandColor;
uniform vec4 traceParam;
uniform vec4 traceLine;
uniform vec4 shaderParam;

varying vec4 vColour;
varying vec2 vTexcoord;
varying float vTextureRow;
varying float vBucketCount;
varying float vBucketOffset;

const int reach = 3;
const int points = 2 * reach + 1;

// (main, cross) of a point; (main start, cross start, main length, cross length) of a rectangle.
vec2 toAxes (vec2 p)
{
#if ROTATE
    return p.yx;
#else
    return p;
#endif
}

vec4 rectAxes (vec4 r)
{
#if ROTATE
    return r.yxwz;
#else
    return r;
#endif
}

// How far along the buckets the fragment lies, as a fraction of the overscan length.
float bucketFraction()
{
#if ROTATE
    float t = vTexcoord.y;
#else
    float t = 1.0 - vTexcoord.x;
#endif
#if FLIP
    t = 1.0 - t;
#endif
    return t;
}

// The main-axis pixel of a fraction along the buckets.
float mainPixel (vec4 span, float fraction)
{
#if FLIP
    fraction = 1.0 - fraction;
#endif
    return span.x + fraction * span.z;
}

vec4 texelAt (int index)
{
    int rowStart = int (floor (vTextureRow + 0.5)) * int (resolution.x);
    return texelFetch (sourceBuffer, rowStart + index);
}

float segmentDistance (vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp (dot (p - a, ab) / max (dot (ab, ab), 1e-6), 0.0, 1.0);
    return length (p - (a + t * ab));
}

float ringAlpha (float distance, float radius)
{
    return 1.0 - smoothstep (radius - 0.5, radius + 0.5, distance);
}

// How dark the shading along the inner edges off the outer rectangle makes the fragment.
float edgeShade (vec2 fragment, float s)
{
    float width = max (1.0, floor (4.0 * s));
    float shade = 0.0;
    if (abs (rectInner.x - rectOuter.x) > 0.5)
        shade = max (shade, 1.0 - clamp ((fragment.x - rectInner.x) / width, 0.0, 1.0));
    if (abs (rectInner.x + rectInner.z - rectOuter.x - rectOuter.z) > 0.5)
        shade = max (shade, 1.0 - clamp ((rectInner.x + rectInner.z - fragment.x) / width, 0.0, 1.0));
    if (abs (rectInner.y - rectOuter.y) > 0.5)
        shade = max (shade, 1.0 - clamp ((fragment.y - rectInner.y) / width, 0.0, 1.0));
    if (abs (rectInner.y + rectInner.w - rectOuter.y - rectOuter.w) > 0.5)
        shade = max (shade, 1.0 - clamp ((rectInner.y + rectInner.w - fragment.y) / width, 0.0, 1.0));
    return shade;
}

#ifdef RASTER_LINE
// "over" onto a premultiplied colour, premultiplied: the same sum as over() without its division.
vec4 overPremultiplied (vec4 below, vec3 colour, float alpha)
{
    return vec4 (colour * alpha, alpha) + below * (1.0 - alpha);
}

// segmentDistance squared: the nearest distance is rooted once.
float segmentDistanceSquared (vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp (dot (p - a, ab) / max (dot (ab, ab), 1e-6), 0.0, 1.0);
    vec2 d = p - (a + t * ab);
    return dot (d, d);
}

// The height of the segment from a to b at main position x, as the whole program computes it.
float heightAt (float x, vec2 a, vec2 b)
{
    bool slanted = max (a.x, b.x) > min (a.x, b.x);
    return slanted ? mix (a.y, b.y, (x - a.x) / (b.x - a.x)) : max (a.y, b.y);
}

// The straight trace in a tile: the whole program's arithmetic for it, with selects in place of
// branches (every value is computed and the wanted one kept) and one division at the end. The
// tiles lie inside the inner rectangle's main extent.
void main()
{
    vec2 fragment = gl_FragCoord.xy;
    vec2 p = toAxes (fragment);
    vec4 span = rectAxes (rectOverscan);
    float s = scaler();
    int count = int (vBucketCount);
    float scroll = vBucketOffset;
    vec3 trace = vColour.rgb;

    float bucketLength = 1.0 / float (max (count, 1));
    float thickness = shaderParam.z * 15.0 * s;
    float core = max (0.65 * s, 0.22 * thickness);
    float line = max (1.25 * s, 0.58 * thickness);
    float halo = max (2.0 * s, 1.25 * thickness);
    int bucket = int (floor ((bucketFraction() + scroll) * float (count)));
    int near = int (traceLine.x);
    int segmentBottoms = int (traceParam.w);

    // As in the whole program: the neighbours one at a time, each with the one before it. A
    // neighbour without one after it in the row counts as a point: its segment to itself. The
    // first segment that spans the fragment is kept, its heights there taken after the loop.
    float distanceSquared = 1e12;
    bool covered = false;
    vec2 spanTopA = vec2 (0.0);
    vec2 spanTopB = vec2 (0.0);
    vec2 spanBottomA = vec2 (0.0);
    vec2 spanBottomB = vec2 (0.0);
    vec2 lastTop = vec2 (0.0);
    vec2 lastBottom = vec2 (0.0);
    bool lastValid = false;
    bool lastWithBottom = false;
    for (int k = -near; k <= near; ++k)
    {
        int i = bucket + k;
        bool valid = i >= 0 && i < count;
        // Outside the row the texel's values are never used.
        vec4 texel = texelAt (clamp (i, 0, max (count - 1, 0)));
        float start = texel.x * bucketLength - scroll;
        float m = mainPixel (span, start + 0.5 * bucketLength);
        vec2 tp = vec2 (m, span.y + texel.y * span.w);
        vec2 bt = vec2 (m, span.y + texel.z * span.w);
        bool withBottom = valid && texel.w > 0.0;
        if (k > -near)
        {
            bool both = lastValid && valid;
            float toTop = segmentDistanceSquared (p, lastTop, both ? tp : lastTop);
            distanceSquared = lastValid ? min (distanceSquared, toTop) : distanceSquared;
            // A loop, not a test: the driver skips it where no fragment runs it.
            for (int j = 0; j < segmentBottoms; ++j)
            {
                float toBottom = segmentDistanceSquared (p, lastBottom, bt);
                distanceSquared = lastWithBottom && both && withBottom ? min (distanceSquared, toBottom) : distanceSquared;
            }
            bool spans = ! covered && both && p.x >= min (lastTop.x, tp.x) && p.x <= max (lastTop.x, tp.x);
            spanTopA = spans ? lastTop : spanTopA;
            spanTopB = spans ? tp : spanTopB;
            spanBottomA = spans ? lastBottom : spanBottomA;
            spanBottomB = spans ? bt : spanBottomB;
            covered = covered || spans;
        }
        lastTop = tp;
        lastBottom = bt;
        lastValid = valid;
        lastWithBottom = withBottom;
    }
    // The last neighbour has none after it; the flat bottom line runs from the first bucket's
    // centre to the last one's.
    vec2 toLast = p - lastTop;
    distanceSquared = lastValid ? min (distanceSquared, dot (toLast, toLast)) : distanceSquared;
    vec2 toFlat = p - vec2 (clamp (p.x, traceLine.z, traceLine.w), traceLine.y);
    float distance = sqrt (min (distanceSquared, dot (toFlat, toFlat)));

    float top = heightAt (p.x, spanTopA, spanTopB);
    float bottom = heightAt (p.x, spanBottomA, spanBottomB);
    bool filled = covered && p.y >= min (top, bottom) && p.y <= max (top, bottom);
    float centreLight = 1.0 - abs (2.0 * (p.y - span.y) / span.w - 1.0);
    vec3 fill = clamp (trace * (0.75 + 0.5 * meterLight (fragment)), 0.0, 1.0);
    vec4 result = overPremultiplied (vec4 (0.0), fill, filled ? shaderParam.y * (0.72 + 0.24 * centreLight) : 0.0);
    result = overPremultiplied (result, trace, 0.35 * (1.0 - smoothstep (line, halo, distance)));
    result = overPremultiplied (result, trace, ringAlpha (distance, line));
    result = overPremultiplied (result, mix (trace, vec3 (1.0), 0.5), ringAlpha (distance, core));
    float newest = ringAlpha (length (p - toAxes (traceParam.yz)), halo + s);
    result = overPremultiplied (result, mix (trace, vec3 (1.0), 0.7), traceParam.x >= 0.5 && count > 0 ? newest : 0.0);
    result = overPremultiplied (result, vec3 (0.0), 0.5 * edgeShade (fragment, s));

    vec3 colour = result.a > 0.0 ? result.rgb / result.a : vec3 (0.0);
    gl_FragColor = vec4 (colour, result.a * vColour.a);
}
#else
void main()
{
    vec2 fragment = gl_FragCoord.xy;
    vec2 p = toAxes (fragment);
    vec4 span = rectAxes (rectOverscan);
#ifdef RASTER_FILL
    // A fill tile lies inside the inner rectangle and the fill, clear of every ring and edge
    // shade: the fill's colour alone, without the tests and the compositing of the others.
    float fillCentre = 1.0 - abs (2.0 * (p.y - span.y) / span.w - 1.0);
    vec3 fillColour = clamp (vColour.rgb * (0.75 + 0.5 * meterLight (fragment)), 0.0, 1.0);
    gl_FragColor = vec4 (fillColour, shaderParam.y * (0.72 + 0.24 * fillCentre) * vColour.a);
    return;
#endif
    vec4 inner = rectAxes (rectInner);
    if (p.x < inner.x || p.x >= inner.x + inner.z || span.z <= 0.0 || span.w <= 0.0)
        discard;

    float s = scaler();
    int count = int (vBucketCount);
    float scroll = vBucketOffset;
    vec3 trace = vColour.rgb;
    vec4 result = vec4 (0.0);

    if (count > 0)
    {
        float bucketLength = 1.0 / float (count);
        float thickness = shaderParam.z * 15.0 * s;
        float core = max (0.65 * s, 0.22 * thickness);
        float line = max (1.25 * s, 0.58 * thickness);
        float halo = max (2.0 * s, 1.25 * thickness);
        float distance = 1e6;
        int bucket = int (floor ((bucketFraction() + scroll) * float (count)));

        bool barMode = themeParam.z >= 0.5;
        bool dotted = themeParam.w >= 0.5;
        float probe = (floor (p.x / (7.0 * s)) + 0.5) * 7.0 * s;

        // The bucket's neighbours one at a time, each with the one before it: the distance to
        // the trace (top line, and the bottom line where the texels ask for it) and the first
        // segment that spans the fragment (or the dotted probe).
        float top = 0.0;
        float bottom = 0.0;
        bool covered = false;
        bool probed = false;
        vec2 lastTop = vec2 (0.0);
        vec2 lastBottom = vec2 (0.0);
        bool lastValid = false;
        bool lastWithBottom = false;
        const int near = reach;
        for (int k = -near; k <= near; ++k)
        {
            int i = bucket + k;
            bool valid = i >= 0 && i < count;
            vec4 texel = valid ? texelAt (i) : vec4 (0.0);
            float start = texel.x * bucketLength - scroll;
            float m = mainPixel (span, start + 0.5 * bucketLength);
            vec2 tp = vec2 (m, span.y + texel.y * span.w);
            vec2 bt = vec2 (m, span.y + texel.z * span.w);
            bool withBottom = valid && texel.w > 0.0;

            if (barMode)
            {
                if (valid)
                {
                    vec2 a = vec2 (mainPixel (span, start), tp.y);
                    vec2 b = vec2 (mainPixel (span, start + bucketLength), tp.y);
                    float stepProbe = dotted ? clamp ((floor (p.x / (7.0 * s)) + 0.5) * 7.0 * s, min (a.x, b.x), max (a.x, b.x)) : p.x;
                    distance = min (distance, dotted ? length (p - vec2 (stepProbe, a.y)) : segmentDistance (p, a, b));
                    if (withBottom)
                        distance = min (distance, segmentDistance (p, vec2 (a.x, bt.y), vec2 (b.x, bt.y)));
                    if (p.x >= min (a.x, b.x) && p.x < max (a.x, b.x))
                    {
                        covered = true;
                        top = tp.y;
                        bottom = bt.y;
                    }
                }
            }
            else if (k > -near)
            {
                // The segment from the neighbour before to this one.
                bool both = lastValid && valid;
                float lo = min (lastTop.x, tp.x);
                float hi = max (lastTop.x, tp.x);
                if (! dotted && lastValid)
                {
                    distance = min (distance, both ? segmentDistance (p, lastTop, tp) : length (p - lastTop));
                    if (lastWithBottom && both && withBottom)
                        distance = min (distance, segmentDistance (p, lastBottom, bt));
                }
                if (! covered && both && p.x >= lo && p.x <= hi)
                {
                    covered = true;
                    float f = hi > lo ? (p.x - lastTop.x) / (tp.x - lastTop.x) : 0.0;
                    top = hi > lo ? mix (lastTop.y, tp.y, f) : max (lastTop.y, tp.y);
                    bottom = hi > lo ? mix (lastBottom.y, bt.y, f) : max (lastBottom.y, bt.y);
                }
                if (dotted && ! probed && both && probe >= lo && probe <= hi)
                {
                    probed = true;
                    float height = hi > lo ? mix (lastTop.y, tp.y, (probe - lastTop.x) / (tp.x - lastTop.x)) : max (lastTop.y, tp.y);
                    distance = length (p - vec2 (probe, height));
                }
            }
            lastTop = tp;
            lastBottom = bt;
            lastValid = valid;
            lastWithBottom = withBottom;
        }
        // The last neighbour has none after it.
        if (! barMode && ! dotted && lastValid)
            distance = min (distance, length (p - lastTop));

        bool filled = covered && p.y >= min (top, bottom) && p.y <= max (top, bottom);

        // Fill between bottom and top, lit by the meter texture and toward the cross centre.
        if (filled)
        {
            float centreLight = 1.0 - abs (2.0 * (p.y - span.y) / span.w - 1.0);
            vec3 fill = clamp (trace * (0.75 + 0.5 * meterLight (fragment)), 0.0, 1.0);
            result = over (result, vec4 (fill, shaderParam.y * (0.72 + 0.24 * centreLight)));
        }

        // Halo, line and core around the trace.
        result = over (result, vec4 (trace, 0.35 * (1.0 - smoothstep (line, halo, distance))));
        result = over (result, vec4 (trace, ringAlpha (distance, line)));
        result = over (result, vec4 (mix (trace, vec3 (1.0), 0.5), ringAlpha (distance, core)));

        // The newest sample.
        if (traceParam.x >= 0.5)
        {
            vec4 newest = texelAt (count - 1);
            vec2 at = vec2 (mainPixel (span, (newest.x + 0.5) * bucketLength - scroll), span.y + newest.y * span.w);
            result = over (result, vec4 (mix (trace, vec3 (1.0), 0.7), ringAlpha (length (p - at), halo + s)));
        }
    }

    // Striped band across the cross axis.
    if (bandBounds.z >= 0.5 && bandColor.a > 0.0)
    {
        float low = span.y + min (bandBounds.x, bandBounds.y) * span.w;
        float high = span.y + max (bandBounds.x, bandBounds.y) * span.w;
        if (p.y >= low && p.y <= high)
        {
            float stripe = step (0.5, fract ((fragment.x + fragment.y) / (6.0 * s)));
            result = over (result, vec4 (bandColor.rgb, bandColor.a * (0.4 + 0.6 * stripe)));
        }
    }

    // Inner edges that do not lie on the outer rectangle are shaded.
    result = over (result, vec4 (0.0, 0.0, 0.0, 0.5 * edgeShade (fragment, s)));

    gl_FragColor = vec4 (result.rgb, result.a * vColour.a);
}
#endif
