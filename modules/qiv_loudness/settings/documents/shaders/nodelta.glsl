// Feedback step without a delta field: the dimmed panel inside the view, transparent
// background outside it (OPAQUE_OUTSIDE: opaque, for a pass that draws first).
void main()
{
    vec2 p = gl_FragCoord.xy;
    if (insideHud (p, hudEdge()))
        gl_FragColor = vec4 (mix (panelColour (p, 1.0), background.rgb, 0.9), 1.0);
    else
#ifdef OPAQUE_OUTSIDE
        gl_FragColor = vec4 (background.rgb, 1.0);
#else
        gl_FragColor = vec4 (background.rgb, 0.0);
#endif
}
