#pragma once

#include "velmora/platform/Dispatch.hpp"
#include "velmora/platform/HttpClient.hpp"

namespace velmora::linux_backend {

/// HTTP over libcurl. Each request is one blocking transfer on a worker of the task pool; its
/// time-out bounds how long it holds that worker.
class CurlHttpClient : public platform::HttpClient {
public:
    explicit CurlHttpClient(platform::Queue& pool);
    void send(platform::HttpRequest request, Completion completion) override;

    /// Runs one transfer on the calling thread.
    static platform::HttpResult perform(const platform::HttpRequest& request);

private:
    platform::Queue& pool_;
};

}  // namespace velmora::linux_backend
