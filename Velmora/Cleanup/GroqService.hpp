#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Cleanup/GroqChat.hpp"
#include "Cleanup/GroqError.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/platform/Bundle.hpp"
#include "velmora/platform/HttpClient.hpp"

namespace velmora {

/// Turns the raw text of a finished dictation into clean written text. Short texts get a fixed
/// quick clean; longer ones go to Groq's hosted chat completions, with the quick clean as the
/// answer to every failure, so a caller always gets text back.
///
/// Immutable once built; usable from any thread, with overlapping calls. A request still in
/// flight when the service goes (at the end of the process) never touches it again: its caller
/// gets the quick clean, with no log line.
class GroqService {
public:
    static constexpr const char* defaultBaseURL = "https://api.groq.com";
    static constexpr const char* endpointPath = "/openai/v1/chat/completions";
    /// The deployment's environment may hold the key and point the client at another host.
    static constexpr const char* apiKeyVariable = "GROQ_API_KEY";
    static constexpr const char* baseURLVariable = "VELMORA_GROQ_BASE_URL";
    static constexpr const char* secretsResource = "Secrets";
    static constexpr const char* secretsKey = "GROQ_API_KEY";

    /// What the deployment decides: where the service is and, optionally, the key.
    struct Deployment {
        std::string endpoint = std::string(defaultBaseURL) + endpointPath;
        /// A key given by the environment; when set it is used instead of the Secrets resource.
        std::optional<std::string> apiKey;

        /// From GROQ_API_KEY and VELMORA_GROQ_BASE_URL (a scheme, host and optional port; the
        /// endpoint path is appended). Unset or empty variables leave the defaults. GROQ_API_KEY
        /// is removed from the environment once read.
        static Deployment fromEnvironment();
    };

    using Failure = std::variant<GroqError, platform::HttpError, JsonCodingError>;
    using Result = std::variant<std::string, Failure>;
    using TextCompletion = std::function<void(std::string text)>;
    using ResultCompletion = std::function<void(Result result)>;

    GroqService(SharedDefaults& debugLog, platform::HttpClient& http, platform::Bundle& bundle,
                Deployment deployment);
    GroqService(SharedDefaults& debugLog, platform::HttpClient& http, platform::Bundle& bundle);
    ~GroqService();
    GroqService(const GroqService&) = delete;
    GroqService& operator=(const GroqService&) = delete;

    /// The process's instance, built on first use on the installed platform and the environment.
    static GroqService& shared();

    /// Cleans a transcript. Never fails. The completion runs once: on the caller's thread when no
    /// request is made (three words or fewer, no key, an unusable endpoint), else on the task pool.
    void cleanup(std::string rawText, TextCompletion completion) const;

    /// The fixed local clean: capitalised, one leading filler dropped, closed with a full stop.
    static std::string quickClean(std::string_view text);

    /// The key from the deployment's environment or the bundle's Secrets resource; "" when none.
    std::string loadAPIKey() const;

    /// Sends one trimmed transcript and returns the model's cleaned text. Completion as for cleanup.
    void requestCleanup(const std::string& text, ResultCompletion completion) const;

    /// The words of a trimmed transcript: pieces between blanks and tabs, line breaks not splitting.
    static std::size_t wordCount(std::string_view trimmed);
    /// The user message's text: backslashes doubled, then quotes escaped, then line feeds to blanks.
    static std::string userMessageContent(std::string_view text);
    /// The request body for a transcript, or why it cannot be written.
    std::variant<std::string, JsonCodingError> requestBody(std::string_view text) const;
    /// Writes the audit warnings for a successful cleanup to the debug log.
    void audit(std::string_view trimmedInput, std::string_view output, std::size_t inputWords) const;
    /// True for an https URL, or an http URL on this machine (a test server): the key never
    /// crosses a network in the clear.
    static bool isUsableEndpoint(std::string_view url);
    static std::string describe(const Failure& failure);
    bool hasAPIKey() const { return !apiKey_.empty(); }

    static const std::string& defaultSystemPrompt();

    /// What stands for the key wherever a text to be logged holds it (some services echo it back).
    static constexpr const char* redactedKey = "[redacted]";

private:
    /// Every line goes through here, the key taken out.
    void log(std::string_view message) const;
    std::string redacted(std::string_view text) const;
    std::string redactedPrefix(std::string_view text, std::size_t characters) const;
    Result decodeReply(platform::HttpResult reply) const;

    /// Shared with every request in flight; a reply is handled only while `alive`, under `mutex`.
    struct Lifetime {
        std::recursive_mutex mutex;
        bool alive = true;
    };
    const std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    SharedDefaults& debugLog_;
    platform::HttpClient& http_;
    platform::Bundle& bundle_;
    const std::optional<std::string> environmentKey_;
    const std::string apiKey_;  // never logged, shown or written; sent only in the Authorization header

public:
    const std::string endpoint;
    const std::string model = "llama-3.1-8b-instant";
    /// Seconds.
    const double timeout = 3;
    /// A chat reply is a few kilobytes; anything past this fails as a bad reply.
    static constexpr std::size_t maxReplyBytes = 1 << 20;
    const std::string systemPrompt = defaultSystemPrompt();

    static constexpr const char* leadingFillers[] = {"um ", "uh ", "so ", "like ", "well "};
    static constexpr const char* selfCorrectionPhrases[] = {"no make it", "no wait",  "actually",
                                                            "scratch that", "i mean", "no i said"};
    static constexpr const char* conversationalOpenings[] = {"sure",      "of course", "here",
                                                             "i'd be happy", "certainly", "i can"};
    static constexpr const char* sentenceEnds[] = {".", "!", "?"};
};

}  // namespace velmora
