// The panel around the view: panel colour outside, transparent inside, with fades of the edge
// width across the border; alpha at most panelParam.x.
uniform vec4 panelParam;

void main()
{
    vec2 p = gl_FragCoord.xy;
    vec3 panel = panelColour (p, 0.5);
    if (! hudHasSize())
    {
        gl_FragColor = vec4 (panel, panelParam.x);
        return;
    }

    vec4 r = hudRect();
    float edge = max (hudEdge().x, 1.0);
    vec2 beyond = max (r.xy - p, p - (r.xy + r.zw));
    float outside = max (beyond.x, beyond.y); // signed distance to the border, positive outside

    float alpha = outside >= 0.0 ? mix (0.25, 1.0, clamp (outside / edge, 0.0, 1.0))
                                 : 0.25 * clamp (1.0 + outside / edge, 0.0, 1.0);
    vec3 colour = mix (background.rgb, panel, clamp (0.5 + 0.5 * outside / edge, 0.0, 1.0));
    gl_FragColor = vec4 (colour, min (alpha, panelParam.x));
}
