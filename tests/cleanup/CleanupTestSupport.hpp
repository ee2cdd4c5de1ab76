#pragma once

#include "TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Shared/SharedDefaults.hpp"

namespace velmora::cleanup_test {

using test::TempDir;

/// The messages of the debug log, without their "[time] " stamps.
inline std::vector<std::string> debugMessages(const SharedDefaults& shared) {
    std::vector<std::string> out;
    std::istringstream in(shared.defaults->stringForKey(SharedDefaults::debugLogKey).value_or(""));
    for (std::string line; std::getline(in, line);) {
        auto close = line.find("] ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
}

inline std::string chatReply(const std::string& content) {
    // Content is put in as a JSON string by hand so that the tests control its exact bytes.
    std::string escaped;
    for (char c : content) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        if (c == '\n' || c == '\t' || c == '\r') {
            escaped += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            continue;
        }
        escaped.push_back(c);
    }
    return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":")" + escaped +
           R"("},"finish_reason":"stop"}],"usage":{}})";
}

}  // namespace velmora::cleanup_test
