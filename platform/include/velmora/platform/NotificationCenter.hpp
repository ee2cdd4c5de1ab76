/*
 * Delivers in-process notifications by name: addObserver files a handler under a token, post runs
 * the handlers synchronously on the posting thread, and removeObserver drops a handler by its
 * token.
 */
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace velmora::platform {

/// In-process notifications: observers run synchronously on the posting thread.
class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const std::any& info)>;

    Token addObserver(const std::string& name, Handler handler);
    void removeObserver(Token token);
    void post(const std::string& name, const std::any& info = {});

private:
    struct Entry {
        std::string name;
        Handler handler;
    };
    // Guards the observer map and the token counter.
    std::mutex mutex_;
    std::map<Token, Entry> observers_;
    Token next_ = 1;
};

}  // namespace velmora::platform
