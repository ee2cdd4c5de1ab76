#include "velmora/linux/CurlHttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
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

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<platform::Bytes*>(user);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

// Header lines of the final response only: a new status line starts the list again (after an
// interim "100 Continue", for instance).
std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<platform::HttpHeaders*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        headers->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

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

    HttpResponse response;
    const long timeoutMs = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        HttpError error = HttpError::make(codeFor(rc));
        // curl's own sentence says more than ours for the rest; it names hosts, never headers.
        if (error.code == HttpError::Code::unknown) error.localizedDescription = curl_easy_strerror(rc);
        return error;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) response.statusCode = static_cast<int>(status);
    return response;
}

}  // namespace velmora::linux_backend
