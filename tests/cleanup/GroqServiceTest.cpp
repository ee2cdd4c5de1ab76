/*
 * Unit tests of the cleanup service on the simulated platform. A SimWorld scheduler drives virtual
 * time, a SimHttpClient answers with queued or computed replies and records each request, and a
 * SimBundle supplies the Secrets resource. The fixture builds the service on first use, and clean
 * and request run the scheduler until idle so completions have fired before they return. Static
 * helpers such as quickClean, wordCount, userMessageContent and isUsableEndpoint are called
 * directly; other behaviour is checked through the result, the debug log lines and the recorded
 * requests.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CleanupTestSupport.hpp"
#include "Cleanup/GroqService.hpp"
#include "Cleanup/UnicodeText.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using cleanup_test::chatReply;
using cleanup_test::debugMessages;
using platform::HttpError;
using Reply = sim::SimHttpClient::Reply;

namespace {

const std::string kKey = "gsk_unit_5f1c0ffee0ddba11";

// Turns a Result into one string, "text: …" or "failure: " plus the service's description, so a
// case can compare both kinds with a single expected value.
std::string describe(const GroqService::Result& r) {
    if (auto* text = std::get_if<std::string>(&r)) return "text: " + *text;
    return "failure: " + GroqService::describe(std::get<GroqService::Failure>(r));
}

class GroqServiceTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: tmp and world before app, which uses both, and
    // app before shared, which opens on app.platform(). Secrets is filled before any service
    // exists, because service() builds lazily.
    GroqServiceTest() : app(world, tmp.path()), shared(SharedDefaults::open(app.platform())) {
        app.bundle->setDictionary("Secrets", "plist", {{"GROQ_API_KEY", kKey}});
    }

    // Checks both the debug log in the defaults and the simulated system log.
    void TearDown() override {
        // The key goes into the Authorization header and nowhere else.
        for (const auto& line : debugMessages(*shared)) EXPECT_EQ(line.find(kKey), std::string::npos);
        for (const auto& line : app.systemLog->lines()) EXPECT_EQ(line.find(kKey), std::string::npos);
    }

    GroqService& service() {
        // Uses the three-argument constructor, so these tests run with the default deployment: the
        // real HTTPS endpoint and no key from the environment.
        if (!service_) service_ = std::make_unique<GroqService>(*shared, *app.http, *app.bundle);
        return *service_;
    }

    // The completion writes into out by reference. Running the scheduler until idle lets delayed
    // replies arrive, and out stays empty only if the completion never ran.
    std::optional<std::string> clean(const std::string& raw) {
        std::optional<std::string> out;
        service().cleanup(raw, [&](std::string text) { out = std::move(text); });
        world.scheduler.runUntilIdle();
        return out;
    }

    // requestCleanup gives the raw Result, success text or Failure, with no quick-clean fallback.
    std::optional<GroqService::Result> request(const std::string& text) {
        std::optional<GroqService::Result> out;
        service().requestCleanup(text, [&](GroqService::Result r) { out = std::move(r); });
        world.scheduler.runUntilIdle();
        return out;
    }

    std::vector<std::string> log() const { return debugMessages(*shared); }
    // Setting the log key to "" empties the debug log read by log().
    void clearLog() { shared->defaults->setString(SharedDefaults::debugLogKey, ""); }

    cleanup_test::TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    std::unique_ptr<SharedDefaults> shared;
    std::unique_ptr<GroqService> service_;
};

// ---- quick clean ---------------------------------------------------------------------------

TEST(QuickCleanTest, CapitalisesDropsOneFillerAndCloses) {
    // From the cases: only one leading filler is dropped, matched in any case, and it must be
    // followed by a plain blank. A comma ("um,") or an accent on the blank keeps it. Upper-casing
    // works on whole characters and may lengthen the text. A full stop is added unless the text
    // ends in ".", "!" or "?", so even "" becomes ".".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"hello there", "Hello there."},
        {"um can you call me", "Can you call me."},
        {"so so what", "So what."},
        {"Wait!", "Wait!"},
        {"um, okay", "Um, okay."},
        {"uh um hi", "Um hi."},             // one filler at most
        {"UM hello", "Hello."},             // fillers match whatever the case
        {"well well", "Well."},
        {"like I said", "I said."},
        {"umbrella time", "Umbrella time."},  // "um" without its blank is no filler
        {"done?", "Done?"},
        {"wait…", "Wait…."},                // an ellipsis character is no sentence end
        {"ß is small", "SS is small."},     // upper case may be longer than one character
        {"ǆungla", "Ǆungla."},              // upper case, not title case
        {"e\u0301te", "E\u0301te."},        // a base letter and its accent are one character
        {"um \u0301x", "Um \u0301x."},      // the blank carries an accent: not "um " then text
        {"so ", "."},                       // the filler was all there was
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(GroqService::quickClean(c.in), c.out) << '"' << c.in << '"';
}

// ---- cleanup without a request -------------------------------------------------------------

TEST_F(GroqServiceTest, ShortAndBlankTextsAreCleanedLocally) {
    // Blank texts come back unchanged with no log line. Texts of up to three words are
    // quick-cleaned locally and logged; in the log, line breaks are shown as blanks while the
    // returned text keeps them.
    struct Case {
        std::string raw;
        std::string result;
        std::vector<std::string> lines;
    } cases[] = {
        {"   ", "   ", {}},
        {" \n\t", " \n\t", {}},
        {"ok", "Ok.", {"APP: Quick clean (≤3 words): 'Ok.'"}},
        {"  call me back \n", "Call me back.", {"APP: Quick clean (≤3 words): 'Call me back.'"}},
        // A line break does not split words: two words, and the break stays (the log shows a blank).
        {"hello\nworld there", "Hello\nworld there.", {"APP: Quick clean (≤3 words): 'Hello world there.'"}},
        {"a\t\tb  c", "A\t\tb  c.", {"APP: Quick clean (≤3 words): 'A\t\tb  c.'"}},
    };
    for (const auto& c : cases) {
        clearLog();
        EXPECT_EQ(clean(c.raw), c.result) << c.raw;
        EXPECT_EQ(log(), c.lines) << c.raw;
    }
    // None of the cases sent a request.
    EXPECT_TRUE(app.http->requests().empty());
}

TEST(WordCountTest, BlanksAndTabsSplitLineBreaksDoNot) {
    // Only blanks and tabs split words, and runs count once: four words. Line feeds, carriage
    // returns and the no-break space join, so the next two strings are one word each.
    EXPECT_EQ(GroqService::wordCount("one two\tthree  four"), 4u);
    EXPECT_EQ(GroqService::wordCount("one\ntwo\r\nthree"), 1u);
    EXPECT_EQ(GroqService::wordCount("one\u00a0two"), 1u);
    EXPECT_EQ(GroqService::wordCount(""), 0u);
}

// ---- the request ---------------------------------------------------------------------------

TEST(UserMessageTest, EscapesBackslashThenQuoteThenLineFeed) {
    // The quote, backslash and line feed are rewritten; carriage returns and tabs are kept as they
    // are. For the input backslash-quote: doubling the backslash gives two backslashes, then
    // escaping the quote adds one more. Done in the other order, the quote's new backslash would
    // be doubled as well.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", R"(Input: "plain")"},
        {R"(say "hi")", R"(Input: "say \"hi\"")"},
        {R"(a\b)", R"(Input: "a\\b")"},
        {"one\ntwo", R"(Input: "one two")"},
        {"one\r\ntwo\tthree", "Input: \"one\r two\tthree\""},  // carriage returns and tabs stay
        // The quote's new backslash is not doubled again: backslashes go first.
        {R"(\")", R"(Input: "\\\"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(GroqService::userMessageContent(c.in), c.out) << c.in;
}

TEST_F(GroqServiceTest, SendsOnePostWithTheFixedRequest) {
    app.http->enqueue(Reply::status(200, chatReply(R"({"text": "Ok."})")));
    // The transcript holds a quote, a backslash and a line feed, so it exercises all three
    // rewrites of userMessageContent.
    const std::string transcript = "she said \"no\" \\ then\nleft";
    auto result = request(transcript);
    ASSERT_TRUE(result);
    EXPECT_EQ(describe(*result), "text: Ok.");

    auto sent = app.http->requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://api.groq.com/openai/v1/chat/completions");
    // The 3 s time-out travels with the request itself.
    EXPECT_EQ(r.timeout, platform::seconds(3));
    // Compared without printing: a failure must not show the key.
    EXPECT_TRUE(r.headers == (platform::HttpHeaders{{"Authorization", "Bearer " + kKey},
                                                   {"Content-Type", "application/json"}}));

    std::string body(r.body.begin(), r.body.end());
    // Each backslash of the content is written as two by the encoder.
    EXPECT_NE(body.find(R"(Input: \"she said \\\"no\\\" \\\\ then left\")"), std::string::npos) << body;
    auto json = nlohmann::json::parse(body);
    // Exactly five top-level fields: model, temperature, max_tokens, response_format and messages.
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json["model"], "llama-3.1-8b-instant");
    EXPECT_EQ(json["temperature"], 0);
    // max_tokens must be encoded as an integer, not as a floating-point number.
    EXPECT_TRUE(json["max_tokens"].is_number_integer());
    EXPECT_EQ(json["max_tokens"], 1024);
    EXPECT_EQ(json["response_format"], nlohmann::json({{"type", "json_object"}}));
    ASSERT_EQ(json["messages"].size(), 2u);
    EXPECT_EQ(json["messages"][0], nlohmann::json({{"role", "system"}, {"content", service().systemPrompt}}));
    EXPECT_EQ(json["messages"][1],
              nlohmann::json({{"role", "user"}, {"content", R"(Input: "she said \"no\" \\ then left")"}}));
}

TEST(SystemPromptTest, IsTheFixedSixtyFourLineText) {
    const std::string& prompt = GroqService::defaultSystemPrompt();
    // 2846 bytes with 63 line feeds means 64 lines, and the last line has no feed after it.
    EXPECT_EQ(prompt.size(), 2846u);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 63);  // 64 lines, no feed after the last
    EXPECT_NE(prompt.back(), '\n');
    EXPECT_TRUE(unicode::isValidUTF8(prompt));
    EXPECT_EQ(prompt.substr(0, prompt.find('\n')), "## Identity");
    EXPECT_EQ(prompt.substr(prompt.rfind('\n') + 1), R"(Output: {"text": "Let's go with plan B instead."})");
    EXPECT_NE(prompt.find("- Fix contractions: dont → don't, cant → can't, im → I'm, wont → won't\n"), std::string::npos);
}

// ---- replies -------------------------------------------------------------------------------

TEST_F(GroqServiceTest, DecodesRepliesAndReportsEachFailure) {
    // prose is 130 characters, but its log line keeps only the first 100.
    const std::string prose(130, 'p');
    const std::string long429 = std::string(100, 'r') + "-cut-here";
    // The two bytes between the braces are not valid UTF-8, so the body cannot be read as text.
    platform::Bytes notUtf8{'{', 0xC3, 0x28, '}'};
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", Reply::status(200, chatReply(R"({"text":"Call me at noon."})")),
                     "text: Call me at noon.", {}});
    cases.push_back({"padded text", Reply::status(200, chatReply("{\"text\": \" \\n Padded.\\n  \"}")),
                     "text: Padded.", {}});
    cases.push_back({"padded content", Reply::status(200, chatReply("\n  {\"text\":\"Ok.\"}  \n")), "text: Ok.", {}});
    cases.push_back({"first of several choices",
                     Reply::status(200, R"({"choices":[{"message":{"role":"a","content":"{\"text\":\"One.\"}"}},)"
                                        R"({"message":{"role":"a","content":"{\"text\":\"Two.\"}"}}]})"),
                     "text: One.", {}});
    // 299 is accepted like 200, so any status from 200 to 299 counts as success.
    cases.push_back({"2xx edge", Reply::status(299, chatReply(R"({"text":"Fine."})")), "text: Fine.", {}});
    cases.push_back({"prose", Reply::status(200, chatReply(prose)), "failure: Empty response from Groq",
                     {"APP: ⚠️ JSON parse failed — raw content: " + std::string(100, 'p')}});
    // These four contents are JSON but lack a non-blank string "text". Each is logged whole
    // because each is shorter than 100 characters.
    for (const char* content : {R"(["text"])", R"({"txt":"a"})", R"({"text":5})", R"({"text":" \n "})"})
        cases.push_back({content, Reply::status(200, chatReply(content)), "failure: Empty response from Groq",
                         {std::string("APP: ⚠️ JSON parse failed — raw content: ") + content}});
    cases.push_back({"no choices", Reply::status(200, R"({"choices":[]})"), "failure: Empty response from Groq", {}});
    cases.push_back({"blank content", Reply::status(200, chatReply(" \n\t ")), "failure: Empty response from Groq", {}});
    // A missing or null field, including a missing role or a missing choices key, reports
    // "missing". A wrong type, a bad later choice, non-JSON or non-UTF-8 reports "not in the
    // correct format".
    const std::string missing = "failure: The data couldn’t be read because it is missing.";
    const std::string wrong = "failure: The data couldn’t be read because it isn’t in the correct format.";
    cases.push_back({"null content", Reply::status(200, R"({"choices":[{"message":{"role":"a","content":null}}]})"),
                     missing, {}});
    cases.push_back({"no content", Reply::status(200, R"({"choices":[{"message":{"role":"a"}}]})"), missing, {}});
    cases.push_back({"no role", Reply::status(200, R"({"choices":[{"message":{"content":"{}"}}]})"), missing, {}});
    cases.push_back({"no choices key", Reply::status(200, R"({"error":"x"})"), missing, {}});
    cases.push_back({"bad second choice",
                     Reply::status(200, R"({"choices":[{"message":{"role":"a","content":"{\"text\":\"A.\"}"}},7]})"),
                     wrong, {}});
    cases.push_back({"content not a string",
                     Reply::status(200, R"({"choices":[{"message":{"role":"a","content":{"text":"A."}}}]})"), wrong, {}});
    cases.push_back({"not json", Reply::status(200, "<html>busy</html>"), wrong, {}});
    cases.push_back({"not utf-8", Reply::bytes(200, notUtf8), wrong, {}});
    cases.push_back({"429", Reply::status(429, long429), "failure: Groq API error: 429",
                     {"APP: Groq API error 429: " + std::string(100, 'r')}});
    cases.push_back({"500 empty", Reply::status(500, ""), "failure: Groq API error: 500", {"APP: Groq API error 500: "}});
    cases.push_back({"503 not utf-8", Reply::bytes(503, notUtf8), "failure: Groq API error: 503",
                     {"APP: Groq API error 503: unknown"}});
    // A redirect is not followed; 302 is reported as an API error with its body in the log.
    cases.push_back({"redirect", Reply::status(302, "moved"), "failure: Groq API error: 302",
                     {"APP: Groq API error 302: moved"}});
    {
        // A response carrying a body but no HTTP status yields "Invalid response".
        platform::HttpResponse notHttp;
        notHttp.body = platform::Bytes{'x'};
        cases.push_back({"not http", Reply{notHttp}, "failure: Invalid response from Groq", {}});
    }
    // A transport failure takes its message from the HttpError code and logs nothing.
    cases.push_back({"no network", Reply::failure(HttpError::Code::cannotConnectToHost),
                     "failure: Could not connect to the server.", {}});

    for (auto& c : cases) {
        clearLog();
        app.http->enqueue(std::move(c.reply));
        auto result = request("four words right here");
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(describe(*result), c.expected) << c.name;
        EXPECT_EQ(log(), c.lines) << c.name;
    }
}

TEST_F(GroqServiceTest, ApiErrorCarriesTheStatus) {
    app.http->enqueue(Reply::status(429, "slow down"));
    auto result = request("four words right here");
    ASSERT_TRUE(result);
    auto* failure = std::get_if<GroqService::Failure>(&*result);
    ASSERT_TRUE(failure);
    // The failure holds a GroqError equal to apiError(429), not only its text.
    EXPECT_EQ(std::get<GroqError>(*failure), GroqError::apiError(429));
}

TEST_F(GroqServiceTest, CountsCharactersNotBytesInLoggedPrefixes) {
    // 250 two-byte characters in words of five.
    std::string input;
    // 50 groups of four 'é' and a blank give 250 characters. The last blank is swapped for one
    // more 'é', which keeps 250 characters in 50 words, each 'é' being two bytes in UTF-8.
    for (int i = 0; i < 50; ++i) input += "éééé ";
    input.pop_back();
    input += "é";
    // The reply text's quotes are backslash-escaped, because it sits inside the JSON string of the
    // content field.
    const std::string body = "{\\\"text\\\":\\\"" + input + "\\\"}";
    app.http->enqueue(Reply::status(200, R"({"choices":[{"message":{"role":"a","content":")" + body + R"("}}]})"));
    EXPECT_EQ(clean(input), input);

    std::string first200;
    // The log keeps 200 characters, which is 40 groups ending in a blank. A cut at 200 bytes would
    // have stopped after 100 characters.
    for (int i = 0; i < 40; ++i) first200 += "éééé ";
    auto lines = log();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "APP: 📝 GROQ_IN: " + first200);
    EXPECT_EQ(lines[2], "APP: ✅ GROQ_OUT: " + first200);
    // The reply has 50 words and no punctuation, so the audit warns, while the output is still
    // used unchanged.
    EXPECT_EQ(lines[3], "APP: ⚠️ GROQ_AUDIT: no punctuation in 50-word output");
}

TEST_F(GroqServiceTest, FailuresFallBackToTheQuickCleanOfTheTrimmedText) {
    app.http->enqueue(Reply::status(429, "rate limited"));
    // The trimmed text is quick-cleaned: the leading "um" is dropped, the first letter raised and
    // a full stop added.
    EXPECT_EQ(clean("  um send the report today \n"), "Send the report today.");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "APP: Groq cleanup (5 words)...",
                         "APP: 📝 GROQ_IN: um send the report today",
                         "APP: Groq API error 429: rate limited",
                         "APP: ❌ GROQ_FAIL: Groq API error: 429 — using quick clean",
                     }));
}

TEST_F(GroqServiceTest, TimesOutAfterThreeSecondsOfVirtualTime) {
    // silence never answers, so only the time-out can end the call.
    app.http->enqueue(Reply::silence());
    std::optional<std::string> out;
    service().cleanup("please call me back later", [&](std::string t) { out = std::move(t); });
    // At 2.999 s of virtual time nothing has happened; one more millisecond reaches exactly 3 s
    // and fires the fallback.
    world.scheduler.advance(platform::seconds(2.999));
    EXPECT_FALSE(out);
    world.scheduler.advance(platform::milliseconds(1));
    EXPECT_EQ(out, "Please call me back later.");
    EXPECT_EQ(log().back(), "APP: ❌ GROQ_FAIL: The request timed out. — using quick clean");

    // A slow answer that still beats the time-out is used.
    clearLog();
    out.reset();
    // The reply arrives at 2.5 s, before the 3 s time-out, and is used as is.
    app.http->enqueue(Reply::status(200, chatReply(R"({"text":"Late, but fine."})")).after(platform::seconds(2.5)));
    service().cleanup("please call me back later", [&](std::string t) { out = std::move(t); });
    world.scheduler.advance(platform::seconds(3));
    EXPECT_EQ(out, "Late, but fine.");
}

TEST_F(GroqServiceTest, OverlappingCallsEachGetTheirOwnReply) {
    // The responder picks each reply by looking for "first" in the request body. The first call's
    // reply takes 2 s and the second's 1 s, so replies arrive in the reverse of call order.
    app.http->setResponder([](const platform::HttpRequest& r) {
        std::string body(r.body.begin(), r.body.end());
        bool first = body.find("first") != std::string::npos;
        return Reply::status(200, chatReply(first ? R"({"text":"First."})" : R"({"text":"Second."})"))
            .after(platform::seconds(first ? 2 : 1));
    });
    std::vector<std::string> done;
    service().cleanup("the first one here", [&](std::string t) { done.push_back(t); });
    service().cleanup("the second one here", [&](std::string t) { done.push_back(t); });
    world.scheduler.advance(platform::seconds(3));
    // Each completion got the text of its own request, in the order the replies arrived.
    EXPECT_EQ(done, (std::vector<std::string>{"Second.", "First."}));
}

// At the end of the process the service goes while a reply may still be on its way: that reply
// must not touch the service (no log line from it), and its caller still gets text.
TEST_F(GroqServiceTest, AReplyThatComesAfterTheServiceIsGoneNeverTouchesIt) {
    // The reply is due 1 s after the call.
    app.http->enqueue(Reply::status(200, chatReply(R"({"text":"Too late."})")).after(platform::seconds(1)));
    std::optional<std::string> out;
    service().cleanup("please call me back later", [&](std::string t) { out = std::move(t); });
    const auto before = log();
    // Destroying the service while the reply is pending ends the call with the quick clean, not
    // the late reply's text, and the late reply adds nothing to the log.
    service_.reset();
    world.scheduler.advance(platform::seconds(2));
    EXPECT_EQ(out, "Please call me back later.");
    EXPECT_EQ(log(), before);
}

// ---- audits --------------------------------------------------------------------------------

TEST_F(GroqServiceTest, AuditsWarnButNeverChangeTheOutput) {
    // Audit lines follow the GROQ_OUT line, in the order shown in each case.
    const std::string selfCorrection =
        "APP: 🔍 GROQ_AUDIT: self-correction detected in input — verify output applied it";
    const std::string conversational = "APP: ⚠️ GROQ_AUDIT: output looks conversational — prompt may have leaked";
    // A conversational opening such as "Sure", "Here" or even "Heretofore" is flagged by prefix
    // alone, but not when the input itself begins "sure". A six-word output with no punctuation is
    // flagged and a five-word one is not. "no wait", "Actually" and "i mean" in the input flag a
    // self-correction.
    struct Case {
        std::string input;
        std::string output;
        std::vector<std::string> audits;
    } cases[] = {
        {"i need three no wait two", "I need two.", {selfCorrection}},
        {"Give me five, Actually six", "Give me six.", {selfCorrection}},
        {"what is the weather like", "Sure, here is the weather.", {conversational}},
        {"sure thing send it now", "Sure, here is the weather.", {}},
        {"what is the weather like", "Here you go!", {conversational}},
        {"what is the weather like", "Heretofore unseen.", {conversational}},  // a plain prefix test
        {"please book a table now", "Please book a table now.", {}},
        {"one two three four five six", "one two three four five six", {"APP: ⚠️ GROQ_AUDIT: no punctuation in 6-word output"}},
        {"one two three four five", "one two three four five", {}},
        {"i mean we could try it", "I can try it", {selfCorrection, conversational,
                                                    "APP: ⚠️ GROQ_AUDIT: no punctuation in 6-word output"}},
    };
    for (const auto& c : cases) {
        clearLog();
        app.http->enqueue(Reply::status(200, chatReply(R"({"text":")" + c.output + R"("})")));
        EXPECT_EQ(clean(c.input), c.output) << c.input;
        auto lines = log();
        // There must be at least three lines: the two opening lines and GROQ_OUT.
        ASSERT_GE(lines.size(), 3u) << c.input;
        EXPECT_EQ(lines[2], "APP: ✅ GROQ_OUT: " + c.output);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.audits) << c.input;
    }
}

// ---- the key and the endpoint --------------------------------------------------------------

TEST_F(GroqServiceTest, KeyComesFromSecretsOrTheEnvironment) {
    const std::string notFound = "APP: ⚠️ GROQ API KEY NOT FOUND in Secrets.plist — transcript cleanup will fail";
    struct Case {
        const char* name;
        std::function<void(sim::SimBundle&)> arrange;
        std::optional<std::string> environmentKey;
        bool found;
    } cases[] = {
        {"present", [](sim::SimBundle&) {}, std::nullopt, true},
        {"no resource", [](sim::SimBundle& b) { b.removeResource("Secrets", "plist"); }, std::nullopt, false},
        {"unreadable", [](sim::SimBundle& b) { b.setUnreadable("Secrets", "plist"); }, std::nullopt, false},
        {"key missing", [](sim::SimBundle& b) { b.setDictionary("Secrets", "plist", {{"OTHER", kKey}}); },
         std::nullopt, false},
        {"not text", [](sim::SimBundle& b) { b.setDictionary("Secrets", "plist", {{"GROQ_API_KEY", std::int64_t{7}}}); },
         std::nullopt, false},
        {"empty", [](sim::SimBundle& b) { b.setDictionary("Secrets", "plist", {{"GROQ_API_KEY", std::string()}}); },
         std::nullopt, false},
        {"environment", [](sim::SimBundle& b) { b.removeResource("Secrets", "plist"); }, kKey, true},
        {"empty environment", [](sim::SimBundle& b) { b.removeResource("Secrets", "plist"); }, "", false},
    };
    for (const auto& c : cases) {
        // Each case starts again from a good Secrets resource before its arrange step changes or
        // removes it.
        app.bundle->setDictionary("Secrets", "plist", {{"GROQ_API_KEY", kKey}});
        c.arrange(*app.bundle);
        clearLog();
        GroqService::Deployment deployment;
        // apiKey stands for a key read from the environment. The key is found when Secrets is
        // missing, but an empty environment key counts as no key.
        deployment.apiKey = c.environmentKey;
        GroqService s(*shared, *app.http, *app.bundle, deployment);
        EXPECT_EQ(s.hasAPIKey(), c.found) << c.name;
        EXPECT_EQ(s.loadAPIKey(), c.found ? kKey : "") << c.name;
        // Once when the service is built, once for the explicit call.
        const std::vector<std::string> expected =
            c.found ? std::vector<std::string>{} : std::vector<std::string>{notFound, notFound};
        EXPECT_EQ(log(), expected) << c.name;
    }
}

TEST_F(GroqServiceTest, WithoutAKeyFourWordsGetTheQuickCleanAndNoRequest) {
    // With no Secrets resource the call fails like a 401 without any request. The five-word input
    // is long enough to skip the three-word local path.
    app.bundle->removeResource("Secrets", "plist");
    EXPECT_EQ(clean("um call me back soon"), "Call me back soon.");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "APP: ⚠️ GROQ API KEY NOT FOUND in Secrets.plist — transcript cleanup will fail",
                         "APP: Groq cleanup (5 words)...",
                         "APP: 📝 GROQ_IN: um call me back soon",
                         "APP: ⚠️ GROQ API KEY IS EMPTY",
                         "APP: ❌ GROQ_FAIL: Groq API error: 401 — using quick clean",
                     }));
    EXPECT_TRUE(app.http->requests().empty());
}

TEST(EndpointTest, OnlyHttpsOrThisMachineCarriesTheKey) {
    // Plain http is accepted only for this machine: localhost, [::1], or a full four-part 127
    // address with no part above 255. Otherwise only https to a named host is accepted.
    // Credentials in the URL, an empty host, other schemes, blanks and "" are rejected.
    struct Case {
        const char* url;
        bool usable;
    } cases[] = {
        {"https://api.groq.com/openai/v1/chat/completions", true},
        {"https://proxy.example:8443/openai/v1/chat/completions", true},
        {"http://127.0.0.1:8080/openai/v1/chat/completions", true},
        {"http://localhost/openai/v1/chat/completions", true},
        {"http://[::1]:9/openai/v1/chat/completions", true},
        {"http://api.groq.com/openai/v1/chat/completions", false},  // the key would travel in the clear
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.0.0.256/x", false},
        {"http://127.1/x", false},
        {"http://127.10.20.30:1/x", true},
        {"https://user:pw@api.groq.com/x", false},
        {"https:///openai/v1/chat/completions", false},
        {"ftp://api.groq.com/x", false},
        {"https://api.groq .com/x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GroqService::isUsableEndpoint(c.url), c.usable) << c.url;
}

TEST_F(GroqServiceTest, AnUnusableEndpointFailsWithoutARequest) {
    GroqService::Deployment deployment;
    deployment.endpoint = "http://api.groq.com/openai/v1/chat/completions";
    GroqService s(*shared, *app.http, *app.bundle, deployment);
    std::optional<std::string> out;
    // The completion has already run when cleanup returns, without the scheduler being run, so an
    // unusable endpoint fails at once and sends nothing.
    s.cleanup("send it over right now", [&](std::string t) { out = std::move(t); });
    EXPECT_EQ(out, "Send it over right now.");
    EXPECT_EQ(log().back(), "APP: ❌ GROQ_FAIL: Invalid Groq API URL — using quick clean");
    EXPECT_TRUE(app.http->requests().empty());
}

TEST_F(GroqServiceTest, TextThatIsNoUtf8IsNotSent) {
    // The bytes after "it " are not valid UTF-8. The text fails with the "couldn't be written"
    // format error before any request is made.
    std::string bad = "send it \xC3\x28 over now";
    auto result = request(bad);
    ASSERT_TRUE(result);
    EXPECT_EQ(describe(*result), "failure: The data couldn’t be written because it isn’t in the correct format.");
    EXPECT_TRUE(app.http->requests().empty());
}

}  // namespace
