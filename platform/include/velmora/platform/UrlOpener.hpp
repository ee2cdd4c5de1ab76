#pragma once

#include <string>

namespace velmora::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Hands the URL to whatever handles its scheme. False when nothing took it.
    virtual bool open(const std::string& url) = 0;
};

}  // namespace velmora::platform
