/*
 * Holds the theme of one engine: requested colours become base colours, base colours become the
 * effective colours that the look-and-feel variants read, and fonts and texture images are kept
 * for those variants to draw with. A colour request made on the message thread takes effect at
 * once. A request made on another thread is parked in the pending atomics and flagged, and the
 * next message-thread call or the timer started in the constructor applies it, so variants are
 * only refreshed on the message thread. Variants are created on first request, and every colour
 * rebuild tells each existing one to update. Fonts are cached per height under one lock per cache.
 * Each image slot keeps a software image plus one copy per OpenGL context, kept in step by a
 * generation counter.
 */
#include <common/gui/PluginLookAndFeelManager.h>

#include <common/gui/PluginFonts.h>
#include <common/gui/PluginTextureFile.h>

#include <common/params/PluginParams.h>

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** A theme parameter's channel: the value truncated toward zero, its low eight bits. */
std::uint32_t channelByte (float value)
{
    // NaN and infinities give 0, because converting them to an integer would be undefined.
    if (! std::isfinite (value))
        return 0;
    // The clamp is done in double so the later conversion to int is always defined. For example,
    // 300.7 becomes 300, and 300 & 0xff is 44, while -1 becomes 0xffffffff & 0xff, which is 255.
    const double limited = std::clamp ((double) value, (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
    return (std::uint32_t) (int) limited & 0xffu;
}

bool onMessageThread()
{
    // Without a message manager there is no other thread that paints: apply at once.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

// Indexed by colour type 0-3 after clampType. Only getDerivedColour reads these, and only on the
// branch where type 1's base colour is light.
constexpr float derivedSaturation[4] { 0.6872037649154663f, 0.017482759431004524f, 0.21290323138237f, 0.10810811072587967f };
constexpr float derivedLightness[4] { 0.54f, 0.105f, 0.64f, 0.68f };
} // namespace

//==============================================================================
PluginLookAndFeelManager::PluginLookAndFeelManager()
{
    // Started here so that a request parked by another thread is picked up within one poll period,
    // even when no further message-thread call arrives.
    startTimer (pendingColoursPollMs);
}

PluginLookAndFeelManager::~PluginLookAndFeelManager()
{
    // Stopped first so that no timerCallback can rebuild colours or call into the variants while
    // they are being released below.
    stopTimer();

    // Only a variant can be the default. Asking for the default builds the toolkit's desktop,
    // which a command-line run without any window must not do; after the toolkit shut down
    // there is no default left to reset.
    const bool anyVariant = std::any_of (variants.begin(), variants.end(), [] (const auto& v) { return v != nullptr; });
    if (anyVariant && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // A default look-and-feel that still pointed at one of these variants would dangle once
        // the variants are destroyed, so it is reset to the toolkit's own default first.
        auto* current = &juce::LookAndFeel::getDefaultLookAndFeel();
        for (const auto& variant : variants)
            if (variant != nullptr && current == variant.get())
                juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Each variant was constructed with this manager. Resetting them here releases them before any
    // other member is destroyed.
    for (auto& variant : variants)
        variant = nullptr;
}

void PluginLookAndFeelManager::installFactory() noexcept
{
    // Each call of the installed factory yields a fresh, independent manager.
    PluginLookAndFeelFactory::install ([]() -> std::unique_ptr<PluginLookAndFeelHandle> {
        return std::make_unique<PluginLookAndFeelManager>();
    });
}

//==============================================================================
PluginLookAndFeel* PluginLookAndFeelManager::getLookAndFeel (int index)
{
    jassert (index >= 0 && index < numColourTypes);
    // Debug builds assert on a bad index; release builds clamp it instead, so 7 gives variant 3
    // and -2 gives variant 0. The pointer stays valid for the manager's lifetime.
    const auto i = (std::size_t) std::clamp (index, 0, numColourTypes - 1);
    if (variants[i] == nullptr)
        variants[i] = std::make_unique<PluginLookAndFeel> (*this, (int) i);
    return variants[i].get();
}

void PluginLookAndFeelManager::applyLookAndFeel (juce::Component* component)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();
    // A component without the property gets variant 1.
    const int requested = properties.contains ("lookAndFeelKey") ? (int) properties["lookAndFeelKey"] : 1;
    auto* variant = getLookAndFeel (requested);
    // The index actually used is written back, so a clamped request is stored as the clamped
    // value. The change counter is stored so applyLookAndFeelIfChanged can later tell whether only
    // the palette changed.
    properties.set ("lookAndFeelKey", variant->getVariantIndex());
    properties.set ("lookAndFeelChangeCounter", variant->getChangeCounter());

    // Setting the same look-and-feel again does nothing in JUCE, so when the variant is already
    // installed a change notification is sent explicitly to make the component pick up new
    // colours.
    if (&component->getLookAndFeel() == variant)
        component->sendLookAndFeelChange();
    else
        component->setLookAndFeel (variant);

    // Text already in an alert window's editors keeps the colour it was inserted with, so it is
    // re-coloured separately.
    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        applyToAlertWindowEditors (component);
}

void PluginLookAndFeelManager::applyLookAndFeelIfChanged (juce::Component* component, PluginLookAndFeel* variant, int key,
                                                          int changeCounter)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();
    // With the same variant already installed, only the stored counter is compared (absent counts
    // as 0). A difference triggers colourChanged instead of reinstalling, which is cheaper than a
    // full look-and-feel change.
    if (variant != nullptr && &component->getLookAndFeel() == variant)
    {
        const int stored = properties.contains ("lookAndFeelChangeCounter") ? (int) properties["lookAndFeelChangeCounter"] : 0;
        if (stored != changeCounter)
        {
            properties.set ("lookAndFeelChangeCounter", changeCounter);
            component->colourChanged();
        }
    }
    else
    {
        // A different variant, or none: the key and counter are recorded and the variant is
        // installed. A null variant is passed on unchanged.
        properties.set ("lookAndFeelKey", key);
        properties.set ("lookAndFeelChangeCounter", changeCounter);
        component->setLookAndFeel (variant);
    }

    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        applyToAlertWindowEditors (component);
}

void PluginLookAndFeelManager::applyToAlertWindowEditors (juce::Component* component)
{
    if (component == nullptr)
        return;
    // The whole child tree is walked recursively, so editors nested at any depth are reached.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
    {
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId));
        editor->repaint();
    }
    for (auto* child : component->getChildren())
        applyToAlertWindowEditors (child);
}

