/*
 * Judges a GL context: it parses GL_VERSION into a version times ten and flags renderers that draw
 * on the CPU by name. It also lists required entry points that resolve to null and gives the
 * render-target formats to try in order. Each function stands alone. findMissingEntryPoints reads
 * the loaded function pointers, so its answer holds only with the context's functions loaded.
 */
#include <qiv_loudness/editor/LoudnessGLSupport.h>

#include <cmath>

using namespace juce::gl;

int LoudnessGLSupport::parseVersion (const char* text) noexcept
{
    if (text == nullptr)
        return 0;

    double value = 0.0;
    bool digits = false;
    const char* c = text;
    // The integer part is built digit by digit and stops at the first character that is not a
    // digit.
    for (; *c >= '0' && *c <= '9'; ++c, digits = true)
        value = value * 10.0 + (*c - '0');
    if (! digits)
        return 0;
    // Fraction digits are read only after one dot, so "4.6.0" reads as 4.6 and stops at the second
    // dot.
    if (*c == '.')
        for (double scale = 0.1; *++c >= '0' && *c <= '9'; scale /= 10.0)
            value += (*c - '0') * scale;

    // A whole number of tenths read in decimal carries a tiny error: round it away first.
    const double tenths = std::round (value * 1.0e6) / 1.0e5;
    // "4.6.0" gives tenths 46.0 and floor (46.5) = 46. "3.25" gives 32.5, which rounds up to 33.
    return (int) std::floor (tenths + 0.5);
}

bool LoudnessGLSupport::isSoftwareRenderer (const char* text)
{
    if (text == nullptr)
        return false;
    const juce::String name (text);
    // Matching is by substring and ignores case, so "Software Rasterizer" matches "software". The
    // first hit returns true.
    for (const char* word : { "llvmpipe", "softpipe", "swrast", "software", "swiftshader", "gdi generic" })
        if (name.containsIgnoreCase (word))
            return true;
    return false;
}

juce::StringArray LoudnessGLSupport::findMissingEntryPoints()
{
    juce::StringArray missing;
    const auto need = [&missing] (const void* function, const char* name) {
        if (function == nullptr)
            missing.add (name);
    };
// The macro stringizes its argument, so a missing function is reported by the name written here.
// The cast to const void* lets one lambda test pointers of any function type.
#define QIV_NEED(function) need (reinterpret_cast<const void*> (function), #function)
    // The buffers, programs, framebuffers and vertex arrays of every pass.
    QIV_NEED (glBindBuffer);
    QIV_NEED (glUseProgram);
    QIV_NEED (glActiveTexture);
    QIV_NEED (glBindFramebuffer);
    QIV_NEED (glGenFramebuffers);
    QIV_NEED (glFramebufferTexture2D);
    QIV_NEED (glDeleteFramebuffers);
    QIV_NEED (glDeleteBuffers);
    QIV_NEED (glVertexAttribPointer);
    QIV_NEED (glDisableVertexAttribArray);
    QIV_NEED (glBufferData);
    QIV_NEED (glBufferSubData);
    QIV_NEED (glEnableVertexAttribArray);
    QIV_NEED (glGenBuffers);
    QIV_NEED (glGenVertexArrays);
    QIV_NEED (glBindVertexArray);
    QIV_NEED (glDeleteVertexArrays);
    // The raster buffer, the blits between targets and the check of a new target.
    QIV_NEED (glTexBuffer);
    QIV_NEED (glBlitFramebuffer);
    QIV_NEED (glCheckFramebufferStatus);
    QIV_NEED (glDrawElements);
#undef QIV_NEED
    // An empty array means every entry point listed above is non-null.
    return missing;
}

juce::Array<LoudnessGLSupport::TargetFormat> LoudnessGLSupport::candidateFormats (int renderBPP)
{
    const TargetFormat rgba8 { GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 8, "RGBA8" };
    // Any value other than 32 or 16 takes the 8-bit list, RGB8 then RGBA8. Every list ends with
    // RGBA8 as the last fallback.
    if (renderBPP == 32)
        return { { GL_RGB32F, GL_RGB, GL_FLOAT, 32, "RGB32F" }, { GL_RGBA32F, GL_RGBA, GL_FLOAT, 32, "RGBA32F" }, rgba8 };
    if (renderBPP == 16)
        return { { GL_RGB16F, GL_RGB, GL_FLOAT, 16, "RGB16F" }, { GL_RGBA16F, GL_RGBA, GL_FLOAT, 16, "RGBA16F" }, rgba8 };
    return { { GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 8, "RGB8" }, rgba8 };
}
