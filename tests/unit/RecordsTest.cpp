/*
 * Pins the stored formats of transcript history items and user settings, and the equality rules of
 * transcription states. Each test either builds records in memory or puts raw bytes into a
 * simulated defaults domain. It then checks that the JSON writers emit exactly the expected
 * members and that the readers reject a missing member, a wrong type, an unknown raw value, or
 * input past the reader's size and nesting limits. Unreadable settings load as the default record
 * and leave the stored bytes in place, while a history list fails as a whole. The helpers at the
 * top supply a fixed id, dated items and repeatable random bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Shared/TranscriptItem.hpp"
#include "Shared/TranscriptionState.hpp"
#include "Shared/UserSettings.hpp"
#include "velmora/sim/SimPlatform.hpp"

using namespace velmora;
using platform::Bytes;
using platform::Date;

namespace {

// Written in upper case so that JSON produced by the writer can be compared with literals. The
// writer's own output is upper case, as the test of make checks.
constexpr const char* someId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Every item shares this id and the text "hello", so two items differ only in date and mode.
// Leaving the mode out gives the plain record that most cases expect.
TranscriptItem itemAt(double referenceSeconds, std::optional<RewriteMode> mode = std::nullopt) {
    return TranscriptItem{*Uuid::parse(someId), "hello", Date::fromReferenceDate(referenceSeconds), mode};
}

// Copies the characters byte for byte. Any NUL inside the string is kept, which the limits test
// relies on to store text with an embedded NUL.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// Random bytes, the same every run.
Bytes garbage(std::size_t size) {
    // A fixed seed makes a failing case rerun on exactly the same bytes.
    std::mt19937_64 random(20240601);
    Bytes bytes(size);
    // Each byte keeps only the low 8 bits of a 64-bit draw.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

}  // namespace

// ---- TranscriptItem ----

TEST(TranscriptItemJson, DatesAreSecondsSince2001) {
    struct Case {
        double referenceSeconds;
        const char* written;
    };
    // Each case pairs a number of seconds with the exact fragment the dump must contain. Whole
    // values print without a fraction (86400, not 86400.0), and signs and fractions pass through
    // unchanged, so 1.5 stays 1.5.
    const std::vector<Case> cases{
        {0.0, R"("createdAt":0)"},
        {86400.0, R"("createdAt":86400)"},
        {-86400.0, R"("createdAt":-86400)"},
        {1.5, R"("createdAt":1.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The fragment search checks the written form, then the parse back checks that the date
        // survives exactly.
        auto text = json::dump(itemAt(c.referenceSeconds).toJson());
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        auto back = TranscriptItem::fromJson(json::json::parse(text));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->createdAt, Date::fromReferenceDate(c.referenceSeconds));
    }
    // 2001-01-01 00:00:00 UTC in Unix time, so the offset itself is right.
    EXPECT_EQ(itemAt(0).createdAt, Date::fromUnix(978307200));
}

TEST(TranscriptItemJson, WritesExactlyItsMembersWithAnUpperCaseId) {
    struct Case {
        std::optional<RewriteMode> mode;
        json::json expected;
    };
    // With no mode, the rewriteMode member is left out rather than written as null. With a mode,
    // it carries the capitalized raw value. Because whole JSON objects are compared, any extra or
    // missing member fails the case.
    const std::vector<Case> cases{
        {std::nullopt, {{"id", someId}, {"text", "hello"}, {"createdAt", 0}}},
        {RewriteMode::shorten, {{"id", someId}, {"text", "hello"}, {"createdAt", 0}, {"rewriteMode", "Shorten"}}},
        {RewriteMode::professional,
         {{"id", someId}, {"text", "hello"}, {"createdAt", 0}, {"rewriteMode", "Professional"}}},
        {RewriteMode::friendly, {{"id", someId}, {"text", "hello"}, {"createdAt", 0}, {"rewriteMode", "Friendly"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        auto written = itemAt(0, c.mode).toJson();
        EXPECT_EQ(written, c.expected);
        // Reading back what was just written must give an equal item, so the writer and reader
        // agree for every mode.
        EXPECT_EQ(TranscriptItem::fromJson(written), itemAt(0, c.mode));
    }

    // make gives a fresh random id. The checks require 36 characters (the hyphenated form), no
    // lower-case hex letters, a different id on each call, and no rewrite mode.
    auto fresh = TranscriptItem::make("new", Date::fromReferenceDate(0));
    EXPECT_EQ(fresh.id.string().size(), 36u);
    EXPECT_EQ(fresh.id.string().find_first_of("abcdef"), std::string::npos) << fresh.id.string();
    EXPECT_NE(fresh.id, TranscriptItem::make("new", Date::fromReferenceDate(0)).id);
    EXPECT_FALSE(fresh.rewriteMode.has_value());
}

TEST(TranscriptItemJson, ReadingRequiresEachMemberWithItsType) {
    struct Case {
        const char* json;
        std::optional<TranscriptItem> expected;
    };
    const auto plain = itemAt(86400);
    // Accepted inputs are a lower-case id, createdAt written as 86400.0, unknown members such as
    // "extra", and a null rewriteMode (read as no mode). Each of the three required members is
    // mandatory with its own type. The id must be a hyphenated UUID string, a mode must match a
    // raw value exactly, and the top level must be an object, so each remaining case gives
    // nullopt.
    const std::vector<Case> cases{
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400})", plain},
        {R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"hello","createdAt":86400.0})", plain},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400,"extra":[1]})", plain},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400,"rewriteMode":null})",
         plain},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400,"rewriteMode":"Friendly"})",
         itemAt(86400, RewriteMode::friendly)},
        {R"({"text":"hello","createdAt":86400})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","createdAt":86400})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello"})", std::nullopt},
        {R"({"id":"not-a-uuid","text":"hello","createdAt":86400})", std::nullopt},
        {R"({"id":"E621E1F8C36C495A93FC0C247A3E6E5F","text":"hello","createdAt":86400})", std::nullopt},
        {R"({"id":42,"text":"hello","createdAt":86400})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":7,"createdAt":86400})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":"86400"})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":true})", std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400,"rewriteMode":"friendly"})",
         std::nullopt},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":86400,"rewriteMode":2})",
         std::nullopt},
        {R"(["E621E1F8-C36C-495A-93FC-0C247A3E6E5F","hello",86400])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // fromJson returns an optional, so comparing against nullopt also proves that a rejected
        // record gives no partial item.
        EXPECT_EQ(TranscriptItem::fromJson(json::json::parse(c.json)), c.expected);
    }
}

TEST(TranscriptItemJson, OneBadElementFailsTheWholeList) {
    // good carries all three required members at createdAt 0; bad lacks createdAt.
    const std::string good = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello","createdAt":0})";
    const std::string bad = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"hello"})";
    // The list decoder accepts only a JSON array whose elements all decode. An empty array gives
    // an empty vector rather than nullopt, and a single good element among bad ones gives nullopt.
    // A bare object is rejected, as are 50 MiB of random bytes, which are past the 16 MiB history
    // limit checked below.
    EXPECT_EQ(decodeTranscriptItems(bytesOf("[" + good + "," + good + "]")),
              (std::vector<TranscriptItem>{itemAt(0), itemAt(0)}));
    EXPECT_EQ(decodeTranscriptItems(bytesOf("[]")), std::vector<TranscriptItem>{});
    EXPECT_EQ(decodeTranscriptItems(bytesOf("[" + good + "," + bad + "]")), std::nullopt);
    EXPECT_EQ(decodeTranscriptItems(bytesOf(good)), std::nullopt);
    EXPECT_EQ(decodeTranscriptItems(garbage(50 * 1024 * 1024)), std::nullopt);

    // The order of elements and each element's mode must survive an encode and decode round trip.
    const std::vector<TranscriptItem> list{itemAt(1, RewriteMode::shorten), itemAt(0)};
    EXPECT_EQ(decodeTranscriptItems(bytesOf(encodeTranscriptItems(list))), list);
}

TEST(RewriteModeRawValues, MatchExactly) {
    // allCases is expected in the order shorten, professional, friendly, which the index loop
    // compares position by position.
    EXPECT_EQ(rewrite_mode::allCases.size(), 3u);
    const std::vector<std::pair<RewriteMode, std::string>> raw{
        {RewriteMode::shorten, "Shorten"}, {RewriteMode::professional, "Professional"},
        {RewriteMode::friendly, "Friendly"}};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rewrite_mode::allCases[i], raw[i].first);
        EXPECT_EQ(rewrite_mode::rawValue(raw[i].first), raw[i].second);
        EXPECT_EQ(rewrite_mode::fromRawValue(raw[i].second), raw[i].first);
    }
    // fromRawValue matches exactly: a different letter case, a leading space, an empty string or
    // an unknown word each give nullopt.
    for (const char* other : {"friendly", "FRIENDLY", " Friendly", "", "Casual"})
        EXPECT_EQ(rewrite_mode::fromRawValue(other), std::nullopt) << other;
}

// ---- UserSettings ----

TEST(UserSettingsStorage, DefaultsAndRawValues) {
    // These are the values of a default-constructed record. The last lines check that an empty
    // domain loads as exactly this record.
    const UserSettings defaults;
    EXPECT_EQ(defaults.transcriptionEngine, TranscriptionEngine::appleSpeech);
    EXPECT_FALSE(defaults.hasCompletedOnboarding);
    EXPECT_TRUE(defaults.autoSaveToShared);
    EXPECT_FALSE(defaults.keepKeyboardWarm);
    EXPECT_TRUE(defaults.useAICleanup);

    // The raw values are the display strings "Apple Speech" and "Cloud API", and these are what a
    // saved record stores for the engine.
    ASSERT_EQ(transcription_engine::allCases.size(), 2u);
    EXPECT_EQ(transcription_engine::allCases[0], TranscriptionEngine::appleSpeech);
    EXPECT_EQ(transcription_engine::allCases[1], TranscriptionEngine::remote);
    EXPECT_EQ(transcription_engine::rawValue(TranscriptionEngine::appleSpeech), "Apple Speech");
    EXPECT_EQ(transcription_engine::rawValue(TranscriptionEngine::remote), "Cloud API");

    sim::SimDefaults standard("com.vostrand.VelmoraiOS");
    EXPECT_EQ(UserSettings::load(standard), defaults);
}

TEST(UserSettingsStorage, SaveWritesAllFiveMembersAndLoadReadsThemBack) {
    sim::SimDefaults standard("com.vostrand.VelmoraiOS");
    // The aggregate order is engine, onboarding, auto-save, keep-warm, AI cleanup, as the expected
    // JSON below shows member by member.
    const UserSettings changed{TranscriptionEngine::remote, true, false, true, false};
    changed.save(standard);
    auto bytes = standard.dataForKey("userSettings");
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    // The stored text must equal its own compact re-dump, so the writer adds no spaces or line
    // breaks.
    EXPECT_EQ(text, json::json::parse(text).dump()) << "not compact";
    EXPECT_EQ(json::json::parse(text), (json::json{{"transcriptionEngine", "Cloud API"},
                                                   {"hasCompletedOnboarding", true},
                                                   {"autoSaveToShared", false},
                                                   {"keepKeyboardWarm", true},
                                                   {"useAICleanup", false}}));
    EXPECT_EQ(UserSettings::load(standard), changed);

    // A default record also writes all five members, so optional members are written even when
    // they hold their default values.
    UserSettings{}.save(standard);
    EXPECT_EQ(json::json::parse(standard.dataForKey("userSettings").value()).size(), 5u);
}

TEST(UserSettingsStorage, AnythingUnreadableLoadsAsTheDefaultRecordAndStaysStored) {
    struct Case {
        const char* what;
        Bytes stored;
        UserSettings expected;
    };
    const UserSettings defaults;
    // Only keepKeyboardWarm and useAICleanup are optional; when absent or null they take false and
    // true. Any other fault, including an optional member of the wrong type, gives the whole
    // default record rather than a partial one. For example, "only the required members" loads as
    // {remote, true, false, false, true}. Deep nesting and 50 MiB of noise fall under the reader's
    // limits.
    const std::vector<Case> cases{
        {"only the required members", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false})"),
         UserSettings{TranscriptionEngine::remote, true, false, false, true}},
        {"optional members null", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false,"keepKeyboardWarm":null,"useAICleanup":null})"),
         UserSettings{TranscriptionEngine::remote, true, false, false, true}},
        {"engine differs in letter case", bytesOf(R"({"transcriptionEngine":"cloud api","hasCompletedOnboarding":true,"autoSaveToShared":false})"),
         defaults},
        {"unknown engine", bytesOf(R"({"transcriptionEngine":"Whisper","hasCompletedOnboarding":true,"autoSaveToShared":false})"),
         defaults},
        {"engine missing", bytesOf(R"({"hasCompletedOnboarding":true,"autoSaveToShared":false})"), defaults},
        {"onboarding missing", bytesOf(R"({"transcriptionEngine":"Cloud API","autoSaveToShared":false})"), defaults},
        {"auto-save missing", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true})"),
         defaults},
        {"engine of the wrong type", bytesOf(R"({"transcriptionEngine":1,"hasCompletedOnboarding":true,"autoSaveToShared":false})"),
         defaults},
        {"required boolean as a string", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":"true","autoSaveToShared":false})"),
         defaults},
        {"required boolean as a number", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":1,"autoSaveToShared":false})"),
         defaults},
        {"optional boolean of the wrong type", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false,"keepKeyboardWarm":"yes"})"),
         defaults},
        {"an array", bytesOf("[]"), defaults},
        {"null", bytesOf("null"), defaults},
        {"not JSON", bytesOf("transcriptionEngine=Cloud API"), defaults},
        {"cut short", bytesOf(R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":tr)"), defaults},
        {"no bytes", Bytes{}, defaults},
        {"deeply nested", bytesOf(std::string(200000, '[')), defaults},
        {"50 MB of random bytes", garbage(50 * 1024 * 1024), defaults},
    };
    // Each case gets a fresh domain. The second check shows that load neither rewrites nor removes
    // a record it could not read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimDefaults standard("com.vostrand.VelmoraiOS");
        standard.setData("userSettings", c.stored);
        EXPECT_EQ(UserSettings::load(standard), c.expected);
        EXPECT_EQ(standard.dataForKey("userSettings"), c.stored);
    }
}

TEST(UserSettingsStorage, AValueThatIsNotDataLoadsAsTheDefaultRecord) {
    sim::SimDefaults standard("com.vostrand.VelmoraiOS");
    // The value is stored as a string rather than data. Load reads only data, so the record is
    // unreadable even though its text would decode.
    standard.setString("userSettings",
                       R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false})");
    EXPECT_EQ(UserSettings::load(standard), UserSettings{});
}

// ---- TranscriptionState ----

TEST(TranscriptionStateEquality, SameCaseAndSameText) {
    struct Case {
        TranscriptionState a;
        TranscriptionState b;
        bool equal;
    };
    using S = TranscriptionState;
    // Two states are equal when they are the same case and, for completed and error, hold the same
    // text, compared with letter case. completed("") still differs from idle, and a
    // default-constructed state equals idle. Each pair is checked in both directions for symmetry.
    const std::vector<Case> cases{
        {S::completed("hi"), S::completed("hi"), true},
        {S::completed("hi"), S::completed("Hi"), false},
        {S::completed("hi"), S::error("hi"), false},
        {S::error("x"), S::error("x"), true},
        {S::error("x"), S::error("y"), false},
        {S::idle(), S::idle(), true},
        {S::idle(), S::recording(), false},
        {S::recording(), S::processing(), false},
        {S::processing(), S::processing(), true},
        {S::completed(""), S::idle(), false},
        {S(), S::idle(), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
        EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal);
    }
}

// ---- Hostile stored records ----

TEST(TranscriptItemJson, FractionalDatesRoundTripExactly) {
    // The list has 10000 values: six chosen ones whose fractions have no exact binary form, and
    // the rest drawn at random from ±1e9 seconds.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> seconds(-1e9, 1e9);
    std::vector<double> values{0.1, 0.2, 1e-7, -0.3, 86400.5, 757382400.123456789};
    while (values.size() < 10000) values.push_back(seconds(random));
    std::size_t changed = 0;
    for (double v : values) {
        const std::vector<TranscriptItem> items{itemAt(v)};
        const std::string text = encodeTranscriptItems(items);
        auto decoded = decodeTranscriptItems(bytesOf(text));
        ASSERT_TRUE(decoded);
        // A value counts as changed if the decoded double is not bit-for-bit the original, or if
        // re-encoding gives different text. The writer must therefore print enough digits to
        // round-trip every double, and print them the same way each time.
        if ((*decoded)[0].createdAt.timeIntervalSinceReferenceDate() != v || encodeTranscriptItems(*decoded) != text)
            ++changed;
    }
    EXPECT_EQ(changed, 0u) << "of " << values.size();
}

// Past the reader's size or nesting limits, or with a NUL byte (which the reader would take for the
// end of the text), a record is unreadable and the usual fallback applies.
TEST(StoredRecordLimits, PastTheLimitsARecordIsUnreadable) {
    // The settings and history prefixes stop before their closing brace, so each case can add a
    // member and then close the record itself.
    const std::string settings =
        R"({"transcriptionEngine":"Cloud API","hasCompletedOnboarding":true,"autoSaveToShared":false)";
    const UserSettings stored{TranscriptionEngine::remote, true, false, false, true};
    const std::string history = R"([{"id":")" + std::string(someId) + R"(","text":"hello","createdAt":1.5)";
    // nested(d) gives d opening brackets followed by d closing ones.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* what;
        std::string settingsText;  // a UserSettings record, then the same tail after a history list
        std::string historyText;
        bool readable;
    } cases[] = {
        {"plain", settings + "}", history + "}]", true},
        {"a member nested to the limit", settings + R"(,"x":)" + nested(31) + "}", history + R"(,"x":)" + nested(30) + "}]", true},
        {"a member nested past the limit", settings + R"(,"x":)" + nested(32) + "}", history + R"(,"x":)" + nested(31) + "}]", false},
        {"ten million brackets", settings + R"(,"x":)" + nested(10'000'000) + "}", history + R"(,"x":)" + nested(10'000'000) + "}]", false},
        {"a NUL byte and garbage after", settings + "}" + std::string(1, '\0') + "garbage",
         history + "}]" + std::string(1, '\0') + "garbage", false},
        {"a NUL byte inside a string", settings + R"(,"x":"a)" + std::string(1, '\0') + "\"}",
         history + R"(,"x":"a)" + std::string(1, '\0') + "\"}]", false},
        {"padded past the size limit", settings + "}" + std::string(1 << 20, ' '), history + "}]" + std::string(16 << 20, ' '), false},
        {"padded to just under it", settings + "}" + std::string((1 << 20) - settings.size() - 1, ' '),
         history + "}]" + std::string((16 << 20) - history.size() - 2, ' '), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimDefaults standard("com.vostrand.VelmoraiOS");
        standard.setData("userSettings", bytesOf(c.settingsText));
        // A readable record must load as stored; any other must give the default record.
        EXPECT_EQ(UserSettings::load(standard), c.readable ? stored : UserSettings{});
        EXPECT_EQ(decodeTranscriptItems(bytesOf(c.historyText)).has_value(), c.readable);
    }
}