//==============================================================================
juce::Colour PluginLookAndFeelManager::getBaseColour (int type) const noexcept
{
    // clampType maps every type other than 0, 2 and 3 to 1, so 5 and -1 both read type 1.
    return juce::Colour (baseColours[(std::size_t) clampType (type)].load());
}

juce::Colour PluginLookAndFeelManager::getColour (int type) const noexcept
{
    return juce::Colour (effectiveColours[(std::size_t) clampType (type)].load());
}

juce::Colour PluginLookAndFeelManager::getAccentColour() const noexcept
{
    const auto normal = getColour (1);
    // A dark type-1 colour is used as it is; a bright one is brightened further by a factor of 1.
    return normal.getBrightness() < 0.5f ? normal : normal.brighter (1.0f);
}

juce::Colour PluginLookAndFeelManager::getDerivedColour (int type) const noexcept
{
    const int t = clampType (type);
    const auto base = getBaseColour (t);
    // When type 1's base colour is dark, the base colour itself is returned. Otherwise the result
    // takes type 0's hue and the fixed saturation and lightness for this type, and keeps the base
    // colour's alpha.
    if (getBaseColour (1).getLightness() < 0.5f)
        return base;
    return juce::Colour::fromHSL (getBaseColour (0).getHue(), derivedSaturation[t], derivedLightness[t], base.getFloatAlpha());
}

void PluginLookAndFeelManager::setColoursFromParameters (const PluginParams& params, bool dark)
{
    std::array<std::uint32_t, numColourTypes> colours {};
    for (int t = 0; t < numColourTypes; ++t)
    {
        // The parameters hold three consecutive floats (R, G, B) per type, so type 2 reads
        // SOURCE_R + 6 to + 8. Each channel goes through channelByte, and alpha is forced to 0xff.
        const auto first = (PluginParamFloat) ((int) PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t);
        colours[(std::size_t) t] = 0xff000000u | (channelByte (params.getFloat (first)) << 16)
                                 | (channelByte (params.getFloat ((PluginParamFloat) (first + 1))) << 8)
                                 | channelByte (params.getFloat ((PluginParamFloat) (first + 2)));
    }

    // The colours and flag are stored relaxed, then published with a release fetch_or that pairs
    // with the acquire exchange in applyPendingColours. A newer request overwrites an older
    // unapplied one, and the flags of both merge.
    if (! onMessageThread())
    {
        for (std::size_t t = 0; t < colours.size(); ++t)
            pendingBaseColours[t].store (colours[t], std::memory_order_relaxed);
        pendingPreferDark.store (dark, std::memory_order_relaxed);
        pendingFlags.fetch_or (pendingBase | pendingDark, std::memory_order_release);
        return;
    }

    // An older parked request is applied first. Otherwise the timer would later apply it over
    // these newer colours.
    applyPendingColours();
    for (std::size_t t = 0; t < colours.size(); ++t)
        baseColours[t].store (colours[t]);
    rebuildEffectiveColours (dark);
}

