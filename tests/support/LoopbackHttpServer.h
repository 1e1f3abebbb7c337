// A loopback HTTP server for one test: listens on 127.0.0.1 (a free port) and answers each
// connection with what the test's responder writes.
#pragma once

#include <juce_core/juce_core.h>

#include "WaitLimits.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace qiv::test
{
/** A loopback HTTP server for one test: answers each connection with what `respond` writes. */
class LoopbackServer
{
public:
    using Responder = std::function<void (juce::StreamingSocket&)>;

    explicit LoopbackServer (Responder r) : respond (std::move (r))
    {
        // Writes to a client that went away fail instead of ending the test process.
        std::signal (SIGPIPE, SIG_IGN);
        listening = listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackServer()
    {
        stopping = true;
        listener.close();
        thread.join();
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/update/latest.json"; }
    bool isListening() const { return listening; }
    bool shouldStop() const { return stopping.load(); }
    int requests() const { return requestCount.load(); }

    /** Writes all bytes (false once the client went away). */
    static bool sendAll (juce::StreamingSocket& socket, const char* data, size_t size)
    {
        for (int failures = 0; size > 0;)
        {
            const int n = socket.write (data, (int) std::min<size_t> (size, 65536));
            if (n <= 0)
            {
                // A full send buffer: wait until the client reads on (a closed one keeps failing).
                if (++failures > 200 || socket.waitUntilReady (false, waitLimitMs) != 1)
                    return false;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            failures = 0;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    static bool send (juce::StreamingSocket& socket, const juce::String& text)
    {
        return sendAll (socket, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    static juce::String header (int status, juce::int64 length)
    {
        juce::String text;
        text << "HTTP/1.1 " << status << " Status\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (length >= 0)
            text << "Content-Length: " << length << "\r\n";
        return text + "\r\n";
    }

private:
    void serve()
    {
        while (! stopping)
        {
            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
            if (connection == nullptr)
                break;
            ++requestCount;
            // Read the request head before answering.
            juce::String request;
            char buffer[1024];
            while (! request.contains ("\r\n\r\n") && connection->waitUntilReady (true, waitLimitMs) == 1)
            {
                const int n = connection->read (buffer, sizeof (buffer), false);
                if (n <= 0)
                    break;
                request += juce::String::fromUTF8 (buffer, n);
            }
            respond (*connection);
            connection->close();
        }
    }

    Responder respond;
    juce::StreamingSocket listener;
    bool listening = false;
    std::atomic<bool> stopping { false };
    std::atomic<int> requestCount { 0 };
    std::thread thread;
};
} // namespace qiv::test
