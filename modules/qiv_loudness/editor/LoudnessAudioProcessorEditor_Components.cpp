// The editor's components: painted on the message thread into a software image where they were
// invalidated, and composited by the render thread over the finished frame where the image is
// not transparent.
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cstring>

using namespace juce::gl;

/** The cached image of a child of the editor: its repaints become invalidated areas of the
    components' image instead of repaints of the editor, and it paints the child as usual. What
    the toolkit repaints in the editor for the child (where it was before a move, all of it
    when it hides) is the whole image. */
class LoudnessAudioProcessorEditor::ComponentInvalidation : public juce::CachedComponentImage,
                                                            private juce::ComponentListener
{
public:
    // The child owns this image once it is set on it, and the toolkit deletes it when it is
    // replaced or cleared. Listening to the child is how its moves and visibility changes reach
    // the editor as invalidations.
    ComponentInvalidation (LoudnessAudioProcessorEditor& e, juce::Component& c) : editor (e), component (&c)
    {
        component->addComponentListener (this);
    }
    // The child may already be gone, in which case componentBeingDeleted has unregistered and
    // dropped the pointer.
    ~ComponentInvalidation() override
    {
        if (component != nullptr)
            component->removeComponentListener (this);
    }

    // Paints the child straight into the context the editor's paint hands over, with the child's
    // alpha applied; nothing is cached here.
    void paint (juce::Graphics& g) override { component->paintEntireComponent (g, false); }
    bool invalidateAll() override { return invalidate (component->getLocalBounds()); }
    // A repaint of part of the child is turned from the child's coordinates into the editor's and
    // queued: (0, 0, 20, 10) of a child at (100, 50) becomes (100, 50, 20, 10). Returning false
    // ends the toolkit's repaint there, so the editor itself is not asked to repaint.
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        editor.componentsInvalidated (editor.getLocalArea (component, area.toFloat()));
        return false;
    }
    // The pixels live in the editor's components image, so there is nothing to free here.
    void releaseResources() override {}

private:
    // Both the old and the new place must be repainted, so the whole image is invalidated rather
    // than the child's area.
    void componentMovedOrResized (juce::Component&, bool, bool) override { editor.invalidateComponents(); }
    void componentVisibilityChanged (juce::Component&) override { editor.invalidateComponents(); }
    // The child is being deleted, so this listener unregisters now and clears the pointer, and the
    // destructor then leaves the child alone.
    void componentBeingDeleted (juce::Component&) override
    {
        component->removeComponentListener (this);
        component = nullptr;
    }

    LoudnessAudioProcessorEditor& editor;
    // Null once the child is being deleted.
    juce::Component* component;
};

// Skipped in unit test runs. Only direct children get an invalidation. A child that already has
// one keeps it, since setting a new one would delete the old; any other kind of cached image is
// replaced.
void LoudnessAudioProcessorEditor::attachComponentInvalidations()
{
    if (isUnitTestRun())
        return;
    for (auto* child : getChildren())
        if (dynamic_cast<ComponentInvalidation*> (child->getCachedComponentImage()) == nullptr)
            child->setCachedComponentImage (new ComponentInvalidation (*this, *child));
}

// The pending asynchronous paint is cancelled first. Then each child's invalidation is cleared,
// which has the child delete it; cached images of other kinds stay on their children.
void LoudnessAudioProcessorEditor::detachComponentInvalidations()
{
    componentPainter.cancelPendingUpdate();
    for (auto* child : getChildren())
        if (dynamic_cast<ComponentInvalidation*> (child->getCachedComponentImage()) != nullptr)
            child->setCachedComponentImage (nullptr);
}

// The editor paints nothing of its own while a context is attached: what changes in it comes
// with one of these (its size with resized).
void LoudnessAudioProcessorEditor::lookAndFeelChanged() { invalidateComponents(); }
void LoudnessAudioProcessorEditor::visibilityChanged() { invalidateComponents(); }

