// The cleanup client on the real backends (libcurl, SQLite defaults, libplist) against a loopback
// HTTP server that the test runs itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CleanupTestSupport.hpp"
#include "Cleanup/GroqService.hpp"
#include "LoopbackServer.hpp"
#include "velmora/linux/LinuxBundle.hpp"
#include "velmora/linux/LinuxPlatform.hpp"

using namespace velmora;
using cleanup_test::chatReply;
using cleanup_test::debugMessages;
using cleanup_test::gzipped;
using cleanup_test::LoopbackServer;

namespace {

namespace fs = std::filesystem;

// kKey is planted in the environment by SetUp, and TearDown scans all captured output and every
// file under the temporary folder for it, so no test may write it to disk. kInput has eight
// blank-separated words, which is where the "(8 words)" log lines come from.
const std::string kKey = "gsk_loopback_7d3e91a0c4b25f68";
const std::string kInput = "um send the quarterly report to dana today";
// kQuick is the quick clean of kInput that every failing request is expected to return: the
// leading filler is dropped, the first letter is raised and a full stop is added.
const std::string kQuick = "Send the quarterly report to dana today.";

// A file that is missing or cannot be opened reads as the empty string, so childEnvironment
// returns "" when the dump never appears rather than throwing.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes it, so
// the file is complete before a later line reads it or runs it.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

/// Sends the process's standard output and error to files while alive.
class CapturedOutput {
public:
    // Both C streams are flushed first so text buffered before the capture goes to the real
    // terminal and not into the capture files. Descriptors 1 and 2 are duplicated so finish can
    // put them back.
    explicit CapturedOutput(const fs::path& folder) : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        redirect(out_, 1);
        redirect(err_, 2);
    }
    /// Restores the streams and returns what was written to them.
    std::string finish() {
        // Flushing again before dup2 sends the last buffered bytes into the capture files. The
        // saved copies are closed once 1 and 2 point back at them. The return value puts all of
        // stdout before all of stderr, so their relative order is lost.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
        return readAll(out_) + readAll(err_);
    }

private:
    // The file is opened for the owner only and truncated. Its descriptor is moved onto target,
    // and the original is closed because target now refers to the same open file.
    static void redirect(const fs::path& file, int target) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, target);
        ::close(fd);
    }
    // The paths are kept so finish can read the files back. The saved descriptors start at -1
    // until the constructor duplicates 1 and 2.
    fs::path out_, err_;
    int savedOut_ = -1, savedErr_ = -1;
};

// Each test gets a fresh temporary folder, a loopback server, output capture, and a Linux platform
// with its defaults. Member order matters: tmp and server are built before SetUp needs their paths
// and URL.
class GroqLoopbackTest : public ::testing::Test {
protected:
    // Home, data, config and cache locations all point into the temporary folder, so any log or
    // defaults database the code writes lands where TearDown scans for the key. The base URL is
    // the server's URL with a trailing slash.
    void SetUp() override {
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(var, (tmp.path() / var).c_str(), 1);
        ::setenv(GroqService::apiKeyVariable, kKey.c_str(), 1);
        ::setenv(GroqService::baseURLVariable, (server.baseURL() + "/").c_str(), 1);
        // Capture starts before the platform is built, so anything printed during start-up is
        // captured and scanned too.
        capture = std::make_unique<CapturedOutput>(tmp.path());
        linux_backend::LinuxPlatformOptions options;
        options.identifier = "com.vostrand.VelmoraiOS";
        options.darwinNotifications = false;
        platform = linux_backend::makeLinuxPlatform(options);
        // capture already exists when this assertion can stop SetUp, and gtest still runs TearDown
        // after a fatal failure in SetUp, so capture->finish in TearDown has something to restore.
        shared = SharedDefaults::open(*platform);
        ASSERT_TRUE(shared);
    }

