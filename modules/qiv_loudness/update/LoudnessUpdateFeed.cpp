/*
 * Checks update-server addresses, then fetches and parses the update feed. splitAddress and
 * isPlainAuthority are the shared tests behind the address functions. fetchUpdateFeed runs one
 * libcurl request. Its write and progress callbacks share a Transfer record and flag an oversized
 * body or a cancel. The outcome is then mapped in a fixed order: cancel, size, timeout, other
 * failure, status. Only a 2xx body reaches parseUpdateFeed.
 */
#include <qiv_loudness/update/LoudnessUpdateFeed.h>

#include <common/util/PluginUntrustedJson.h>

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace LoudnessUpdateFeed
{
namespace
{
// Rejects space and control characters (0x20 and below), DEL, backslash, double quote and angle
// brackets; characters above 0x7f pass.
bool hasNoUnsafeCharacters (const juce::String& text)
{
    for (auto c : text)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>')
            return false;
    return true;
}

/** Splits "scheme://authority/rest" into its scheme (lower case) and authority; false when the
    text is not of that shape. */
bool splitAddress (const juce::String& address, juce::String& scheme, juce::String& authority, juce::String& rest)
{
    const int separator = address.indexOf ("://");
    if (separator <= 0 || ! hasNoUnsafeCharacters (address))
        return false;
    scheme = address.substring (0, separator).toLowerCase();
    const auto afterScheme = address.substring (separator + 3);
    const int pathStart = afterScheme.indexOfAnyOf ("/?#");
    authority = pathStart < 0 ? afterScheme : afterScheme.substring (0, pathStart);
    rest = pathStart < 0 ? juce::String() : afterScheme.substring (pathStart);
    return true;
}

/** A host name or address with an optional port, no user name. */
bool isPlainAuthority (const juce::String& authority)
{
    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;
    auto host = authority;
    // The last colon splits off a port unless the authority starts with '['. The port must be 1 to
    // 5 digits and at most 65535: "host:443" passes, while "host:" and "host:65536" fail.
    if (const int colon = authority.lastIndexOfChar (':'); colon >= 0 && ! authority.startsWithChar ('['))
    {
        const auto port = authority.substring (colon + 1);
        if (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5 || port.getIntValue() > 65535)
            return false;
        host = authority.substring (0, colon);
    }
    return host.isNotEmpty() && ! host.startsWithChar ('.');
}

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// Shared by writeBody and pollCancel through libcurl's user pointer; it refers to the caller's
// options.
struct Transfer
{
    const FetchOptions& options;
    std::string body;
    bool tooLarge = false;
    bool cancelled = false;
};

size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    const size_t bytes = size * count;
    // With the default 1048576 bytes, a 1048000-byte body taking a 1000-byte chunk would reach
    // 1049000 and stop; a body exactly at the limit is kept.
    if ((std::int64_t) (transfer.body.size() + bytes) > transfer.options.maxResponseBytes)
    {
        transfer.tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer.body.append (data, bytes);
    return bytes;
}

int pollCancel (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*> (user);
    // libcurl calls this during the request because NOPROGRESS is off; a missing shouldCancel
    // never cancels.
    if (transfer.options.shouldCancel && transfer.options.shouldCancel())
    {
        transfer.cancelled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

UpdateFeedResult failure (const juce::String& error)
{
    UpdateFeedResult result;
    result.error = error;
    return result;
}
} // namespace

juce::String errorForStatus (long status)
{
    return "The update service answered with HTTP status " + juce::String ((juce::int64) status) + ".";
}

juce::String feedUrlForServer (const juce::String& server)
{
    auto address = server.trim();
    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);
    juce::String scheme, authority, rest;
    if (! splitAddress (address, scheme, authority, rest) || scheme != "https" || rest.isNotEmpty() || ! isPlainAuthority (authority))
        return {};
    return "https://" + authority + feedPath;
}

juce::String serverAddressError (const juce::String& server)
{
    if (server.trim().isEmpty())
        return errorNotConfigured;
    if (feedUrlForServer (server).isNotEmpty())
        return {};
    return server.trim().startsWithIgnoreCase ("https://") ? errorNotPlainAddress : errorNotHttps;
}

bool isAllowedFeedUrl (const juce::String& url, bool allowLoopbackHttp)
{
    juce::String scheme, authority, rest;
    if (! splitAddress (url, scheme, authority, rest) || ! isPlainAuthority (authority))
        return false;
    if (scheme == "https")
        return true;
    return allowLoopbackHttp && scheme == "http" && (authority == "127.0.0.1" || authority.startsWith ("127.0.0.1:"));
}

bool isClickableDownload (const juce::String& address)
{
    juce::String scheme, authority, rest;
    return splitAddress (address, scheme, authority, rest) && scheme == "https" && isPlainAuthority (authority);
}

UpdateFeedResult parseUpdateFeed (const juce::String& text)
{
    juce::var feed;
    // An array counts as an object to juce::var.
    if (PluginUntrustedJson::parse (text, feed).failed() || ! feed.isObject() || feed.isArray())
        return failure (errorInvalidData);

    // A missing or non-array "projects" gives errorNoProductList; an empty array succeeds with no
    // entries.
    const auto* projects = feed.getProperty ("projects", {}).getArray();
    if (projects == nullptr)
        return failure (errorNoProductList);

    UpdateFeedResult result;
    for (const auto& project : *projects)
    {
        if (! project.isObject() || project.isArray())
            continue;
        const auto name = project.getProperty ("name", {});
        const auto version = project.getProperty ("version", {});
        const auto download = project.getProperty ("download", {});
        // An element lacking any of the three strings, such as one with a numeric version, is
        // skipped; duplicates are kept in feed order.
        if (name.isString() && version.isString() && download.isString())
            result.entries.push_back ({ name.toString(), version.toString(), download.toString() });
    }
    return result;
}

UpdateFeedResult fetchUpdateFeed (const FetchOptions& options)
{
    if (options.url.isEmpty())
        return failure (options.addressError.isNotEmpty() ? options.addressError : juce::String (errorNotConfigured));
    // Any refused address, including https with a user name, is reported as errorNotHttps.
    if (! isAllowedFeedUrl (options.url, options.allowLoopbackHttp))
        return failure (errorNotHttps);
    if (options.shouldCancel && options.shouldCancel())
        return failure (errorCancelled);

    initialiseCurl();
    auto* curl = curl_easy_init();
    if (curl == nullptr)
        return failure (errorNoConnection);

    // Lives on this frame until after curl_easy_cleanup, so the callbacks' pointers stay valid.
    Transfer transfer { options, {}, false, false };
    const auto address = options.url.toStdString();
    const char* protocols = options.allowLoopbackHttp ? "http,https" : "https";
    // The chain stops at the first refused option; perform is then skipped with CURLE_FAILED_INIT,
    // reported as errorNoConnection. Redirects are not followed, so a 3xx answer fails at the
    // status check. Timeouts are at least 1 ms because libcurl treats 0 as no limit.
    bool configured = curl_easy_setopt (curl, CURLOPT_URL, address.c_str()) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 0L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_HTTPGET, 1L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) std::max (1, options.connectionTimeoutMs)) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) std::max (1, options.deadlineMs)) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) options.maxResponseBytes) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, pollCancel) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_USERAGENT, "Qiv Loudness Meter update check") == CURLE_OK;

    const auto code = configured ? curl_easy_perform (curl) : CURLE_FAILED_INIT;
    long status = 0;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup (curl);

    // Flags come first: writeBody's refusal surfaces as a write error, not a size code, so
    // tooLarge identifies it.
    if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
        return failure (errorCancelled);
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return failure (errorTooLarge);
    if (code == CURLE_OPERATION_TIMEDOUT)
        return failure (errorTimeout);
    if (code != CURLE_OK)
        return failure (errorNoConnection);
    // Only 2xx passes; for example, 304 gives "The update service answered with HTTP status 304."
    if (status < 200 || status > 299)
        return failure (errorForStatus (status));
    return parseUpdateFeed (juce::String::fromUTF8 (transfer.body.data(), (int) transfer.body.size()));
}
} // namespace LoudnessUpdateFeed
