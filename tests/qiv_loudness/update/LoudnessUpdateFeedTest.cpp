/*
 * Tests the update feed module from text up to the network. parseUpdateFeed turns a JSON text into
 * entries or an error string. The address helpers decide which server settings give a feed address
 * and which download links may be clicked. fetchUpdateFeed runs against a local loopback server to
 * check status handling, the size cap, the deadline and cancellation. The network tests build
 * their FetchOptions through loopbackOptions, which permits plain http only because it sets
 * allowLoopbackHttp; fetches without that flag must refuse anything but https.
 */
#include <qiv_loudness/update/LoudnessUpdateFeed.h>

#include "LoopbackHttpServer.h"
#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using namespace LoudnessUpdateFeed;
using qiv::test::LoopbackServer;

// One parse case. The label names it in the trace, text goes to parseUpdateFeed, and error and
// entries together are the whole expected result; the cases that expect entries all expect an
// empty error.
struct FeedCase
{
    const char* label;
    juce::String text;
    juce::String error;
    std::vector<UpdateFeedEntry> entries;
};

// Builds a feed of 20000 well-formed projects named "Product 0" to "Product 19999". The list is
// large but only two levels deep, so it tests size rather than nesting.
juce::String hugeFeed()
{
    juce::MemoryOutputStream text;
    text << "{\"projects\":[";
    // The comma is written only for i > 0, so the list has no leading or trailing comma and stays
    // valid JSON.
    for (int i = 0; i < 20000; ++i)
        text << (i > 0 ? "," : "") << "{\"name\":\"Product " << i << "\",\"version\":\"1.0." << i << "\",\"download\":\"https://example.org/" << i << "\"}";
    text << "]}";
    return text.toString();
}
} // namespace

TEST (LoudnessUpdateFeed, ParsesTheFeedTexts)
{
    // The cases split by outcome. A "projects" array yields its well-formed objects, and elements
    // that are not objects, or whose name, version or download is missing or not a string, are
    // skipped without an error. Any text that is not a JSON object, including empty, truncated or
    // deeply nested text, gives errorInvalidData. An object whose "projects" is missing or is not
    // an array gives errorNoProductList.
    const std::vector<FeedCase> cases {
        { "valid", R"({"projects":[{"name":"Loudness Meter","version":"6.1.0","download":"https://example.org/lm"},
                                   {"name":"Other","version":"1.9.2","download":"https://example.org/o"}]})",
          {},
          { { "Loudness Meter", "6.1.0", "https://example.org/lm" }, { "Other", "1.9.2", "https://example.org/o" } } },
        { "extra keys at both levels", R"({"schema":2,"projects":[{"name":"A","version":"1","download":"d","notes":["x"]}],"x":null})", {}, { { "A", "1", "d" } } },
        { "a number as name is skipped", R"({"projects":[{"name":"A","version":"1","download":"d"},{"name":7,"version":"2","download":"e"}]})", {}, { { "A", "1", "d" } } },
        { "missing field and non-object elements are skipped",
          R"({"projects":[{"name":"A","version":"1"},"B",3,null,[],{"name":"C","version":"2","download":"f"}]})",
          {},
          { { "C", "2", "f" } } },
        { "wrong types of every field", R"({"projects":[{"name":true,"version":1.5,"download":{}}]})", {}, {} },
        { "empty list", R"({"projects":[]})", {}, {} },
        { "not JSON", "not json", errorInvalidData, {} },
        { "empty text", "", errorInvalidData, {} },
        { "an array is not an object", R"([{"projects":[]}])", errorInvalidData, {} },
        { "a string is not an object", R"("projects")", errorInvalidData, {} },
        { "truncated", R"({"projects":[{"name":"A")", errorInvalidData, {} },
        { "nested past the bound", juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000), errorInvalidData, {} },
        { "no list", "{}", errorNoProductList, {} },
        { "list of wrong type", R"({"projects":{"name":"A"}})", errorNoProductList, {} },
        { "list as string", R"({"projects":"A"})", errorNoProductList, {} },
    };
    // Both fields are compared for every case, so an error case must also leave entries empty.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto result = parseUpdateFeed (c.text);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.entries, c.entries);
    }

    // All 20000 entries must come through, with the last one intact, so no limit on element count
    // below that number may apply.
    const auto huge = parseUpdateFeed (hugeFeed());
    EXPECT_TRUE (huge.succeeded());
    ASSERT_EQ (huge.entries.size(), 20000u);
    EXPECT_EQ (huge.entries.back(), (UpdateFeedEntry { "Product 19999", "1.0.19999", "https://example.org/19999" }));
}

