/*
 * A scripted HTTP client that records every request. Replies queued with enqueue are consumed in
 * FIFO order; once the queue is empty the responder answers, and with neither in place a request
 * fails with cannotConnectToHost. Each completion runs on the pool queue after the reply's delay
 * in virtual time.
 */
#include "velmora/sim/SimHttpClient.hpp"

#include <memory>

namespace velmora::sim {

using platform::HttpError;
using platform::HttpResponse;

SimHttpClient::Reply SimHttpClient::Reply::status(int code, std::string body, platform::HttpHeaders headers) {
    HttpResponse response;
    response.statusCode = code;
    response.headers = std::move(headers);
    response.body.assign(body.begin(), body.end());
    return Reply{std::move(response)};
}

SimHttpClient::Reply SimHttpClient::Reply::bytes(int code, platform::Bytes body) {
    HttpResponse response;
    response.statusCode = code;
    response.body = std::move(body);
    return Reply{std::move(response)};
}

SimHttpClient::Reply SimHttpClient::Reply::failure(HttpError::Code code) { return Reply{HttpError::make(code)}; }

SimHttpClient::Reply SimHttpClient::Reply::silence() {
    // A maximum delay always reaches the request's timeout in send, so this becomes a timeout at
    // exactly that moment.
    return Reply{HttpError::make(HttpError::Code::timedOut), Duration::max()};
}

// Rvalue-qualified, so it chains onto a factory call, as in Reply::status(...).after(d).
SimHttpClient::Reply SimHttpClient::Reply::after(Duration d) && {
    delay = d;
    return std::move(*this);
}

void SimHttpClient::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void SimHttpClient::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<platform::HttpRequest> SimHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimHttpClient::send(platform::HttpRequest request, Completion completion) {
    Reply reply{HttpError::make(HttpError::Code::cannotConnectToHost)};
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else {
            responder = responder_;
        }
    }
    // The responder runs outside the lock, so it may call back into the client.
    if (responder) reply = responder(request);

    // A delay equal to the timeout also fails: with a 10 s timeout, a reply after 10 s becomes
    // timedOut, delivered at 10 s.
    if (reply.delay >= request.timeout) {
        reply.result = HttpError::make(HttpError::Code::timedOut);
        reply.delay = request.timeout;
    }
    pool_.asyncAfter(reply.delay, [completion = std::move(completion), result = std::move(reply.result)]() mutable {
        completion(std::move(result));
    });
}

}  // namespace velmora::sim
