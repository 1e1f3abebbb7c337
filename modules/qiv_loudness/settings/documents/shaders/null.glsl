// Copy of the source texture.
uniform sampler2D sourceTexture;

void main()
{
    gl_FragColor = texture2D (sourceTexture, viewportUV (gl_FragCoord.xy));
}
