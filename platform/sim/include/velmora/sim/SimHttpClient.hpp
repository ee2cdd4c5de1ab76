#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "velmora/platform/HttpClient.hpp"
#include "velmora/sim/SimDispatch.hpp"

namespace velmora::sim {

/// A scripted network. Each request takes the next scripted reply (or, with none left, asks the
/// responder); the reply arrives on the pool after its delay in virtual time. A reply that would
/// come at or after the request's time-out turns into a time-out error at the time-out.
class SimHttpClient : public platform::HttpClient {
public:
    struct Reply {
        platform::HttpResult result;
        Duration delay{0};

        static Reply status(int code, std::string body, platform::HttpHeaders headers = {});
        static Reply bytes(int code, platform::Bytes body);
        static Reply failure(platform::HttpError::Code code);
        /// A server that never answers.
        static Reply silence();
        /// The same reply, later.
        Reply after(Duration d) &&;
    };
    using Responder = std::function<Reply(const platform::HttpRequest&)>;

    explicit SimHttpClient(platform::Queue& pool) : pool_(pool) {}

    void send(platform::HttpRequest request, Completion completion) override;

    void enqueue(Reply reply);
    /// Answers requests once the scripted replies are used up. Without one: no network.
    void setResponder(Responder responder);
    /// Every request sent so far, in order.
    std::vector<platform::HttpRequest> requests() const;

private:
    platform::Queue& pool_;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    Responder responder_;
    std::vector<platform::HttpRequest> requests_;
};

}  // namespace velmora::sim
