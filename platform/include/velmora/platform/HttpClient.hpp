#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/platform/Defaults.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    /// Sent as given, in this order.
    HttpHeaders headers;
    Bytes body;
    /// The whole exchange (connect, send, wait, receive, decode) must end within this time.
    Duration timeout = seconds(60);
    /// The largest body taken, counted after decoding; a longer reply fails the request
    /// (`dataLengthExceedsMaximum`) as soon as it passes the limit.
    std::size_t maxResponseBytes = 1 << 20;
};

struct HttpResponse {
    /// The HTTP status; nullopt when the server's answer was not an HTTP response.
    std::optional<int> statusCode;
    /// Header names as the server wrote them.
    HttpHeaders headers;
    Bytes body;
};

/// A request that got no response: the transport failed.
struct HttpError {
    enum class Code {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        unsupportedURL,
        secureConnectionFailed,
        /// The reply body passed the request's size limit.
        dataLengthExceedsMaximum,
        /// The reply came in a content encoding that is not taken (anything but one layer of gzip).
        cannotDecodeContentData,
        /// The one who asked went away before the answer came.
        cancelled,
        unknown,
    };
    Code code = Code::unknown;
    /// A sentence for logs and people; never holds header values.
    std::string localizedDescription;

    /// The usual sentence for a code.
    static std::string describe(Code code) {
        switch (code) {
            case Code::timedOut: return "The request timed out.";
            case Code::cannotFindHost: return "A server with the specified hostname could not be found.";
            case Code::cannotConnectToHost: return "Could not connect to the server.";
            case Code::networkConnectionLost: return "The network connection was lost.";
            case Code::unsupportedURL: return "unsupported URL";
            case Code::secureConnectionFailed:
                return "An SSL error has occurred and a secure connection to the server cannot be made.";
            case Code::dataLengthExceedsMaximum: return "The requested resource exceeds the maximum size allowed.";
            case Code::cannotDecodeContentData: return "The server returned data that could not be decoded.";
            case Code::cancelled: return "cancelled";
            case Code::unknown: break;
        }
        return "An unknown error occurred.";
    }
    static HttpError make(Code code) { return HttpError{code, describe(code)}; }
};

using HttpResult = std::variant<HttpResponse, HttpError>;

/// The program's shared HTTP session. Sends each request once: no retry, no redirect following
/// (so that credentials in a header never travel to another host), no proxy for plain http (so
/// they never cross a network in the clear). Only http and https URLs. Replies may come plain or
/// in one layer of gzip; their body is capped (`HttpRequest::maxResponseBytes`).
class HttpClient {
public:
    using Completion = std::function<void(HttpResult result)>;

    virtual ~HttpClient() = default;
    /// Starts the request and returns at once. The completion runs exactly once, on the task pool,
    /// never on the caller's stack.
    virtual void send(HttpRequest request, Completion completion) = 0;
};

}  // namespace velmora::platform