TEST (LoudnessUpdateFeed, OnlyHttpsAddressesAreUsedOrClickable)
{
    // A server setting and what each helper must make of it. feed is the full feed address or
    // empty, and clickable says whether a download link at that address may be opened.
    struct AddressCase
    {
        juce::String address;
        juce::String feed;
        bool clickable;
        juce::String error; ///< why the setting gives no feed address
    };
    // An https scheme in any letter case, with a bare host and an optional port, gets
    // "/update/latest.json" appended, after any trailing slash is dropped. A path, query, user
    // part, bad port or space gives errorNotPlainAddress; any other scheme, or none, gives
    // errorNotHttps; an empty setting gives errorNotConfigured. Clickable needs https and a valid
    // host but tolerates a path or a query.
    const std::vector<AddressCase> cases {
        { "https://updates.example.org", "https://updates.example.org/update/latest.json", true, "" },
        { "https://updates.example.org/", "https://updates.example.org/update/latest.json", true, "" },
        { "HTTPS://updates.example.org:8443", "https://updates.example.org:8443/update/latest.json", true, "" },
        { "https://updates.example.org/other", "", true, errorNotPlainAddress },
        { "https://updates.example.org?x=1", "", true, errorNotPlainAddress },
        { "http://updates.example.org", "", false, errorNotHttps },
        { "ftp://updates.example.org", "", false, errorNotHttps },
        { "file:///etc/passwd", "", false, errorNotHttps },
        { "javascript:alert(1)", "", false, errorNotHttps },
        { "https://user@updates.example.org", "", false, errorNotPlainAddress },
        { "https://", "", false, errorNotPlainAddress },
        { "https://host:99999", "", false, errorNotPlainAddress },
        { "https://exa mple.org", "", false, errorNotPlainAddress },
        { "", "", false, errorNotConfigured },
        { "updates.example.org", "", false, errorNotHttps },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (feedUrlForServer (c.address), c.feed);
        EXPECT_EQ (isClickableDownload (c.address), c.clickable);
        EXPECT_EQ (serverAddressError (c.address), c.error);
    }

    EXPECT_TRUE (isAllowedFeedUrl ("https://updates.example.org/update/latest.json", false));
    EXPECT_FALSE (isAllowedFeedUrl ("http://127.0.0.1:8080/update/latest.json", false));
    EXPECT_TRUE (isAllowedFeedUrl ("http://127.0.0.1:8080/update/latest.json", true));
    EXPECT_FALSE (isAllowedFeedUrl ("http://example.org/update/latest.json", true));
    EXPECT_FALSE (isAllowedFeedUrl ("http://127.0.0.1.example.org/update/latest.json", true));
}

TEST (LoudnessUpdateFeed, NothingIsContactedWithoutAnHttpsServer)
{
    // A default FetchOptions has no url, so the fetch gives errorNotConfigured. The http and file
    // addresses below give errorNotHttps because allowLoopbackHttp stays false.
    FetchOptions options;
    EXPECT_EQ (fetchUpdateFeed (options).error, errorNotConfigured);
    options.url = "http://127.0.0.1:9/update/latest.json";
    EXPECT_EQ (fetchUpdateFeed (options).error, errorNotHttps);
    options.url = "file:///etc/hostname";
    EXPECT_EQ (fetchUpdateFeed (options).error, errorNotHttps);
}

