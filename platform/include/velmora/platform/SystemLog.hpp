/*
 * A sink that takes single lines for the system log.
 */
#pragma once

#include <string>

namespace velmora::platform {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void log(const std::string& line) = 0;
};

}  // namespace velmora::platform