// New children get an invalidation, and the whole image is repainted, because removed children
// leave their pixels behind. Once the editor is marked gone nothing is attached, so teardown adds
// none.
void LoudnessAudioProcessorEditor::childrenChanged()
{
    if (frameWait->editorGone.load())
        return;
    attachComponentInvalidations();
    invalidateComponents();
}

// The whole editor, in its own coordinates; componentsInvalidated applies the scale.
void LoudnessAudioProcessorEditor::invalidateComponents() { componentsInvalidated (getLocalBounds().toFloat()); }

// Message thread. The area is scaled to image pixels and rounded outward: (10.5, 3, 4, 2) at a
// scale of 1.5 becomes (15.75, 4.5, 6, 3) and then (15, 4, 7, 4). An area with no pixels is
// dropped. The others gather in componentsPending until the painter's single asynchronous update
// takes them all.
void LoudnessAudioProcessorEditor::componentsInvalidated (juce::Rectangle<float> editorArea)
{
    const auto scale = (float) componentScale.load();
    const auto area = (editorArea * scale).getSmallestIntegerContainer();
    if (area.isEmpty())
        return;
    componentsPending.add (area);
    componentPainter.triggerAsyncUpdate();
}

// Runs once for any number of triggers since its last run.
void LoudnessAudioProcessorEditor::ComponentPainter::handleAsyncUpdate()
{
    // Frames for the components keep the pause a slow renderer gets; one refused is owed.
    if (editor.paintPendingComponents() && ! editor.requestFrame())
        editor.componentFrameOwed = true;
}

