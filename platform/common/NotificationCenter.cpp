#include "velmora/platform/NotificationCenter.hpp"

#include <vector>

namespace velmora::platform {

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    Token t = next_++;
    observers_.emplace(t, Entry{name, std::move(handler)});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, const std::any& info) {
    // Copy the handlers out so that a handler may add or remove observers without deadlocking.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) handlers.push_back(entry.handler);
    }
    for (auto& h : handlers) h(info);
}

}  // namespace velmora::platform