    // The service goes first because it refers to the defaults and the platform. All three are
    // destroyed before the capture ends, so output they produce while shutting down is also
    // scanned.
    void TearDown() override {
        service.reset();
        shared.reset();
        platform.reset();
        std::string output = capture->finish();
        // Echoed for the test log, with the key blanked should it have leaked.
        std::string shown = output;
        // Each pass replaces the first remaining occurrence. "<key>" does not contain the key, so
        // the loop ends after every occurrence has been replaced.
        for (std::size_t at; (at = shown.find(kKey)) != std::string::npos;) shown.replace(at, kKey.size(), "<key>");
        // By this point the real descriptors are restored, so the blanked text reaches the test
        // log and not a capture file.
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        ::unsetenv(GroqService::apiKeyVariable);
        ::unsetenv(GroqService::baseURLVariable);

        // The key is in no output and in no file: logs, defaults databases, anything.
        EXPECT_EQ(output.find(kKey), std::string::npos);
        // The scan also covers stdout.txt and stderr.txt, so a key that reached either stream
        // fails here a second time. The failing path is streamed into the message.
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(readAll(entry.path()).find(kKey), std::string::npos) << entry.path();
        }
    }

    // Deployment::fromEnvironment reads the key and base-URL variables that SetUp set. The service
    // is kept in a member so TearDown can destroy it before the platform and defaults it refers
    // to.
    GroqService& makeService() {
        service = std::make_unique<GroqService>(*shared, *platform->http, *platform->bundle,
                                                GroqService::Deployment::fromEnvironment());
        return *service;
    }

    // The promise is owned by a shared_ptr captured in the completion, so it stays alive however
    // late the completion runs. The wait is much longer than the 3 s request time-out that the
    // slow-server test measures.
    std::string clean(const std::string& raw) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        service->cleanup(raw, [done](std::string text) { done->set_value(std::move(text)); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within 10 s";
            std::abort();  // the pending completion refers to this test's objects
        }
        return result.get();
    }

    // Reads back the debug log lines that the service wrote into the shared defaults.
    std::vector<std::string> log() const { return debugMessages(*shared); }

    cleanup_test::TempDir tmp;
    LoopbackServer server;
    std::unique_ptr<CapturedOutput> capture;
    std::unique_ptr<platform::Platform> platform;
    std::unique_ptr<SharedDefaults> shared;
    std::unique_ptr<GroqService> service;
};