void PluginLookAndFeelManager::updateColours (bool dark)
{
    if (! onMessageThread())
    {
        pendingPreferDark.store (dark, std::memory_order_relaxed);
        pendingFlags.fetch_or (pendingDark, std::memory_order_release);
        return;
    }

    applyPendingColours();
    rebuildEffectiveColours (dark);
}

void PluginLookAndFeelManager::applyPendingColours()
{
    // The exchange clears the flags in the same step it reads them, so each request is applied
    // only once. A dark-only request leaves the base colours untouched.
    const auto flags = pendingFlags.exchange (0, std::memory_order_acquire);
    if (flags == 0)
        return;
    if ((flags & pendingBase) != 0)
        for (std::size_t t = 0; t < baseColours.size(); ++t)
            baseColours[t].store (pendingBaseColours[t].load (std::memory_order_relaxed));
    // When only base colours were parked, the current preferDark is kept.
    rebuildEffectiveColours ((flags & pendingDark) != 0 ? pendingPreferDark.load (std::memory_order_relaxed) : preferDark.load());
}

void PluginLookAndFeelManager::timerCallback()
{
    applyPendingColours();
}

void PluginLookAndFeelManager::rebuildEffectiveColours (bool dark)
{
    // getDerivedColour reads only the base colours, so each effective colour depends on the bases
    // and not on the effective colours being written in this loop.
    preferDark = dark;
    coloursSet = true;
    for (int t = 0; t < numColourTypes; ++t)
        effectiveColours[(std::size_t) t].store ((dark ? getDerivedColour (t) : getBaseColour (t)).getARGB());

    // Variants are told last, after every effective colour is in place, so their palettes see a
    // complete set.
    for (auto& variant : variants)
        if (variant != nullptr)
            variant->updateColours();
}

void PluginLookAndFeelManager::storeColoursToParameters (PluginParams& params)
{
    // Parked requests are applied first so the effective colours are current. In the dark scheme
    // the derived colours then become the new base colours.
    applyPendingColours();
    std::uint32_t colours[numColourTypes];
    for (std::size_t t = 0; t < baseColours.size(); ++t)
    {
        colours[t] = effectiveColours[t].load();
        baseColours[t].store (colours[t]);
    }
    // The variants are refreshed because the base colours they read, for example in swatches, have
    // just changed.
    for (auto& variant : variants)
        if (variant != nullptr)
            variant->updateColours();
    params.setThemeColours (colours);
}

//==============================================================================
juce::Font PluginLookAndFeelManager::getCachedFont (std::map<int, juce::Font>& cache, std::mutex& lock, float height, bool icon)
{
    // The key is the height in hundredths, truncated: 13.0 gives 1300, and 13.004 and 13.009 share
    // that key. The lock is held while a missing font is created, so two threads never build the
    // same entry at once.
    const int key = (int) (height * 100.0f);
    const std::lock_guard guard (lock);
    auto found = cache.find (key);
    if (found == cache.end())
        found = cache.emplace (key, icon ? createIconFont (height) : createMonospaceFont (height)).first;
    return found->second;
}

// The text and alt caches both build monospace fonts but keep separate maps and locks.
juce::Font PluginLookAndFeelManager::getTextFont (float height) { return getCachedFont (textFonts, textFontLock, height, false); }
juce::Font PluginLookAndFeelManager::getTextFontAlt (float height) { return getCachedFont (textFontsAlt, textFontAltLock, height, false); }
juce::Font PluginLookAndFeelManager::getIconFont (float height) { return getCachedFont (iconFonts, iconFontLock, height, true); }

//==============================================================================
bool PluginLookAndFeelManager::setImage (int slot, const juce::String& key, int height, const void* data, size_t size)
{
    // A bad slot or a height below 1 is rejected with false, and nothing is drawn.
    if (slot < 0 || slot >= numImageSlots || height < 1)
        return false;

    const std::lock_guard lock (imageMutex);
    auto& s = imageSlots[(std::size_t) slot];
    bool changed = false;

    // A new key, or an image not yet drawn, redraws the software image into a cleared RGB image of
    // imageWidth by height. The generation increment marks every context copy as stale.
    if (key != s.key || ! s.image.isValid())
    {
        juce::Image image (juce::Image::RGB, imageWidth, height, true, juce::SoftwareImageType());
        drawImageFromFileOrData (image, data, size, key);
        s.image = image;
        s.key = key;
        ++s.generation;
        changed = true;
    }

    // A context copy is only made for the OpenGL context current on the calling thread. It is
    // keyed by context pointer and drawn from the same data and key into an OpenGL-backed ARGB
    // image.
    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        auto& copy = s.contextCopies[context];
        if (! copy.image.isValid() || copy.generation != s.generation)
        {
            juce::Image image (juce::Image::ARGB, imageWidth, height, true, juce::OpenGLImageType());
            drawImageFromFileOrData (image, data, size, key);
            copy.image = image;
            copy.generation = s.generation;
            changed = true;
        }
    }
    return changed;
}

