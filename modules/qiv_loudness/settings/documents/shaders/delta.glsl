// Feedback step with a delta field (DELTA_FIELD 0-5): every pixel samples the previous frame at
// a displaced point, decays toward the panel, and fades in with deltaFieldWeight.
uniform sampler2D sourceTexture;
uniform vec4 shaderParam;
uniform float deltaFieldWeight;
uniform vec4 deltaFieldParam; // x, y: field shape; z: phase; w: strength

const float pi = 3.14159265;

vec2 centreOfView()
{
    return vec2 (center.x, resolution.y - center.y);
}

vec2 toPolar (vec2 d)
{
    return vec2 (length (d), atan (d.y, d.x));
}

vec2 fromPolar (float radius, float angle)
{
    return radius * vec2 (cos (angle), sin (angle));
}

// Where the pixel's colour comes from, relative to the pixel, before strength and scale.
vec2 displacement (vec2 p)
{
    vec2 unit = p / max (resolution.xy, vec2 (1.0)) * 2.0 - 1.0;
    vec2 c = centreOfView();
#if DELTA_FIELD == 1
    return vec2 (sin (pi * unit.y * deltaFieldParam.x + deltaFieldParam.z),
                 sin (pi * unit.x * deltaFieldParam.y + deltaFieldParam.z));
#elif DELTA_FIELD == 2
    return (c - p) / max (resolution.x, 1.0) * (deltaFieldParam.xy - 1.0);
#elif DELTA_FIELD == 3
    vec2 polar = toPolar (p - c);
    float radius = polar.x + sin (polar.y * 5.0 + deltaFieldParam.z) + cos (polar.x / 32.0 + pi * resolution.z);
    float angle = polar.y + deltaFieldParam.y / max (resolution.x, 1.0);
    return c + fromPolar (radius, angle) - p;
#elif DELTA_FIELD == 4
    float phase = pi * unit.y * deltaFieldParam.x + pi * unit.x * deltaFieldParam.y;
    return (c - p) / max (resolution.x, 1.0) * (deltaFieldParam.xy - 1.0) + vec2 (cos (phase), sin (phase));
#elif DELTA_FIELD == 5
    vec2 polar = toPolar (p - c);
    float radius = polar.x + polar.x / max (resolution.x, 1.0) * deltaFieldParam.x;
    float angle = polar.y + deltaFieldParam.y / max (resolution.x, 1.0);
    return c + fromPolar (radius, angle) - p;
#else
    return vec2 (0.0);
#endif
}

void main()
{
    vec2 p = gl_FragCoord.xy;
    vec2 edge = hudEdge();
    vec3 panel = panelColour (p, 1.0);
    if (! insideHud (p, edge))
    {
        gl_FragColor = vec4 (mix (panel, background.rgb, 0.95), 1.0);
        return;
    }

    vec2 source = p + displacement (p) * deltaFieldParam.w * scaler();
    vec3 previous = insideHud (source, edge) ? texture2D (sourceTexture, viewportUV (source)).rgb : panel;
    float decay = clamp (shaderParam.x + (pixelNoise (p) - 0.5) * 0.045, 0.0, 1.0);
    vec3 colour = mix (previous, panel, decay);
    colour = mix (mix (panel, background.rgb, 0.85), colour, deltaFieldWeight);

    vec4 view = hudRect();
    vec2 fromCentre = (p - (view.xy + 0.5 * view.zw)) / max (0.5 * view.zw, vec2 (1.0));
    colour *= 1.0 - 0.08 * clamp (0.5 * dot (fromCentre, fromCentre), 0.0, 1.0);
    colour += (pixelNoise (p + vec2 (floor (resolution.w * 61.0), 17.0)) - 0.5) * 0.025;
    gl_FragColor = vec4 (clamp (colour, 0.0, 1.0), 1.0);
}
