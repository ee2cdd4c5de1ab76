/*
 * Maps the engine enum to its stored name and reads and writes the settings record as JSON bytes
 * in the standard defaults. Three members are required and two optional; any wrong type or unknown
 * engine name rejects the whole record, and load then returns the default settings.
 */
#include "UserSettings.hpp"

namespace velmora {

namespace transcription_engine {
std::string_view rawValue(TranscriptionEngine engine) {
    // Any value other than remote reads as "Apple Speech".
    return engine == TranscriptionEngine::remote ? "Cloud API" : "Apple Speech";
}

std::optional<TranscriptionEngine> fromRawValue(std::string_view raw) {
    for (auto e : allCases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}
}  // namespace transcription_engine

json::json UserSettings::toJson() const {
    return json::json{{"transcriptionEngine", std::string(transcription_engine::rawValue(transcriptionEngine))},
                      {"hasCompletedOnboarding", hasCompletedOnboarding},
                      {"autoSaveToShared", autoSaveToShared},
                      {"keepKeyboardWarm", keepKeyboardWarm},
                      {"useAICleanup", useAICleanup}};
}

std::optional<UserSettings> UserSettings::fromJson(const json::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto required = [&](const char* key) -> const json::json* {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    // Optional members may be missing or null; present with another type, the record is unreadable.
    auto optionalBool = [&](const char* key, bool fallback) -> std::optional<bool> {
        auto it = j.find(key);
        // Missing or null gives the fallback; a wrong type gives nullopt, which fromJson turns
        // into a rejected record.
        if (it == j.end() || it->is_null()) return fallback;
        if (!it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    const json::json* engine = required("transcriptionEngine");
    const json::json* onboarding = required("hasCompletedOnboarding");
    const json::json* autoSave = required("autoSaveToShared");
    // The three required members must be present with the right type; a missing one rejects the
    // record instead of taking a default.
    if (!engine || !engine->is_string() || !onboarding || !onboarding->is_boolean() || !autoSave ||
        !autoSave->is_boolean())
        return std::nullopt;
    // Exact match of the stored name, so any other spelling rejects the record.
    auto e = transcription_engine::fromRawValue(engine->get<std::string>());
    // {"transcriptionEngine": "Cloud API", "hasCompletedOnboarding": true, "autoSaveToShared":
    // false} decodes with keepKeyboardWarm false and useAICleanup true.
    auto warm = optionalBool("keepKeyboardWarm", false);
    auto cleanup = optionalBool("useAICleanup", true);
    if (!e || !warm || !cleanup) return std::nullopt;
    return UserSettings{*e, onboarding->get<bool>(), autoSave->get<bool>(), *warm, *cleanup};
}

UserSettings UserSettings::load(const platform::Defaults& standard) {
    auto bytes = standard.dataForKey(storageKey);
    if (!bytes) return {};
    auto j = json::parse(*bytes);
    if (!j) return {};
    // Unparsable bytes or a rejected record give the default settings; nothing is rewritten here.
    return fromJson(*j).value_or(UserSettings{});
}

void UserSettings::save(platform::Defaults& standard) const {
    // Compact JSON with all five members, under the same key that load reads.
    standard.setData(storageKey, json::toBytes(json::dump(toJson())));
}

}  // namespace velmora
