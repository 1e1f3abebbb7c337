// The panel around the view: panel colour outside, transparent inside, with fades of the edge
// width across the border; alpha at most panelParam.x. OVER_BACKGROUND: the panel over the
// background colour, as blending it over a window cleared to that colour leaves it (a pass that
// draws first, blending off).
uniform vec4 panelParam;

vec4 panelLayer (vec2 p)
{
    vec3 panel = panelColour (p, 0.5);
    if (! hudHasSize())
        return vec4 (panel, panelParam.x);

    vec4 r = hudRect();
    float edge = max (hudEdge().x, 1.0);
    vec2 beyond = max (r.xy - p, p - (r.xy + r.zw));
    float outside = max (beyond.x, beyond.y); // signed distance to the border, positive outside

    float alpha = outside >= 0.0 ? mix (0.25, 1.0, clamp (outside / edge, 0.0, 1.0))
                                 : 0.25 * clamp (1.0 + outside / edge, 0.0, 1.0);
    vec3 colour = mix (background.rgb, panel, clamp (0.5 + 0.5 * outside / edge, 0.0, 1.0));
    return vec4 (colour, min (alpha, panelParam.x));
}

void main()
{
    vec4 layer = panelLayer (gl_FragCoord.xy);
#ifdef OVER_BACKGROUND
    gl_FragColor = vec4 (mix (background.rgb, layer.rgb, layer.a), layer.a * layer.a + 1.0 - layer.a);
#else
    gl_FragColor = layer;
#endif
}
