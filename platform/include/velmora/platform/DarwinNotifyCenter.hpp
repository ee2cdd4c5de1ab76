#pragma once

#include <functional>
#include <string>

namespace velmora::platform {

/// System-wide named notifications without payload, delivered to every observing process of the user.
///
/// A registration is (observer, name). The callback runs on the center's own delivery thread, never
/// on the poster's stack; it must not block.
class DarwinNotifyCenter {
public:
    using Callback = std::function<void(const void* observer, const std::string& name)>;

    virtual ~DarwinNotifyCenter() = default;
    virtual void addObserver(const void* observer, const std::string& name, Callback callback) = 0;
    virtual void removeObserver(const void* observer, const std::string& name) = 0;
    virtual void removeEveryObserver(const void* observer) = 0;
    virtual void post(const std::string& name) = 0;
};

}  // namespace velmora::platform
