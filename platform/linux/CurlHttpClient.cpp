#include "velmora/linux/CurlHttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace velmora::linux_backend {

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one transfer collects. The callbacks stop the transfer (by taking fewer bytes than they
// were given) as soon as the reply is one the client will not take, so a small reply that
// decodes to gigabytes costs no more than the limit.
struct Transfer {
    HttpResponse response;
    std::size_t limit = 0;
    int gzipLayers = 0;  // over every Content-Encoding line of the response
    bool tooLarge = false;
    bool badEncoding = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t->limit - t->response.body.size()) {
        t->tooLarge = true;
        return 0;
    }
    t->response.body.insert(t->response.body.end(), data, data + n);
    return n;
}

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Counts the gzip layers of a Content-Encoding value; false for any other coding.
bool countGzipLayers(const std::string& value, int& gzipLayers) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string coding = lowercased(trimmed(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (coding == "gzip" || coding == "x-gzip") {
            ++gzipLayers;
        } else if (!coding.empty() && coding != "identity") {
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Header lines of the final response only: a new status line starts the list again (after an
// interim "100 Continue", for instance).
std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto& headers = t->response.headers;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        t->gzipLayers = 0;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = trimmed(line.substr(colon + 1));
        // One layer of gzip or none: libcurl would undo any stack of codings it knows, and a few
        // kilobytes of gzip inside gzip decode to gigabytes.
        if (lowercased(name) == "content-encoding" && (!countGzipLayers(value, t->gzipLayers) || t->gzipLayers > 1)) {
            t->badEncoding = true;
            return 0;
        }
        headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

bool isHttps(const std::string& url) { return lowercased(url.substr(0, 8)) == "https://"; }

HttpError::Code codeFor(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Code::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return HttpError::Code::cannotConnectToHost;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return HttpError::Code::unsupportedURL;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return HttpError::Code::secureConnectionFailed;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE: return HttpError::Code::networkConnectionLost;
        case CURLE_BAD_CONTENT_ENCODING: return HttpError::Code::cannotDecodeContentData;
        default: return HttpError::Code::unknown;
    }
}

}  // namespace

CurlHttpClient::CurlHttpClient(platform::Queue& pool) : pool_(pool) { initialiseCurlOnce(); }

void CurlHttpClient::send(HttpRequest request, Completion completion) {
    // The task owns everything it uses, so a request in flight does not depend on this object.
    pool_.async([request = std::move(request), completion = std::move(completion)] {
        completion(perform(request));
    });
}

HttpResult CurlHttpClient::perform(const HttpRequest& request) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return HttpError::make(HttpError::Code::unknown);
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (next) {
            (void)headerList.release();
            headerList.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
    // No "Expect: 100-continue" round trip before larger bodies: it costs a wait with servers
    // that never answer it, and the time-out budget is short.
    addHeader("Expect:");

    Transfer transfer;
    transfer.limit = request.maxResponseBytes;
    const long timeoutMs = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    // A proxy named by the environment (http_proxy, ALL_PROXY, …) would see a plain-http request
    // whole, Authorization header included; such requests always go direct. An https request
    // through a proxy is a tunnel the proxy cannot read.
    if (!isHttps(request.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    if (transfer.tooLarge) return HttpError::make(HttpError::Code::dataLengthExceedsMaximum);
    if (transfer.badEncoding) return HttpError::make(HttpError::Code::cannotDecodeContentData);
    if (rc != CURLE_OK) {
        HttpError error = HttpError::make(codeFor(rc));
        // curl's own sentence says more than ours for the rest; it names hosts, never headers.
        if (error.code == HttpError::Code::unknown) error.localizedDescription = curl_easy_strerror(rc);
        return error;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) transfer.response.statusCode = static_cast<int>(status);
    return std::move(transfer.response);
}

}  // namespace velmora::linux_backend