TEST_F(GroqLoopbackTest, SendsTheExactRequestAndUsesTheReply) {
    // The reply's content is itself JSON with a "text" field, which is the shape the service
    // decodes.
    server.enqueue({200, chatReply(R"({"text": "Send the quarterly report to Dana today."})")});
    makeService();
    // The input has a leading blank and a trailing line feed. The GROQ_IN line and the request
    // body both use the trimmed kInput, so trimming happens before logging and before the body is
    // built.
    EXPECT_EQ(clean(" " + kInput + "\n"), "Send the quarterly report to Dana today.");
    EXPECT_EQ(log(), (std::vector<std::string>{"APP: Groq cleanup (8 words)...", "APP: 📝 GROQ_IN: " + kInput,
                                               "APP: ✅ GROQ_OUT: Send the quarterly report to Dana today."}));

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& r = received[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/openai/v1/chat/completions");
    // Header names are looked up in lower case, and each must occur exactly once.
    ASSERT_EQ(r.headers.count("authorization"), 1u);
    EXPECT_TRUE(r.headers.find("authorization")->second == "Bearer " + kKey);  // not printed on failure
    ASSERT_EQ(r.headers.count("content-type"), 1u);
    EXPECT_EQ(r.headers.find("content-type")->second, "application/json");
    // No Expect header means the client did not wait for a 100-continue before sending the POST
    // body, which libcurl may otherwise do for larger bodies.
    EXPECT_EQ(r.headers.count("expect"), 0u);
    // The body on the wire must equal the service's own requestBody for the trimmed text, byte for
    // byte.
    auto expectedBody = service->requestBody(kInput);
    ASSERT_TRUE(std::holds_alternative<std::string>(expectedBody));
    EXPECT_EQ(r.body, std::get<std::string>(expectedBody));
    auto json = nlohmann::json::parse(r.body);
    EXPECT_EQ(json["messages"][1]["content"], "Input: \"" + kInput + "\"");
    // 2846 bytes is the same system-prompt size that SystemPromptTest checks on
    // defaultSystemPrompt.
    EXPECT_EQ(json["messages"][0]["content"].get<std::string>().size(), 2846u);
}

TEST_F(GroqLoopbackTest, EveryFailingReplyEndsInTheQuickClean) {
    // The error body is 100 'x' followed by a tail. The expected log line keeps only the 100 'x',
    // so error text is cut at 100 characters.
    const std::string long429 = std::string(100, 'x') + "-not-logged";
    // The apostrophe here is a typographic one, and the comparison is byte for byte.
    const std::string missing = "The data couldn’t be read because it is missing.";
    struct Case {
        const char* name;
        LoopbackServer::Answer answer;
        std::string result;
        std::vector<std::string> lines;  // after the two opening lines
    } cases[] = {
        {"padded text", {200, chatReply("{\"text\": \"\\n  Send it today.  \\n\"}")}, "Send it today.",
         {"APP: ✅ GROQ_OUT: Send it today."}},
        {"prose", {200, chatReply("Send the report to Dana today.")}, kQuick,
         {"APP: ⚠️ JSON parse failed — raw content: Send the report to Dana today.",
          "APP: ❌ GROQ_FAIL: Empty response from Groq — using quick clean"}},
        {"empty choices", {200, R"({"choices":[]})"}, kQuick,
         {"APP: ❌ GROQ_FAIL: Empty response from Groq — using quick clean"}},
        {"null content", {200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"}, kQuick,
         {"APP: ❌ GROQ_FAIL: " + missing + " — using quick clean"}},
        {"missing content", {200, R"({"choices":[{"message":{"role":"assistant"}}]})"}, kQuick,
         {"APP: ❌ GROQ_FAIL: " + missing + " — using quick clean"}},
        {"429", {429, long429}, kQuick,
         {"APP: Groq API error 429: " + std::string(100, 'x'),
          "APP: ❌ GROQ_FAIL: Groq API error: 429 — using quick clean"}},
        {"500", {500, R"({"error":"internal"})"}, kQuick,
         {R"(APP: Groq API error 500: {"error":"internal"})",
          "APP: ❌ GROQ_FAIL: Groq API error: 500 — using quick clean"}},
        {"not utf-8", {500, "\xff\xfe\xfd busy"}, kQuick,
         {"APP: Groq API error 500: unknown", "APP: ❌ GROQ_FAIL: Groq API error: 500 — using quick clean"}},
    };
    // One service serves every case. Clearing the debug log at the start of each case makes its
    // log begin with the same two opening lines.
    makeService();
    for (const auto& c : cases) {
        shared->defaults->setString(SharedDefaults::debugLogKey, "");
        server.enqueue(c.answer);
        EXPECT_EQ(clean(kInput), c.result) << c.name;
        std::vector<std::string> expected{"APP: Groq cleanup (8 words)...", "APP: 📝 GROQ_IN: " + kInput};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log(), expected) << c.name;
    }
    // Exactly one request per case, so no failing reply is retried.
    EXPECT_EQ(server.received().size(), std::size(cases));
}

// A hostile or broken server must not cost more than a small reply: one layer of gzip at most, and
// a body of at most 1 MiB once decoded; anything else fails as a bad reply, at once.
TEST_F(GroqLoopbackTest, OversizedAndStackedRepliesFailAsBadReplies) {
    // good is a valid chat reply whose cleaned text is the string in cleaned.
    const std::string good = chatReply(R"({"text": "Send the quarterly report to Dana today."})");
    const std::string cleaned = "Send the quarterly report to Dana today.";
    const std::string tooLarge = "The requested resource exceeds the maximum size allowed.";
    const std::string undecodable = "The server returned data that could not be decoded.";
    // Valid replies all: JSON allows the trailing white space that makes them large.
    const std::string padded2MiB = good + std::string(2 << 20, ' ');
    // 64 << 20 is 67,108,864 blanks. gzip shrinks a run of blanks to a small fraction of its size,
    // so a small body on the wire decodes to 64 times the limit.
    const std::string padded64MiB = good + std::string(64 << 20, ' ');
    struct Case {
        const char* name;
        LoopbackServer::Answer answer;
        std::optional<std::string> failure;  // nullopt: the reply is used
    } cases[] = {
        {"plain", {200, good}, std::nullopt},
        {"one layer of gzip", {200, gzipped(good), {}, {"Content-Encoding: gzip"}}, std::nullopt},
        {"2 MiB plain", {200, padded2MiB}, tooLarge},
        {"64 MiB in one layer of gzip", {200, gzipped(padded64MiB), {}, {"Content-Encoding: gzip"}}, tooLarge},
        {"gzip inside gzip", {200, gzipped(gzipped(good)), {}, {"Content-Encoding: gzip, gzip"}}, undecodable},
        {"gzip inside gzip, two headers",
         {200, gzipped(gzipped(good)), {}, {"Content-Encoding: gzip", "Content-Encoding: gzip"}}, undecodable},
        {"deflate", {200, good, {}, {"Content-Encoding: deflate"}}, undecodable},
        {"an error body of 2 MiB", {500, std::string(2 << 20, 'x')}, tooLarge},
    };
    // The stacked-gzip cases cover both forms of a second layer: two codings in one header line
    // and two separate headers. An unsupported coding such as deflate also fails as undecodable.
    // The 2 MiB error body shows that the size limit applies to error replies as well.
    makeService();
    for (const auto& c : cases) {
        shared->defaults->setString(SharedDefaults::debugLogKey, "");
        server.enqueue(c.answer);
        // A failing case returns the quick clean, and a passing case returns the reply's text.
        EXPECT_EQ(clean(kInput), c.failure ? kQuick : cleaned) << c.name;
        std::string last = c.failure ? "APP: ❌ GROQ_FAIL: " + *c.failure + " — using quick clean"
                                     : "APP: ✅ GROQ_OUT: " + cleaned;
        // Only the last line is compared, because failing cases may log different lines before it.
        EXPECT_EQ(log().back(), last) << c.name;
    }
    EXPECT_EQ(server.received().size(), std::size(cases));
}

// A proxy from the environment would see a plain-http request whole, key included.
TEST_F(GroqLoopbackTest, PlainHttpNeverGoesThroughAProxy) {
    // A second loopback server plays the proxy. If any request were routed through it, it would
    // answer with a different text and record the request.
    LoopbackServer proxy;
    makeService();
    // Each proxy variable is set on its own, with no_proxy and NO_PROXY cleared so that no
    // exemption could hide the proxy being used.
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(variable, proxy.baseURL().c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        server.enqueue({200, chatReply(R"({"text": "Sent direct."})")});
        proxy.enqueue({200, chatReply(R"({"text": "Sent through the proxy."})")});
        EXPECT_EQ(clean(kInput), "Sent direct.") << variable;
        ::unsetenv(variable);
    }
    // The four direct requests reached the server, one per variable, and the proxy saw none.
    EXPECT_EQ(server.received().size(), 4u);
    EXPECT_EQ(proxy.received().size(), 0u);
}

// Some services echo the key in their error text; the log must never hold it, not even a piece cut
// off at the 100-character mark.
TEST_F(GroqLoopbackTest, AKeyEchoedByTheServiceIsRedactedFromTheLog) {
    const std::string echo = "Invalid API Key: " + kKey;
    // 90 'x' plus the key means the cut at 100 characters keeps the key's first 10 characters. The
    // expected line replaces that piece with "[redacted]" just as it would the whole key.
    const std::string cutAcross = std::string(90, 'x') + kKey;  // the key straddles character 100
    struct Case {
        const char* name;
        LoopbackServer::Answer answer;
        std::string line;  // the line that would have held the key
    } cases[] = {
        {"401 echo", {401, R"({"error":{"message":")" + echo + R"("}})"},
         R"(APP: Groq API error 401: {"error":{"message":"Invalid API Key: [redacted]"}})"},
        {"key across the cut", {401, cutAcross}, "APP: Groq API error 401: " + std::string(90, 'x') + "[redacted]"},
        {"content that is not JSON", {200, chatReply("Bearer " + kKey)},
         "APP: ⚠️ JSON parse failed — raw content: Bearer [redacted]"},
        {"cleaned text", {200, chatReply(R"({"text": "Key )" + kKey + R"(."})")}, "APP: ✅ GROQ_OUT: Key [redacted]."},
    };
    makeService();
    for (const auto& c : cases) {
        shared->defaults->setString(SharedDefaults::debugLogKey, "");
        server.enqueue(c.answer);
        // The returned text is not checked here; only the log matters.
        clean(kInput);
        auto lines = log();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name;
        const std::string stored = shared->defaults->stringForKey(SharedDefaults::debugLogKey).value_or("");
        // Besides the exact line, the stored log must not contain the key's first eight characters
        // anywhere, which catches a partial leak that the line comparison alone would miss.
        EXPECT_EQ(stored.find(kKey.substr(0, 8)), std::string::npos) << c.name;
    }
}

// The key is taken out of the environment once read, and no program started by ours inherits it,
// even one started before the key was read.
TEST_F(GroqLoopbackTest, ChildProcessesNeverInheritTheKey) {
    // A stand-in xdg-open that writes the environment it was given.
    const fs::path bin = tmp.path() / "bin";
    const fs::path dump = tmp.path() / "child-environment.txt";
    // The script writes to a .tmp file and then renames it, so the dump appears whole and the
    // polling loop never reads a half-written environment.
    writeFile(bin / "xdg-open", "#!/bin/sh\nenv > '" + dump.string() + ".tmp' && mv '" + dump.string() + ".tmp' '" +
                                   dump.string() + "'\n");
    // owner_all includes the execute bit, which is what lets the script run as a program.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    // Removes the previous dump, opens a URL through the platform, which starts xdg-open, then
    // polls up to 500 times at 10 ms, about 5 s in all.
    auto childEnvironment = [&] {
        std::error_code ec;
        fs::remove(dump, ec);
        EXPECT_TRUE(platform->urls->open("https://example.invalid/"));
        for (int i = 0; i < 500 && !fs::exists(dump); ++i) usleep(10'000);  // the child's own pace
        return readAll(dump);
    };
    // Before the service is made, the key is still in this process's environment.
    ASSERT_NE(std::getenv(GroqService::apiKeyVariable), nullptr);
    // The child already lacks the key even though getenv in this process still finds it, so the
    // key is withheld when a child is started, not only once it has been read.
    std::string before = childEnvironment();
    EXPECT_NE(before.find("PATH=" + bin.string()), std::string::npos);
    EXPECT_EQ(before.find(GroqService::apiKeyVariable), std::string::npos);

    // Making the service removes the key variable from this process's environment, yet hasAPIKey
    // shows the service still holds the key it read.
    makeService();
    EXPECT_EQ(std::getenv(GroqService::apiKeyVariable), nullptr);
    EXPECT_TRUE(service->hasAPIKey());
    std::string after = childEnvironment();
    EXPECT_NE(after.find("PATH=" + bin.string()), std::string::npos);
    EXPECT_EQ(after.find(GroqService::apiKeyVariable), std::string::npos);
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(GroqLoopbackTest, ASlowServerGivesWayAfterThreeSeconds) {
    // The reply is delayed 4000 ms, beyond the 3 s time-out, so only the time-out can end the
    // call.
    server.enqueue({200, chatReply(R"({"text":"Too late."})"), std::chrono::milliseconds(4000)});
    makeService();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clean(kInput), kQuick);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The window from 2.9 to 3.8 s allows for start-up and scheduling slack around the 3 s
    // time-out.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 3.8);
    EXPECT_EQ(log().back(), "APP: ❌ GROQ_FAIL: The request timed out. — using quick clean");
}

TEST_F(GroqLoopbackTest, WithoutAKeyNothingIsSent) {
    ::unsetenv(GroqService::apiKeyVariable);
    makeService();  // the test program's folder holds no Secrets resource
    EXPECT_EQ(clean(kInput), kQuick);
    // The not-found line is logged when the service is built. The call then fails as a 401 without
    // sending anything.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "APP: ⚠️ GROQ API KEY NOT FOUND in Secrets.plist — transcript cleanup will fail",
                         "APP: Groq cleanup (8 words)...",
                         "APP: 📝 GROQ_IN: " + kInput,
                         "APP: ⚠️ GROQ API KEY IS EMPTY",
                         "APP: ❌ GROQ_FAIL: Groq API error: 401 — using quick clean",
                     }));
    EXPECT_TRUE(server.received().empty());
}

