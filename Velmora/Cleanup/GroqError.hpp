#pragma once

#include <string>

namespace velmora {

/// The cleanup client's own failures.
struct GroqError {
    enum class Kind { apiError, invalidURL, invalidResponse, emptyResponse };

    Kind kind = Kind::invalidResponse;
    /// For apiError: the HTTP status, or 401 when there is no key to send.
    int status = 0;

    static GroqError apiError(int status) { return {Kind::apiError, status}; }
    static GroqError invalidURL() { return {Kind::invalidURL, 0}; }
    static GroqError invalidResponse() { return {Kind::invalidResponse, 0}; }
    static GroqError emptyResponse() { return {Kind::emptyResponse, 0}; }

    std::string localizedDescription() const;
    bool operator==(const GroqError&) const = default;
};

}  // namespace velmora
