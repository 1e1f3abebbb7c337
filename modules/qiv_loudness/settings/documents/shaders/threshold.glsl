// Marker geometry: the vertex colour over the background, lit by the meter texture, inside the
// view only.
varying vec4 vColour;

void main()
{
    vec2 p = gl_FragCoord.xy;
    if (insideHud (p, hudEdge()))
        gl_FragColor = vec4 (mix (background.rgb, vColour.rgb, meterLight (p)), vColour.a);
    else
        gl_FragColor = vec4 (background.rgb, 0.0);
}
