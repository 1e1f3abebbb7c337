// The on-demand update check's request and feed parser. The feed is a small JSON object whose
// array "projects" lists products with their latest version and download address; nothing is
// compared or downloaded here. The request goes only to the update server the user configured
// (no server is built in) and is bounded: https only, no redirects, a 2xx status, at most
// maxResponseBytes, one deadline for the whole request, and a cancel check while it runs.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

struct UpdateFeedEntry
{
    juce::String name, version, download;

    bool operator== (const UpdateFeedEntry& other) const
    {
        return name == other.name && version == other.version && download == other.download;
    }
};

struct UpdateFeedResult
{
    std::vector<UpdateFeedEntry> entries;
    /** Empty on success; on failure entries is empty. */
    juce::String error;

    bool succeeded() const noexcept { return error.isEmpty(); }
};

namespace LoudnessUpdateFeed
{
/** Key of the global settings holding the update server's https address (empty: no check). */
constexpr const char* serverSettingKey = "updateServer";
/** Path of the feed on the update server. */
constexpr const char* feedPath = "/update/latest.json";
constexpr std::int64_t maxResponseBytes = 1024 * 1024;
constexpr int connectionTimeoutMs = 3000;
constexpr int requestDeadlineMs = 10000;

/** The feed's error texts. */
constexpr const char* errorNoConnection = "Could not connect to the Qiv Software update service.";
constexpr const char* errorInvalidData = "The update service returned invalid data.";
constexpr const char* errorNoProductList = "The update service did not return a product list.";
constexpr const char* errorNotConfigured = "No update service is configured.";
constexpr const char* errorNotHttps = "The update service address is not an https address.";
constexpr const char* errorNotPlainAddress = "The update service address must be https:// and a host name, with at most a port.";
constexpr const char* errorTimeout = "The update service did not answer in time.";
constexpr const char* errorTooLarge = "The update service sent more data than an update list can hold.";
constexpr const char* errorCancelled = "The update check was cancelled.";

/** "The update service answered with HTTP status <status>." */
juce::String errorForStatus (long status);

struct FetchOptions
{
    /** The feed's full address. */
    juce::String url;
    /** Why `url` is empty, when a setting gave none (see serverAddressError). */
    juce::String addressError;
    int connectionTimeoutMs = LoudnessUpdateFeed::connectionTimeoutMs;
    /** For everything: connecting, the answer and the whole body. */
    int deadlineMs = requestDeadlineMs;
    std::int64_t maxResponseBytes = LoudnessUpdateFeed::maxResponseBytes;
    /** Polled while the request runs; true ends it with errorCancelled. */
    std::function<bool()> shouldCancel;
    /** Tests only: also allows plain http to 127.0.0.1. */
    bool allowLoopbackHttp = false;
};

/** The feed address on the configured server: the server's https address (scheme and host,
    optionally a port; no path, query, fragment or user name) followed by feedPath. Empty when
    the setting is empty or not such an address. */
juce::String feedUrlForServer (const juce::String& server);

/** Why feedUrlForServer gives no address for the setting: errorNotConfigured when it is empty,
    errorNotHttps for another scheme, errorNotPlainAddress for a path, query or user name.
    Empty when it gives one. */
juce::String serverAddressError (const juce::String& server);

/** True for an https address with a host; with allowLoopbackHttp also for http://127.0.0.1. */
bool isAllowedFeedUrl (const juce::String& url, bool allowLoopbackHttp);

/** True for an address a download link may open: https with a host. */
bool isClickableDownload (const juce::String& address);

/** Parses a feed text: an object whose "projects" array lists {"name", "version", "download"}
    (all strings); other elements are skipped, other keys ignored. No side effects. */
UpdateFeedResult parseUpdateFeed (const juce::String& text);

/** Runs the request on the calling thread and parses the answer. */
UpdateFeedResult fetchUpdateFeed (const FetchOptions& options);
} // namespace LoudnessUpdateFeed