// Paints every pending area into the software image and records what the render thread must upload
// and composite; returns true only when pixels were painted. Without an attached context nothing
// is painted and the pending areas wait.
bool LoudnessAudioProcessorEditor::paintPendingComponents()
{
    if (! openGLContext.isAttached())
        return false;
    const double scale = componentScale.load();
    // Each side is at least one pixel, and the size truncates, so 401 wide at a scale of 1.25
    // gives 501.
    const juce::Rectangle<int> bounds (std::max (1, (int) (getWidth() * scale)), std::max (1, (int) (getHeight() * scale)));
    // The render thread sets this flag when the scale changes or a context is made, and the whole
    // image is then repainted.
    if (componentsStale.exchange (false))
        componentsPending.add (bounds);

    const std::lock_guard lock (componentLock);
    // A size or scale that differs from the image's means a new image, so all of it is pending,
    // whatever was queued.
    const bool remake = componentImage.getBounds() != bounds || componentImageScale != scale;
    if (remake)
        componentsPending = bounds;
    if (componentsPending.isEmpty())
        return false;
    // Repaints made while painting wait for the next time.
    auto areas = std::move (componentsPending);
    componentsPending.clear();
    // Areas queued before a shrink may reach past the image.
    areas.clipTo (bounds);
    if (areas.isEmpty())
        return false;

    // A new image starts transparent, with its tile flags zeroed and no changed areas. The new
    // generation has the render thread upload it whole.
    if (remake)
    {
        componentImage = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
        componentImageScale = scale;
        // Tile counts round up: a width of 500 with tiles of 64 gives 8 columns, the last one 52
        // pixels wide once clipped to the image.
        componentTilesX = (bounds.getWidth() + componentTileSize - 1) / componentTileSize;
        componentTilesY = (bounds.getHeight() + componentTileSize - 1) / componentTileSize;
        componentTiles.assign ((size_t) (componentTilesX * componentTilesY), 0);
        componentsChanged.clear();
        ++componentGeneration;
    }
    // Painting blends over what is already there, so each area is cleared to transparent first.
    for (const auto& area : areas)
        componentImage.clear (area);
    {
        // The context is clipped to the areas and scaled, so the editor paints in its own
        // coordinates. It is closed at the brace, before the pixels are read below.
        juce::Graphics g (componentImage);
        g.reduceClipRegion (areas);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        paintEntireComponent (g, false);
    }
    // Changed areas collect until the render thread takes them, so several paints between two
    // frames add up here.
    componentsChanged.add (areas);

    // The tiles the areas touch are looked at again, whole.
    const auto touched = areas.getBounds();
    const juce::Image::BitmapData pixels (componentImage, juce::Image::BitmapData::readOnly);
    // Tile rows and columns come from the areas' bounding box. The last pixel is at bottom - 1, so
    // an area ending exactly on a tile edge does not reach into the next tile.
    for (int ty = touched.getY() / componentTileSize; ty <= (touched.getBottom() - 1) / componentTileSize; ++ty)
        for (int tx = touched.getX() / componentTileSize; tx <= (touched.getRight() - 1) / componentTileSize; ++tx)
        {
            const auto tile = juce::Rectangle<int> (tx * componentTileSize, ty * componentTileSize, componentTileSize, componentTileSize)
                                  .getIntersection (bounds);
            // Tiles in the box that no area touches keep their earlier flags.
            if (! areas.intersects (tile))
                continue;
            // A tile counts as drawn when any pixel has a bit set; the scan stops at the first row
            // that has one.
            bool drawn = false;
            for (int y = tile.getY(); y < tile.getBottom() && ! drawn; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*> (pixels.getPixelPointer (tile.getX(), y));
                drawn = std::any_of (row, row + tile.getWidth(), [] (std::uint32_t p) { return p != 0; });
            }
            // Tiles outside the touched box keep the flags of earlier paints.
            componentTiles[(size_t) (ty * componentTilesX + tx)] = drawn ? 1 : 0;
        }

    // Runs of set tiles in each row of tiles.
    componentAreas.clear();
    // componentAreas is rebuilt over the whole grid, with each horizontal run of drawn tiles
    // becoming one rectangle clipped to the image. Flags 0, 1, 1, 0, 1 in a row give a rectangle
    // two tiles wide at column 1 and one a tile wide at column 4. These are the parts the render
    // thread blends over the frame.
    for (int ty = 0; ty < componentTilesY; ++ty)
        for (int tx = 0; tx < componentTilesX;)
        {
            if (componentTiles[(size_t) (ty * componentTilesX + tx)] == 0)
            {
                ++tx;
                continue;
            }
            const int start = tx;
            while (tx < componentTilesX && componentTiles[(size_t) (ty * componentTilesX + tx)] != 0)
                ++tx;
            componentAreas.addWithoutMerging (juce::Rectangle<int> (start * componentTileSize, ty * componentTileSize,
                                                                    (tx - start) * componentTileSize, componentTileSize)
                                                  .getIntersection (bounds));
        }
    // Counts the paints that changed the image.
    ++componentPaints;
    return true;
}

