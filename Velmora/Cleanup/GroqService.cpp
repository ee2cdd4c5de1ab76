/*
 * Cleans dictated transcripts: trimmed text of three words or fewer gets the local quickClean,
 * longer text is posted to the chat-completions endpoint and the reply's JSON "text" value becomes
 * the result, with quickClean again on any failure. requestCleanup checks the key, endpoint and
 * body before sending; decodeReply turns the HTTP result into text or a Failure. Log lines pass
 * through redacted, which swaps the key for a marker. A shared Lifetime object, locked by every
 * reply handler and cleared by the destructor, keeps late replies from touching a destroyed
 * service.
 */
#include "GroqService.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Shared/Json.hpp"
#include "UnicodeText.hpp"
#include "velmora/platform/Environment.hpp"

namespace velmora {

using platform::HttpError;
using platform::HttpResponse;

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// rescanned: "\" to "\\" turns a\b into a\\b once. Callers pass a non-empty pattern; redacted
// checks the key first.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// The text with its first character replaced by that character's upper-case form.
std::string capitalisingFirstCharacter(std::string_view text) {
    // first is the byte length of the first character; an empty text gives zero and comes back
    // unchanged.
    std::size_t first = unicode::characterPrefixLength(text, 1);
    if (first == 0) return std::string(text);
    return unicode::uppercased(text.substr(0, first)) + std::string(text.substr(first));
}

bool startsWithAny(std::string_view text, const auto& prefixes) {
    for (const char* p : prefixes)
        if (unicode::hasCharacterPrefix(text, p)) return true;
    return false;
}

// localhost, [::1] or a dotted IPv4 address in 127.0.0.0/8.
bool isLoopbackHost(std::string_view host) {
    // IPv6 loopback matches only as exactly "[::1]", because isUsableEndpoint keeps the brackets
    // on the host.
    if (host == "localhost" || host == "[::1]") return true;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        // stoi cannot overflow here: the part is at most three digits.
        if (std::stoi(std::string(part)) > 255) return false;
        if (++parts == 1 && part != "127") return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// An empty variable counts as unset, so an empty VELMORA_GROQ_BASE_URL keeps the default endpoint.
const char* getenvNonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

GroqService::Deployment GroqService::Deployment::fromEnvironment() {
    Deployment d;
    if (const char* base = getenvNonEmpty(baseURLVariable)) {
        std::string url = base;
        while (!url.empty() && url.back() == '/') url.pop_back();
        d.endpoint = url + endpointPath;
    }
    // Taken out of the environment once read, so no child process inherits it.
    d.apiKey = platform::takeEnvironmentVariable(apiKeyVariable);
    return d;
}

// Initialiser order follows declaration order: debugLog_, bundle_ and environmentKey_ are declared
// before apiKey_, so they are set when loadAPIKey runs in apiKey_'s initialiser.
GroqService::GroqService(SharedDefaults& debugLog, platform::HttpClient& http, platform::Bundle& bundle,
                         Deployment deployment)
    : debugLog_(debugLog),
      http_(http),
      bundle_(bundle),
      environmentKey_(std::move(deployment.apiKey)),
      apiKey_(loadAPIKey()),
      endpoint(std::move(deployment.endpoint)) {}

// Deployment{} means the default endpoint and no environment key, so the key can come only from
// the Secrets resource.
GroqService::GroqService(SharedDefaults& debugLog, platform::HttpClient& http, platform::Bundle& bundle)
    : GroqService(debugLog, http, bundle, Deployment{}) {}

GroqService::~GroqService() {
    // Waits for a reply being handled right now; later replies find the service gone.
    std::lock_guard lock(lifetime_->mutex);
    // Each pending handler holds its own shared_ptr to the Lifetime, so the flag outlives the
    // service and is read under this same mutex.
    lifetime_->alive = false;
}

GroqService& GroqService::shared() {
    // A function-local static is built once, even when first calls race; a platform without an
    // HTTP client or bundle stops the process.
    static GroqService instance = [] {
        auto& p = platform::Platform::current();
        if (!p.http || !p.bundle) platform::fatalError(p.systemLog.get(), "The platform has no HTTP client or bundle.");
        return GroqService(SharedDefaults::shared(), *p.http, *p.bundle, Deployment::fromEnvironment());
    }();
    return instance;
}

void GroqService::log(std::string_view message) const { debugLog_.appendDebugLog(redacted(message)); }

std::string GroqService::redacted(std::string_view text) const {
    // With no key there is nothing to hide, and replacingAll is never handed an empty pattern.
    if (apiKey_.empty()) return std::string(text);
    return replacingAll(std::string(text), apiKey_, redactedKey);
}

std::string GroqService::redactedPrefix(std::string_view text, std::size_t characters) const {
    // Redacted before it is cut, so that a key across the cut leaves no piece of itself behind.
    return unicode::prefixCharacters(redacted(text), characters);
}

// Order: a non-empty environment key, then a non-empty string under secretsKey in Secrets.plist; a
// value of another type there counts as absent, and the fallback is a log line and "".
std::string GroqService::loadAPIKey() const {
    if (environmentKey_ && !environmentKey_->empty()) return *environmentKey_;
    if (auto url = bundle_.urlForResource(secretsResource, "plist")) {
        // Only the one key is taken from the file.
        if (auto value = bundle_.readValue(*url, secretsKey)) {
            if (const auto* key = std::get_if<std::string>(&*value); key && !key->empty()) return *key;
        }
    }
    // Straight to the log: this runs while the service is being built, before there is a key to
    // redact (and the line holds none).
    debugLog_.appendDebugLog("APP: ⚠️ GROQ API KEY NOT FOUND in Secrets.plist — transcript cleanup will fail");
    return {};
}

// Trace: "hello  world\tnow" counts 3, since runs of blanks and tabs separate once; "a\nb" counts
// 1, since a line feed does not separate.
std::size_t GroqService::wordCount(std::string_view trimmed) {
    std::size_t n = 0;
    bool inWord = false;
    for (char c : trimmed) {
        bool separator = c == ' ' || c == '\t';
        if (!separator && !inWord) ++n;
        inWord = !separator;
    }
    return n;
}

// Trace: "um okay then" is capitalised to "Um okay then", its lowercase copy starts with "um ",
// three bytes go, the rest becomes "Okay then", and a full stop gives "Okay then.". Only the first
// matching filler is dropped, and it needs its trailing blank.
std::string GroqService::quickClean(std::string_view input) {
    std::string text = capitalisingFirstCharacter(input);
    const std::string lower = unicode::lowercased(text);
    for (std::string_view filler : leadingFillers) {
        if (!unicode::hasCharacterPrefix(lower, filler)) continue;
        // The fillers are ASCII: one character per byte.
        std::size_t drop = unicode::characterPrefixLength(text, filler.size());
        text = capitalisingFirstCharacter(std::string_view(text).substr(drop));
        break;
    }
    bool closed = false;
    // Text already ending in ".", "!" or "?" gets no extra stop: "Really?" stays as it is.
    for (const char* end : sentenceEnds) closed = closed || unicode::hasCharacterSuffix(text, end);
    if (!closed) text += ".";
    return text;
}

// Only writes warnings to the log; the output handed to the caller is not changed.
void GroqService::audit(std::string_view trimmedInput, std::string_view output, std::size_t inputWords) const {
    const std::string input = unicode::lowercased(trimmedInput);
    const std::string out = unicode::lowercased(output);

    // Phrases match as substrings anywhere in the lowercased input, so "factually" also matches
    // "actually"; at most one line is logged.
    for (std::string_view phrase : selfCorrectionPhrases) {
        if (input.find(phrase) != std::string::npos) {
            log("APP: 🔍 GROQ_AUDIT: self-correction detected in input — verify output applied it");
            break;
        }
    }
    // Warns only when the input itself does not open the same way: input "sure thing" cleaned to
    // "Sure thing." gives no warning.
    if (startsWithAny(out, conversationalOpenings) && !startsWithAny(input, conversationalOpenings))
        log("APP: ⚠️ GROQ_AUDIT: output looks conversational — prompt may have leaked");

    bool punctuated = output.find_first_of(".!?") != std::string_view::npos;
    // An output with no ".", "!" or "?" is flagged only when the input had more than five words.
    if (!punctuated && inputWords > 5)
        log("APP: ⚠️ GROQ_AUDIT: no punctuation in " + std::to_string(inputWords) + "-word output");
}

void GroqService::cleanup(std::string rawText, TextCompletion completion) const {
    // A blank or whitespace-only transcript is handed back exactly as given, not trimmed.
    std::string trimmed = unicode::trimmingWhitespaceAndNewlines(rawText);
    if (trimmed.empty()) {
        completion(std::move(rawText));
        return;
    }
    const std::size_t words = wordCount(trimmed);
    // words < 4 means up to three words: "thanks a lot" becomes "Thanks a lot." with no request.
    if (words < 4) {
        std::string result = quickClean(trimmed);
        log("APP: Quick clean (≤3 words): '" + result + "'");
        completion(std::move(result));
        return;
    }
    log("APP: Groq cleanup (" + std::to_string(words) + " words)...");
    log("APP: 📝 GROQ_IN: " + redactedPrefix(trimmed, 200));

    // The handler copies trimmed and words, because this frame is gone when the reply arrives.
    requestCleanup(trimmed, [this, life = lifetime_, trimmed, words, completion = std::move(completion)](Result result) {
        // requestCleanup's handler already holds this mutex on the same thread when it calls this
        // completion; the recursive mutex lets it be locked again here.
        std::lock_guard lock(life->mutex);
        if (!life->alive) {
            // The service is gone (the process is ending): answer without touching it.
            completion(quickClean(trimmed));
            return;
        }
        // Every failure, from a missing key to an unreadable reply, ends in quickClean, so the
        // caller always gets text.
        if (auto* failure = std::get_if<Failure>(&result)) {
            log("APP: ❌ GROQ_FAIL: " + describe(*failure) + " — using quick clean");
            completion(quickClean(trimmed));
            return;
        }
        std::string output = std::get<std::string>(std::move(result));
        log("APP: ✅ GROQ_OUT: " + redactedPrefix(output, 200));
        audit(trimmed, output, words);
        completion(std::move(output));
    });
}

// Backslashes are doubled first, so the backslashes added before quotes are not doubled again:
// a"b\c becomes Input: "a\"b\\c". Line feeds become blanks, keeping the message on one line like
// the prompt's examples.
std::string GroqService::userMessageContent(std::string_view text) {
    std::string escaped = replacingAll(std::string(text), "\\", "\\\\");
    escaped = replacingAll(std::move(escaped), "\"", "\\\"");
    escaped = replacingAll(std::move(escaped), "\n", " ");
    return "Input: \"" + escaped + "\"";
}

// encode is the only source of an error here, from text that is not valid UTF-8.
std::variant<std::string, JsonCodingError> GroqService::requestBody(std::string_view text) const {
    GroqChatRequest request;
    request.model = model;
    request.messages = {GroqMessage{"system", systemPrompt}, GroqMessage{"user", userMessageContent(text)}};
    request.temperature = 0;
    request.max_tokens = 1024;
    return encode(request);
}

bool GroqService::isUsableEndpoint(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    std::string_view rest;
    bool secure = false;
    if (url.substr(0, 8) == "https://") {
        rest = url.substr(8);
        secure = true;
    } else if (url.substr(0, 7) == "http://") {
        rest = url.substr(7);
    } else {
        return false;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;  // no credentials in the URL
    std::string_view host = authority;
    // A bracketed IPv6 host keeps its brackets and loses only what follows "]", such as a port;
    // other hosts are cut at the first ":".
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return false;
    // Any non-empty host is accepted over https.
    if (secure) return true;
    return isLoopbackHost(host);
}

std::string GroqService::describe(const Failure& failure) {
    struct Describe {
        std::string operator()(const GroqError& e) const { return e.localizedDescription(); }
        std::string operator()(const HttpError& e) const { return e.localizedDescription; }
        std::string operator()(const JsonCodingError& e) const { return e.localizedDescription(); }
    };
    return std::visit(Describe{}, failure);
}

void GroqService::requestCleanup(const std::string& text, ResultCompletion completion) const {
    // A missing key is reported as a 401 without sending anything.
    if (apiKey_.empty()) {
        log("APP: ⚠️ GROQ API KEY IS EMPTY");
        completion(Failure{GroqError::apiError(401)});
        return;
    }
    if (!isUsableEndpoint(endpoint)) {
        completion(Failure{GroqError::invalidURL()});
        return;
    }
    auto body = requestBody(text);
    if (auto* error = std::get_if<JsonCodingError>(&body)) {
        completion(Failure{*error});
        return;
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    // The key leaves the process only in this header.
    request.headers = {{"Authorization", "Bearer " + apiKey_}, {"Content-Type", "application/json"}};
    const std::string& json = std::get<std::string>(body);
    request.body.assign(json.begin(), json.end());
    request.timeout = platform::seconds(timeout);
    // The reply is capped at maxReplyBytes and the request times out after the timeout member's
    // seconds.
    request.maxResponseBytes = maxReplyBytes;

    // this is used only after alive has been checked under the lock.
    http_.send(std::move(request), [this, life = lifetime_, completion = std::move(completion)](platform::HttpResult reply) {
        // Held while the reply is handled, so the service cannot go away in the middle of it.
        std::lock_guard lock(life->mutex);
        if (!life->alive) {
            // The service is gone: the caller gets a cancellation, and cleanup's own handler, also
            // seeing alive false, answers with quickClean.
            completion(Failure{HttpError::make(HttpError::Code::cancelled)});
            return;
        }
        completion(decodeReply(std::move(reply)));
    });
}

// Path: a transport error stays an HttpError; no status is invalidResponse; a status outside 200
// to 299 is logged with up to 100 characters of body (non-UTF-8 shown as "unknown") and becomes
// apiError; then the envelope is decoded and only the first choice's content is used.
GroqService::Result GroqService::decodeReply(platform::HttpResult reply) const {
    if (auto* error = std::get_if<HttpError>(&reply)) return Failure{std::move(*error)};
    const HttpResponse& response = std::get<HttpResponse>(reply);
    if (!response.statusCode) return Failure{GroqError::invalidResponse()};

    const int status = *response.statusCode;
    if (status < 200 || status > 299) {
        std::string_view raw(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        std::string bodyText = unicode::isValidUTF8(raw) ? std::string(raw) : std::string("unknown");
        log("APP: Groq API error " + std::to_string(status) + ": " + redactedPrefix(bodyText, 100));
        return Failure{GroqError::apiError(status)};
    }

    auto decoded = decodeChatResponse(response.body);
    if (auto* error = std::get_if<JsonCodingError>(&decoded)) return Failure{std::move(*error)};
    const auto& choices = std::get<GroqChatResponse>(decoded).choices;
    if (choices.empty()) return Failure{GroqError::emptyResponse()};

    const std::string& content = choices.front().message.content;
    if (unicode::trimmingWhitespaceAndNewlines(content).empty()) return Failure{GroqError::emptyResponse()};

    // The content must itself be a JSON object with a non-blank string "text": {"text": " Hello.
    // "} gives "Hello."; plain text or a non-string "text" is logged and fails as emptyResponse.
    auto parsed = json::parse(content);
    if (parsed && parsed->is_object()) {
        auto text = parsed->find("text");
        if (text != parsed->end() && text->is_string()) {
            std::string cleaned = unicode::trimmingWhitespaceAndNewlines(text->get_ref<const std::string&>());
            if (!cleaned.empty()) return cleaned;
        }
    }
    log("APP: ⚠️ JSON parse failed — raw content: " + redactedPrefix(content, 100));
    return Failure{GroqError::emptyResponse()};
}

}  // namespace velmora