TEST_F(GroqLoopbackTest, ReadsTheKeyFromTheBundlesSecrets) {
    ::unsetenv(GroqService::apiKeyVariable);
    const fs::path bundle = tmp.path() / "VelmoraiOS.app";
    const fs::path secrets = bundle / "Contents" / "Resources" / "Secrets.plist";
    // Wraps a body in the XML plist header and root element, so each case only writes the part
    // under test.
    auto plist = [](const std::string& body) {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" + body + "</plist>\n";
    };
    // The key written into the test's own folder would defeat the scan for it; a stand-in is used.
    const std::string fileKey = "gsk_from_secrets_file";
    // This Info.plist gives the bundle identifier that every LinuxBundle below is expected to
    // report in place of the fallback.
    writeFile(bundle / "Contents" / "Info.plist",
              plist("<dict><key>CFBundleIdentifier</key><string>com.vostrand.VelmoraiOS</string></dict>"));
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        bool found;
    } cases[] = {
        {"string", plist("<dict><key>GROQ_API_KEY</key><string>" + fileKey + "</string></dict>"), true},
        {"integer", plist("<dict><key>GROQ_API_KEY</key><integer>42</integer></dict>"), false},
        {"empty", plist("<dict><key>GROQ_API_KEY</key><string></string></dict>"), false},
        {"other key", plist("<dict><key>OPENAI_KEY</key><string>x</string></dict>"), false},
        {"array root", plist("<array><string>" + fileKey + "</string></array>"), false},
        {"not a plist", std::string("GROQ_API_KEY=") + fileKey, false},
        {"missing", std::nullopt, false},
    };
    // A new LinuxBundle and a new service are made for each case, so each reads the Secrets file
    // as this case left it. Deployment{} carries no key, so the Secrets file is the only source.
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(secrets, ec);
        if (c.contents) writeFile(secrets, *c.contents);
        linux_backend::LinuxBundle linuxBundle("fallback.identifier", bundle);
        EXPECT_EQ(linuxBundle.bundleIdentifier(), "com.vostrand.VelmoraiOS");
        GroqService s(*shared, *platform->http, linuxBundle, GroqService::Deployment{});
        // Only the first case, a non-empty string under GROQ_API_KEY in a dictionary root, yields
        // the key. Wrong types, empty strings, other keys, other roots, non-plist text and a
        // missing file all give "".
        EXPECT_EQ(s.loadAPIKey(), c.found ? fileKey : "") << c.name;
    }
    fs::remove(secrets);
}

