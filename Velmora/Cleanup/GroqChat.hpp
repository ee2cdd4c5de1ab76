#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/platform/Defaults.hpp"

namespace velmora {

/// The chat-completions wire format, as far as the cleanup client uses it.

struct GroqMessage {
    std::string role;
    std::string content;
    bool operator==(const GroqMessage&) const = default;
};

struct ResponseFormat {
    std::string type = "json_object";
};

struct GroqChatRequest {
    std::string model;
    std::vector<GroqMessage> messages;
    double temperature = 0;
    int max_tokens = 1024;
    ResponseFormat response_format;
};

struct GroqChoice {
    GroqMessage message;
};

struct GroqChatResponse {
    std::vector<GroqChoice> choices;
};

/// A record that could not be written or read as JSON.
struct JsonCodingError {
    enum class Kind {
        /// A text that is no UTF-8 could not be written.
        invalidValue,
        /// The bytes are no JSON.
        dataCorrupted,
        /// A required field is absent.
        keyNotFound,
        /// A required field is null.
        valueNotFound,
        /// A field holds another JSON type.
        typeMismatch,
    };
    Kind kind = Kind::dataCorrupted;
    /// Where in the record, for people reading a failure ("choices[0].message.content").
    std::string path;

    std::string localizedDescription() const;
};

/// Compact JSON, fields in declaration order, strings in UTF-8 as they are.
std::variant<std::string, JsonCodingError> encode(const GroqChatRequest& request);
/// Every field is required, in every choice; other keys are ignored.
std::variant<GroqChatResponse, JsonCodingError> decodeChatResponse(const platform::Bytes& body);

}  // namespace velmora
