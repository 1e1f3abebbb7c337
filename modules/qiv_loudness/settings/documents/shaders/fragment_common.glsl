// Shared by every fragment stage. Positions are gl_FragCoord pixels of the pass viewport (y up).
uniform vec4 resolution;   // viewport width, height, slow sine, fast pulse
uniform vec4 hud;          // view rectangle in viewport pixels, y measured from the top edge
uniform vec2 center;       // view centre in render pixels, y measured from the top edge
uniform vec4 background;
uniform vec4 foreground;
uniform vec4 themeParam;   // layout size (1024, 576), bar mode, dotted
uniform sampler2D panelTexture;
uniform sampler2D meterTexture;

float brightnessOf (vec3 colour)
{
    return (colour.r + colour.g + colour.b) / 3.0;
}

// Pixels per layout pixel, per axis and as one number.
vec2 scalerXY()
{
    return resolution.xy / max (themeParam.xy, vec2 (1.0));
}

float scaler()
{
    vec2 s = scalerXY();
    return min (s.x, s.y);
}

bool hudHasSize()
{
    return hud.z > 0.0 && hud.w > 0.0;
}

// The view rectangle with y up, as gl_FragCoord measures it.
vec4 hudRect()
{
    return vec4 (hud.x, resolution.y - hud.y - hud.w, hud.z, hud.w);
}

vec2 hudEdge()
{
    return 2.0 * scalerXY();
}

bool insideHud (vec2 p, vec2 edge)
{
    vec4 r = hudRect();
    return hudHasSize()
        && p.x >= r.x + edge.x && p.x < r.x + r.z - edge.x
        && p.y >= r.y + edge.y && p.y < r.y + r.w - edge.y;
}

vec2 viewportUV (vec2 p)
{
    return p / max (resolution.xy, vec2 (1.0));
}

#ifdef PIXEL_LIGHTS
// The lights of the pixel as the LIGHTS_PASS program wrote them for a viewport of this size
// (panel red, meter green): one texel instead of a filtered sample of each texture.
uniform sampler2D lightTexture;

float panelLight (vec2 p)
{
    return texelFetch (lightTexture, ivec2 (p), 0).r;
}

float meterLight (vec2 p)
{
    return texelFetch (lightTexture, ivec2 (p), 0).g;
}
#else
float panelLight (vec2 p)
{
    return brightnessOf (texture2D (panelTexture, viewportUV (p)).rgb);
}

float meterLight (vec2 p)
{
    return brightnessOf (texture2D (meterTexture, viewportUV (p)).rgb);
}
#endif

// The panel surface: background toward foreground by the panel texture's light.
vec3 panelColour (vec2 p, float weight)
{
    return mix (background.rgb, foreground.rgb, panelLight (p) * weight);
}

// Interleaved gradient noise of the whole pixel, 0..1.
float pixelNoise (vec2 p)
{
    return fract (52.9829189 * fract (dot (floor (p), vec2 (0.06711056, 0.00583715))));
}

// Straight-alpha "over".
vec4 over (vec4 below, vec4 above)
{
    float alpha = above.a + below.a * (1.0 - above.a);
    if (alpha <= 0.0)
        return vec4 (0.0);
    vec3 colour = (above.rgb * above.a + below.rgb * below.a * (1.0 - above.a)) / alpha;
    return vec4 (colour, alpha);
}
