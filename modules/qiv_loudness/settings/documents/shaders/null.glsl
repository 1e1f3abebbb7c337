// Copy of the source texture. LIGHTS_PASS: the panel and meter textures' light of each pixel
// instead (red, green), which the PIXEL_LIGHTS variants read.
uniform sampler2D sourceTexture;

void main()
{
#ifdef LIGHTS_PASS
    vec2 p = gl_FragCoord.xy;
    gl_FragColor = vec4 (panelLight (p), meterLight (p), 0.0, 1.0);
#else
    gl_FragColor = texture2D (sourceTexture, viewportUV (gl_FragCoord.xy));
#endif
}