void PluginLookAndFeelManager::invalidateImages()
{
    const std::lock_guard lock (imageMutex);
    auto* context = juce::OpenGLContext::getCurrentContext();
    for (auto& s : imageSlots)
    {
        // With a context current, only that context's copies are forgotten and the software image
        // stays.
        if (context != nullptr)
        {
            s.contextCopies.erase (context);
        }
        else
        {
            // Without a context, the changed key makes the next setImage call with its usual key
            // redraw the software image, and the generation increment makes every context copy
            // stale.
            s.key = "<force>";
            ++s.generation;
        }
    }
}

juce::Image PluginLookAndFeelManager::getImage (int slot, bool forOpenGL)
{
    if (slot < 0 || slot >= numImageSlots)
        return {};
    const std::lock_guard lock (imageMutex);
    const auto& s = imageSlots[(std::size_t) slot];
    // With forOpenGL set, the result is the current context's copy only when it is up to date;
    // otherwise it is a null image.
    return forOpenGL ? findContextImage (s, juce::OpenGLContext::getCurrentContext()) : s.image;
}

juce::Image PluginLookAndFeelManager::findContextImage (const ImageSlot& slot, const juce::OpenGLContext* context)
{
    if (context == nullptr)
        return {};
    const auto found = slot.contextCopies.find (context);
    // A copy whose generation lags the slot's counts as missing.
    if (found == slot.contextCopies.end() || found->second.generation != slot.generation)
        return {};
    return found->second.image;
}

void PluginLookAndFeelManager::fillWithTexture (juce::Graphics& g, juce::Rectangle<float> area, bool halfTurn, float opacity,
                                                int slot, int shape, bool cover)
{
    // The current context's copy is preferred. If it has not been drawn yet, the software image is
    // used instead.
    const bool withContext = juce::OpenGLContext::getCurrentContext() != nullptr;
    auto image = getImage (slot, withContext);
    if (! image.isValid() && withContext)
        image = getImage (slot, false);
    if (! image.isValid())
        return;
    // Textures are only drawn while the effective type-1 colour is dark.
    if (getColour (1).getBrightness() >= 0.5f)
        return;

    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();
    juce::AffineTransform transform;
    if (cover)
    {
        // Cover mode scales by the larger ratio so the image covers the whole area, then centres
        // it. For an area of 200x100 and an image of 1024x256, s = max(0.195, 0.39) = 0.390625,
        // the scaled image is 400x100, and tx = x - 100.
        const float s = std::max (area.getWidth() / iw, area.getHeight() / ih);
        const float tx = area.getX() + (area.getWidth() - s * iw) / 2.0f;
        const float ty = area.getY() + (area.getHeight() - s * ih) / 2.0f;
        // Negating both scale factors turns the image half a turn. Adding s*iw and s*ih moves it
        // back over the same covered rectangle.
        transform = halfTurn ? juce::AffineTransform::scale (-s, -s).translated (tx + s * iw, ty + s * ih)
                             : juce::AffineTransform::scale (s).translated (tx, ty);
    }
    else
    {
        // Without cover, the image keeps its own size and starts at the area's top-left. A half
        // turn rotates it about its own centre first.
        transform = halfTurn ? juce::AffineTransform::rotation (juce::MathConstants<float>::pi, iw / 2.0f, ih / 2.0f)
                                   .translated (area.getX(), area.getY())
                             : juce::AffineTransform::translation (area.getX(), area.getY());
    }

    g.setFillType (juce::FillType (image, transform));
    g.setOpacity (opacity);
    // The image fill only shows through the shape drawn here.
    if (shape == 0)
        g.fillRect (area);
    else if (shape == 2)
        g.fillEllipse (area);
    else
        g.fillRoundedRectangle (area, 5.0f);
}

//==============================================================================
void drawImageFromFileOrData (juce::Image& target, const void* data, size_t size, const juce::String& path)
{
    if (! target.isValid())
        return;

    // The file path is resolved against the current working directory.
    if (path.isNotEmpty())
    {
        // A user's file: refused (the built-in image drawn instead) when broken or too large.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        if (const auto image = PluginTextureFile::load (file).image; image.isValid())
        {
            juce::Graphics g (target);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // A loaded file is stretched over the whole target with high-quality resampling, and
            // the built-in data is then not drawn.
            g.drawImage (image, target.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
            return;
        }
    }

    // Without built-in data the target stays as its caller cleared it.
    if (data == nullptr || size == 0)
        return;
    if (const auto image = juce::ImageFileFormat::loadFrom (data, size); image.isValid())
    {
        juce::Graphics g (target);
        // Built-in data is drawn unscaled at the origin, so a smaller image leaves the rest of the
        // target as it was.
        g.drawImageAt (image, 0, 0);
    }
}
