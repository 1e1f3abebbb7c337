// The 2-D layer (bound on the panel texture unit), premultiplied, over the whole viewport.
void main()
{
    gl_FragColor = texture2D (panelTexture, viewportUV (gl_FragCoord.xy));
}
