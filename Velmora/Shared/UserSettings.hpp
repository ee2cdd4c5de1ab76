#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Json.hpp"
#include "velmora/platform/Defaults.hpp"

namespace velmora {

enum class TranscriptionEngine { appleSpeech, remote };

namespace transcription_engine {
inline constexpr std::array<TranscriptionEngine, 2> allCases{TranscriptionEngine::appleSpeech,
                                                             TranscriptionEngine::remote};
/// Also the label of the engine picker.
std::string_view rawValue(TranscriptionEngine engine);
std::optional<TranscriptionEngine> fromRawValue(std::string_view raw);
}  // namespace transcription_engine

/// The app's settings record, kept as JSON bytes under "userSettings" in the app's standard defaults.
struct UserSettings {
    static constexpr const char* storageKey = "userSettings";

    TranscriptionEngine transcriptionEngine = TranscriptionEngine::appleSpeech;
    bool hasCompletedOnboarding = false;
    bool autoSaveToShared = true;
    bool keepKeyboardWarm = false;
    bool useAICleanup = true;

    /// The stored record, or the default one when nothing usable is stored.
    static UserSettings load(const platform::Defaults& standard);
    /// Writes all five members.
    void save(platform::Defaults& standard) const;

    json::json toJson() const;
    static std::optional<UserSettings> fromJson(const json::json& j);

    bool operator==(const UserSettings&) const = default;
};

}  // namespace velmora