// A damaged or hostile Secrets file (the Info.plist reader is the same code) gives the empty key
// and the Part's log line: no crash, no hang, nothing of it parsed beyond the checks.
TEST_F(GroqLoopbackTest, MalformedSecretsGiveTheEmptyKey) {
    ::unsetenv(GroqService::apiKeyVariable);
    const fs::path bundle = tmp.path() / "Hostile.app";
    const fs::path secrets = bundle / "Contents" / "Resources" / "Secrets.plist";
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    const std::string fileKey = "gsk_from_secrets_file";
    // Builds one key/value pair for a dictionary with a string value.
    auto entry = [&](const std::string& key, const std::string& value) {
        return "<key>" + key + "</key><string>" + value + "</string>";
    };
    // Builds depth arrays opened and then closed, a nesting with no content.
    auto nested = [&](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<array>";
        for (int i = 0; i < depth; ++i) s += "</array>";
        return s;
    };
    // Places count filler keys before GROQ_API_KEY, so finding the key means reading past all of
    // them. With 100 the key is found; with 2,000,000 the expected result is the empty key.
    auto manyKeys = [&](int count) {
        std::string s = head + "<dict>";
        for (int i = 0; i < count; ++i) s += entry("k" + std::to_string(i), "v");
        return s + entry("GROQ_API_KEY", fileKey) + "</dict></plist>";
    };
    struct Case {
        const char* name;
        std::string contents;
        bool found;
    } cases[] = {
        {"sane, among a hundred keys", manyKeys(100), true},
        {"nested a little", head + "<dict><key>a</key>" + nested(8) + entry("GROQ_API_KEY", fileKey) + "</dict></plist>",
         true},
        {"NUL inside the key", head + "<dict>" + entry(std::string("GROQ_API_KEY\0x", 14), fileKey) + "</dict></plist>", false},
        {"NUL inside the value", head + "<dict>" + entry("GROQ_API_KEY", std::string("gsk\0", 4)) + "</dict></plist>", false},
        {"nested 100,000 deep", head + "<dict><key>a</key>" + nested(100000) + "</dict></plist>", false},
        {"two million keys", manyKeys(2'000'000), false},
        {"binary form", std::string("bplist00\xd1\x01\x02", 11), false},
    };
    for (const auto& c : cases) {
        writeFile(secrets, c.contents);
        linux_backend::LinuxBundle linuxBundle("fallback.identifier", bundle);
        // Clearing the log makes front() this case's first line, the not-found warning logged when
        // the service is built.
        shared->defaults->setString(SharedDefaults::debugLogKey, "");
        GroqService s(*shared, *platform->http, linuxBundle, GroqService::Deployment{});
        EXPECT_EQ(s.loadAPIKey(), c.found ? fileKey : "") << c.name;
        if (!c.found) {
            EXPECT_EQ(log().front(), "APP: ⚠️ GROQ API KEY NOT FOUND in Secrets.plist — transcript cleanup will fail")
                << c.name;
        }
        // The same file as a bundle's Info.plist: no identifier read, the given one stands.
        fs::copy_file(secrets, bundle / "Contents" / "Info.plist", fs::copy_options::overwrite_existing);
        EXPECT_EQ(linux_backend::LinuxBundle("fallback.identifier", bundle).bundleIdentifier(), "fallback.identifier")
            << c.name;
    }
    fs::remove_all(bundle);
}

TEST(LinuxBundleTest, FindsTheBundleFolderOfAnExecutable) {
    // An executable under Contents/MacOS maps to the .app folder three levels up. Any other
    // executable maps to its own folder.
    EXPECT_EQ(linux_backend::LinuxBundle::bundleFolderFor("/opt/VelmoraiOS.app/Contents/MacOS/VelmoraiOS"),
              "/opt/VelmoraiOS.app");
    EXPECT_EQ(linux_backend::LinuxBundle::bundleFolderFor("/work/build/VelmoraiOS"), "/work/build");
}

}  // namespace