//==============================================================================
namespace
{
// A one-entry feed shared by the server handlers below, so a successful fetch has exactly one
// entry to compare.
const juce::String validFeed = R"({"projects":[{"name":"Loudness Meter","version":"6.1.0","download":"https://example.org/lm"}]})";

// Aims the fetch at the loopback server's plain http address, which needs allowLoopbackHttp. The
// deadline is the shared test wait limit; the tests that check the deadline set their own.
FetchOptions loopbackOptions (const LoopbackServer& server)
{
    FetchOptions options;
    options.url = server.url();
    options.allowLoopbackHttp = true;
    options.deadlineMs = qiv::test::waitLimitMs;
    return options;
}

/** Sends the header, then one byte every 50 ms until the server stops or limit bytes went out. */
void trickle (LoopbackServer& server, juce::StreamingSocket& socket, int limit)
{
    // The header announces limit bytes, so the client keeps waiting for the body instead of
    // stopping after the header.
    LoopbackServer::send (socket, LoopbackServer::header (200, limit));
    // shouldStop is checked each round so the handler ends when the server shuts down. A failed
    // write means the client closed the connection, and the handler returns.
    for (int i = 0; i < limit && ! server.shouldStop(); ++i)
    {
        if (socket.write (" ", 1) != 1)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}
} // namespace

TEST (LoudnessUpdateFeed, FetchesAndParsesTheFeed)
{
    // Sends status 200, the exact UTF-8 byte count as the length, and then the feed, so the whole
    // body can be read.
    LoopbackServer server ([] (juce::StreamingSocket& socket) {
        LoopbackServer::send (socket, LoopbackServer::header (200, validFeed.getNumBytesAsUTF8()) + validFeed);
    });
    ASSERT_TRUE (server.isListening());
    const auto result = fetchUpdateFeed (loopbackOptions (server));
    EXPECT_TRUE (result.succeeded()) << result.error.toStdString();
    EXPECT_EQ (result.entries, (std::vector<UpdateFeedEntry> { { "Loudness Meter", "6.1.0", "https://example.org/lm" } }));
    // A count of 1 shows the fetch made a single request.
    EXPECT_EQ (server.requests(), 1);
}

TEST (LoudnessUpdateFeed, AStatusOutsideTwoHundredIsAnErrorAndRedirectsAreNotFollowed)
{
    // 404 and 500 are plain failures, 301 checks that a Location header is not followed, and 204
    // is a success status with no body.
    for (const int status : { 404, 500, 301, 204 })
    {
        SCOPED_TRACE (status);
        const bool redirect = status == 301;
        LoopbackServer server ([status, redirect] (juce::StreamingSocket& socket) {
            // Even a valid feed in the body of a failure answer is not taken.
            auto head = LoopbackServer::header (status, status == 204 ? 0 : validFeed.getNumBytesAsUTF8());
            // The Location header goes in just before the Connection header. Getting
            // errorForStatus (301) below shows the fetch stops at the redirect.
            if (redirect)
                head = head.replace ("Connection: close", "Location: http://127.0.0.1:1/update/latest.json\r\nConnection: close");
            LoopbackServer::send (socket, status == 204 ? head : head + validFeed);
        });
        ASSERT_TRUE (server.isListening());
        const auto result = fetchUpdateFeed (loopbackOptions (server));
        // 204 passes the status check, so its empty body reaches the parser, which calls empty
        // text invalid data. Every other status maps to errorForStatus.
        if (status == 204)
            EXPECT_EQ (result.error, errorInvalidData); // a 2xx without a body is an empty text
        else
            EXPECT_EQ (result.error, errorForStatus (status));
        EXPECT_TRUE (result.entries.empty());
        EXPECT_EQ (server.requests(), 1);
    }
}

TEST (LoudnessUpdateFeed, AnOversizeAnswerIsCutOff)
{
    // One with its length announced, one without (read until the cap is passed).
    for (const bool announced : { true, false })
    {
        SCOPED_TRACE (announced);
        // One byte past maxResponseBytes, so the cap is exceeded by the smallest possible amount.
        const juce::int64 length = maxResponseBytes + 1;
        LoopbackServer server ([&, announced] (juce::StreamingSocket& socket) {
            LoopbackServer::send (socket, LoopbackServer::header (200, announced ? length : -1));
            const std::string chunk (64 * 1024, ' ');
            // Sends 64 KiB chunks until one chunk past the length, so even the announced case
            // sends more than the cap. Sending stops early once the client closes the socket.
            for (juce::int64 sent = 0; sent < length + (juce::int64) chunk.size(); sent += (juce::int64) chunk.size())
                if (! LoopbackServer::sendAll (socket, chunk.data(), chunk.size()))
                    return;
        });
        ASSERT_TRUE (server.isListening());
        const auto result = fetchUpdateFeed (loopbackOptions (server));
        EXPECT_EQ (result.error, errorTooLarge);
    }

    // Exactly at the cap is still read: a feed padded with white space to 1 MiB.
    LoopbackServer atCap ([] (juce::StreamingSocket& socket) {
        // Pads the feed with spaces to exactly maxResponseBytes bytes. White space after a JSON
        // value is legal, so the padded body still parses.
        const auto body = validFeed + juce::String::repeatedString (" ", (int) maxResponseBytes - validFeed.getNumBytesAsUTF8());
        LoopbackServer::send (socket, LoopbackServer::header (200, body.getNumBytesAsUTF8()) + body);
    });
    EXPECT_TRUE (fetchUpdateFeed (loopbackOptions (atCap)).succeeded());
}

TEST (LoudnessUpdateFeed, ASlowAnswerEndsAtTheDeadline)
{
    // The handler captures the server by reference so trickle can poll shouldStop while the server
    // object lives.
    LoopbackServer server ([&server] (juce::StreamingSocket& socket) { trickle (server, socket, 1000); });
    ASSERT_TRUE (server.isListening());
    auto options = loopbackOptions (server);
    // 800 ms is far shorter than the trickle, so only the deadline can end the fetch with
    // errorTimeout.
    options.deadlineMs = 800;
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetchUpdateFeed (options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ (result.error, errorTimeout);
    // The body alone would take 50 s; the request ends soon after the deadline.
    EXPECT_LT (elapsed, std::chrono::seconds (10));
}

TEST (LoudnessUpdateFeed, ACancelledRequestEndsWithoutResult)
{
    LoopbackServer server ([&server] (juce::StreamingSocket& socket) { trickle (server, socket, 1000); });
    ASSERT_TRUE (server.isListening());
    auto options = loopbackOptions (server);
    // A 60 s deadline leaves the cancel flag, raised after 300 ms, as the only thing that can end
    // the fetch early.
    options.deadlineMs = 60000;
    std::atomic<bool> cancel { false };
    // The fetch calls shouldCancel; the atomic makes the flag written by the canceller thread
    // visible to it.
    options.shouldCancel = [&cancel] { return cancel.load(); };
    std::thread canceller ([&cancel] {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        cancel = true;
    });
    const auto result = fetchUpdateFeed (options);
    // Joining before the checks ensures the thread is done with the flag before the test moves on.
    canceller.join();
    EXPECT_EQ (result.error, errorCancelled);
    EXPECT_TRUE (result.entries.empty());

    // Cancelled before it starts: no connection at all.
    LoopbackServer untouched ([] (juce::StreamingSocket&) {});
    auto early = loopbackOptions (untouched);
    // A cancel that is already true must stop the fetch before it connects, which the zero request
    // count shows.
    early.shouldCancel = [] { return true; };
    EXPECT_EQ (fetchUpdateFeed (early).error, errorCancelled);
    EXPECT_EQ (untouched.requests(), 0);
}

TEST (LoudnessUpdateFeed, ANonListeningPortIsNoConnection)
{
    // Binding to port 0 gets a free port from the system. Closing the listener right away leaves
    // nothing on that port, so connecting fails with errorNoConnection.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int port = probe.getBoundPort();
    probe.close();
    FetchOptions options;
    options.url = "http://127.0.0.1:" + juce::String (port) + feedPath;
    options.allowLoopbackHttp = true;
    EXPECT_EQ (fetchUpdateFeed (options).error, errorNoConnection);
}
