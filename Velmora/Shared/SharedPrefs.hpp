#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Json.hpp"

namespace velmora {

/// The small preferences file "prefs.json" in the shared folder.
struct SharedPrefs {
    static constexpr const char* fileName = "prefs.json";

    bool useAICleanup = true;

    json::json toJson() const { return json::json{{"useAICleanup", useAICleanup}}; }
    /// The member is required and must be a boolean.
    static std::optional<SharedPrefs> fromJson(const json::json& j);

    /// The prefs in `folder`; a missing, unreadable or invalid file gives useAICleanup = true.
    static SharedPrefs read(const std::filesystem::path& folder);
    /// Pretty-printed, written whole to a temporary file and moved into place. False on failure,
    /// which leaves the old file as it was; `why` (when given) then says what went wrong.
    bool write(const std::filesystem::path& folder, std::string* why = nullptr) const;

    bool operator==(const SharedPrefs&) const = default;
};

}  // namespace velmora