// Message thread. Paints the top-level window, then its visible children that start above the
// editor, into an image of the capture window's size. The editor's place in it matches where
// writeCaptureFrame puts the frame.
void LoudnessAudioProcessorEditor::paintCaptureDecoration()
{
    // The window's own frame and title-bar buttons around the editor, at the capture's scale;
    // none without a native frame.
    juce::Image decoration;
    {
        const std::lock_guard imageLock (captureImageLock);
        auto* window = getTopLevelComponent();
        if (captureImages.isEnabled (CAPTURE_TYPE_NORMAL) && ! captureImages.getFrame().windowFrame.isEmpty() && window != nullptr
            && window != this)
        {
            const auto frame = captureImages.getFrame();
            const auto& windowImage = captureImages.getImage (CAPTURE_TYPE_NORMAL);
            decoration = juce::Image (juce::Image::ARGB, windowImage.getWidth(), windowImage.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (decoration);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Window coordinates are shifted and then scaled, so the editor's origin lands on the
            // frame offset times the scale. With the editor at (0, 30), a frame of left 8 and top
            // 31 and a scale of 2, the point (0, 30) maps to ((0 + 8 - 0) * 2, (30 + 31 - 30) * 2)
            // = (16, 62), which is the editorOffset writeCaptureFrame uses.
            const auto origin = window->getLocalPoint (this, juce::Point<int>());
            g.addTransform (juce::AffineTransform::translation ((float) (frame.windowFrame.getLeft() - origin.x),
                                                                (float) (frame.windowFrame.getTop() - origin.y))
                                .scaled (frame.renderScale));
            window->paint (g);
            for (auto* child : window->getChildren())
            {
                // Only children above the editor's top are painted. The editor and what lies below
                // it come from the rendered frame and the components' image.
                if (child->getY() >= origin.y || ! child->isVisible())
                    continue;
                const juce::Graphics::ScopedSaveState saved (g);
                g.setOrigin (child->getPosition());
                child->paintEntireComponent (g, false);
            }
        }
    }
    // The decoration is stored under componentLock, which writeCaptureFrame holds while it reads
    // it. When nothing qualifies, an empty image replaces the last decoration.
    const std::lock_guard lock (componentLock);
    captureDecoration = decoration;
}

//==============================================================================
void LoudnessAudioProcessorEditor::componentPass (GLuint window, int width, int height)
{
    // Render thread, after renderFrame. Uploads what the message thread painted into a texture of
    // the window's size and blends its drawn tiles over the frame. Width and height are the
    // window's, in pixels.
    const std::lock_guard renderGuard (renderLock);
    const double scale = openGLContext.getRenderingScale();
    // The message thread paints at this scale. A change marks the image stale and has it painted
    // anew at the new size; until then, the size check below skips compositing.
    if (componentScale.exchange (scale) != scale)
    {
        componentsStale = true;
        componentPainter.triggerAsyncUpdate();
    }

    // Without the pipeline's vertex array and overlay program, the toolkit's texture path is used
    // instead.
    if (! glUsable || meshVertexArray == 0 || ! programs[(size_t) overlayProgram].isReady())
    {
        fallbackComponentPass (window, width, height);
        return;
    }

    // The staging buffer is kept between frames. The copy into it happens under componentLock and
    // the upload after it, so the message thread waits only for the copy.
    componentStaging.clear();
    juce::RectangleList<int> upload;
    {
        const std::lock_guard lock (componentLock);
        // Until the message thread has painted an image of the window's size there is nothing to
        // composite; a resize or a new scale has it painted.
        if (componentImage.getWidth() != width || componentImage.getHeight() != height)
            return;
        // The whole image is uploaded when there is no texture, when the image was remade since
        // the last upload, or when the texture's size differs. Otherwise only the areas painted
        // since are uploaded, taken by the swap so that componentsChanged is left empty.
        const bool whole = componentTexture == 0 || componentTextureGeneration != componentGeneration
                        || componentTextureWidth != width || componentTextureHeight != height;
        if (whole)
            upload = componentImage.getBounds();
        else
            upload.swapWith (componentsChanged);
        componentsChanged.clear();
        componentTextureGeneration = componentGeneration;
        // A copy, so the message thread may rebuild componentAreas while this frame composites.
        componentFrameAreas = componentAreas;

        // Each area's rows bottom up, as the texture holds them.
        const juce::Image::BitmapData pixels (componentImage, juce::Image::BitmapData::readOnly);
        // Staging holds the areas one after another, each as rows from the image's bottom row up:
        // area (10, 20, 30, 5) adds rows 24 down to 20, 150 pixels in all.
        size_t size = 0;
        for (const auto& area : upload)
            size += (size_t) area.getWidth() * (size_t) area.getHeight();
        componentStaging.resize (size);
        auto* out = componentStaging.data();
        for (const auto& area : upload)
            for (int y = area.getBottom() - 1; y >= area.getY(); --y, out += area.getWidth())
                std::memcpy (out, pixels.getPixelPointer (area.getX(), y), (size_t) area.getWidth() * sizeof (std::uint32_t));
    }

    glActiveTexture (GL_TEXTURE0);
    // A new or resized texture gets storage only. The same conditions made the upload above whole,
    // so every texel is filled below.
    if (componentTexture == 0 || componentTextureWidth != width || componentTextureHeight != height)
    {
        if (componentTexture == 0)
            glGenTextures (1, &componentTexture);
        glBindTexture (GL_TEXTURE_2D, componentTexture);
        setClampedSampling (GL_NEAREST);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        componentTextureWidth = width;
        componentTextureHeight = height;
    }
    glBindTexture (GL_TEXTURE_2D, componentTexture);
    // Staging rows are tightly packed 4-byte pixels, so there is no padding and no row length
    // other than the area's width.
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    // The toolkit's ARGB pixels are B, G, R, A in memory.
    const auto* in = componentStaging.data();
    for (const auto& area : upload)
    {
        // Texture rows run bottom up: in a window 600 high, an area from y 20 to 25 goes to
        // texture rows 575 to 579.
        glTexSubImage2D (GL_TEXTURE_2D, 0, area.getX(), height - area.getBottom(), area.getWidth(), area.getHeight(), GL_BGRA,
                         GL_UNSIGNED_BYTE, in);
        in += (size_t) area.getWidth() * (size_t) area.getHeight();
    }
    glBindTexture (GL_TEXTURE_2D, 0);
    // With no drawn tiles nothing is blended, though the texture has still been brought up to
    // date.
    if (componentFrameAreas.isEmpty())
        return;

    glBindFramebuffer (GL_FRAMEBUFFER, window);
    glViewport (0, 0, width, height);
    glDisable (GL_SCISSOR_TEST);
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray (meshVertexArray);
    // The image bounds equal the window's, so the areas map one to one with no spare pixel.
    compositeLayer (componentTexture, width, height, componentFrameAreas, { 0, 0, width, height });
    glBindVertexArray (0);
    glDisable (GL_BLEND);
    glUseProgram (0);
}

void LoudnessAudioProcessorEditor::fallbackComponentPass (GLuint window, int width, int height)
{
    // Frames only clear the window here, and the pipeline's objects are not made: the toolkit's
    // texture holds the whole image, loaded again whenever part of it changed.
    {
        const std::lock_guard lock (componentLock);
        if (componentImage.getWidth() != width || componentImage.getHeight() != height)
            return;
        // The image is loaded whole when the texture is missing, when the image was remade, or
        // when anything was painted since. The generation and changed areas shared with
        // componentPass keep the two paths in step.
        if (componentFallback == nullptr || componentTextureGeneration != componentGeneration || ! componentsChanged.isEmpty())
        {
            if (componentFallback == nullptr)
                componentFallback = std::make_unique<juce::OpenGLTexture>();
            componentFallback->loadImage (componentImage);
            componentTextureGeneration = componentGeneration;
            componentsChanged.clear();
        }
    }
    // A context that failed the checks may lack framebuffer objects.
    if (glBindFramebuffer != nullptr)
        glBindFramebuffer (GL_FRAMEBUFFER, window);
    glViewport (0, 0, width, height);
    glActiveTexture (GL_TEXTURE0);
    componentFallback->bind();
    const juce::Rectangle<int> all (0, 0, width, height);
    openGLContext.copyTexture (all, { 0, 0, componentFallback->getWidth(), componentFallback->getHeight() }, width, height, false);
    componentFallback->unbind();
    glDisable (GL_BLEND);
}

// Called while the closing context is current. The zeroed name and sizes make the next pass create
// a new texture and fill it whole.
void LoudnessAudioProcessorEditor::releaseComponentTexture()
{
    componentFallback = nullptr;
    if (componentTexture != 0)
        glDeleteTextures (1, &componentTexture);
    componentTexture = 0;
    componentTextureWidth = componentTextureHeight = 0;
}
