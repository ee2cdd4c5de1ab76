/*
 * Writes a chat-completions request as compact JSON and reads a reply back into typed choices,
 * reporting each failure as a JsonCodingError with a kind and a dotted path. encode builds an
 * insertion-ordered object so fields keep the request's declared order. decodeChatResponse checks
 * the root, then each choice's message, role and content, through one field reader that records
 * the problem and makes decoding stop at it. localizedDescription turns the kind into a fixed
 * sentence for logs.
 */
#include "GroqChat.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Json.hpp"

namespace velmora {

using Json = nlohmann::json;
using nlohmann::ordered_json;

// dataCorrupted and typeMismatch fall out of the switch to the shared "isn't in the correct
// format" sentence; the path never appears in any of the sentences.
std::string JsonCodingError::localizedDescription() const {
    switch (kind) {
        case Kind::invalidValue: return "The data couldn’t be written because it isn’t in the correct format.";
        case Kind::keyNotFound:
        case Kind::valueNotFound: return "The data couldn’t be read because it is missing.";
        case Kind::dataCorrupted:
        case Kind::typeMismatch: break;
    }
    return "The data couldn’t be read because it isn’t in the correct format.";
}

std::variant<std::string, JsonCodingError> encode(const GroqChatRequest& request) {
    // ordered_json rather than json keeps keys in insertion order, so the body reads model,
    // messages, temperature, max_tokens, response_format instead of being sorted alphabetically.
    ordered_json messages = ordered_json::array();
    for (const auto& m : request.messages) messages.push_back(ordered_json{{"role", m.role}, {"content", m.content}});
    ordered_json body = ordered_json::object();
    body["model"] = request.model;
    body["messages"] = std::move(messages);
    body["temperature"] = request.temperature;
    body["max_tokens"] = request.max_tokens;
    body["response_format"] = ordered_json{{"type", request.response_format.type}};
    try {
        // Strict: a text that is no UTF-8 fails the request rather than reaching the model altered.
        return body.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        // Only the type_error that the strict handler throws for bad UTF-8 is caught; the path is
        // "messages" whichever string held the bad bytes.
        return JsonCodingError{JsonCodingError::Kind::invalidValue, "messages"};
    }
}

namespace {

// Reads a required field; nullptr with `error` set when it is absent, null or of another type.
const Json* field(const Json& object, const char* key, Json::value_t type, const std::string& path,
                  std::optional<JsonCodingError>& error) {
    // Assumes object is a JSON object: callers pass the root or a value already checked to be one.
    auto it = object.find(key);
    // For example path "choices[0].message" and key "role" give "choices[0].message.role"; the
    // top-level "choices" with an empty path stays "choices".
    std::string where = path.empty() ? key : path + "." + key;
    if (it == object.end()) {
        error = JsonCodingError{JsonCodingError::Kind::keyNotFound, where};
        return nullptr;
    }
    // Null is tested before the type, so an explicit null reports valueNotFound rather than
    // typeMismatch.
    if (it->is_null()) {
        error = JsonCodingError{JsonCodingError::Kind::valueNotFound, where};
        return nullptr;
    }
    if (it->type() != type) {
        error = JsonCodingError{JsonCodingError::Kind::typeMismatch, where};
        return nullptr;
    }
    return &*it;
}

}  // namespace

std::variant<GroqChatResponse, JsonCodingError> decodeChatResponse(const platform::Bytes& body) {
    auto parsed = json::parse(body);
    // An empty parse result means the bytes are no JSON; the path is empty because no field was
    // reached.
    if (!parsed) return JsonCodingError{JsonCodingError::Kind::dataCorrupted, ""};
    const Json root = std::move(*parsed);
    if (!root.is_object()) return JsonCodingError{JsonCodingError::Kind::typeMismatch, ""};

    std::optional<JsonCodingError> error;
    const Json* choices = field(root, "choices", Json::value_t::array, "", error);
    if (!choices) return *error;

    GroqChatResponse response;
    // An empty choices array passes here and yields a response with no choices, which the caller
    // must handle.
    for (std::size_t i = 0; i < choices->size(); ++i) {
        const std::string at = "choices[" + std::to_string(i) + "]";
        const Json& choice = (*choices)[i];
        // A choice that is not an object is reported under its own index, e.g. "choices[2]"; null
        // counts as missing, anything else as the wrong type.
        if (!choice.is_object())
            return JsonCodingError{choice.is_null() ? JsonCodingError::Kind::valueNotFound
                                                    : JsonCodingError::Kind::typeMismatch,
                                   at};
        const Json* message = field(choice, "message", Json::value_t::object, at, error);
        if (!message) return *error;
        const Json* role = field(*message, "role", Json::value_t::string, at + ".message", error);
        if (!role) return *error;
        const Json* content = field(*message, "content", Json::value_t::string, at + ".message", error);
        if (!content) return *error;
        // Only role and content are kept from each message; any other keys in the choice or
        // message are ignored.
        response.choices.push_back(GroqChoice{GroqMessage{role->get<std::string>(), content->get<std::string>()}});
    }
    return response;
}

}  // namespace velmora
