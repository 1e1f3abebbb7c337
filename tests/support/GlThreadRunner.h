// Runs test code on the render thread of a real OpenGL context (a small window on the test's
// virtual display), where juce::OpenGLContext::getCurrentContext () is set.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include "WaitLimits.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qiv::test
{
class GlThreadRunner : private juce::OpenGLRenderer
{
public:
    GlThreadRunner()
    {
        window.setBounds (0, 0, 64, 64);
        window.addToDesktop (0);
        window.setVisible (true);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.attachTo (window);
    }

    ~GlThreadRunner() override
    {
        context.detach();
        window.removeFromDesktop();
    }

    /** Runs job with the context current; false when no frame ran it within the time-out. */
    bool run (std::function<void()> job, int timeoutMs = waitLimitMs)
    {
        // Shared with the queued job, which may still run after a time-out.
        auto done = std::make_shared<std::atomic<bool>> (false);
        {
            const std::lock_guard lock (jobsLock);
            jobs.push_back ([done, job = std::move (job)] {
                job();
                *done = true;
            });
        }
        for (int waited = 0; ! *done && waited < timeoutMs; waited += 5)
        {
            context.triggerRepaint();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return *done;
    }

    juce::OpenGLContext& getContext() noexcept { return context; }

private:
    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        std::vector<std::function<void()>> pending;
        {
            const std::lock_guard lock (jobsLock);
            pending.swap (jobs);
        }
        for (auto& job : pending)
            job();
    }

    juce::Component window;
    juce::OpenGLContext context;
    std::mutex jobsLock;
    std::vector<std::function<void()>> jobs;
};
} // namespace qiv::test
