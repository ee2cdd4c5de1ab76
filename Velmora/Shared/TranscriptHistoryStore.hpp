#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Observable.hpp"
#include "TranscriptItem.hpp"
#include "velmora/platform/Platform.hpp"

namespace velmora {

/// The transcript history, newest first, kept in the app's standard defaults. Main thread only.
class TranscriptHistoryStore {
public:
    static constexpr const char* storageKey = "transcriptHistory";

    static TranscriptHistoryStore& shared();
    TranscriptHistoryStore(std::shared_ptr<platform::Defaults> standard, platform::Clock& clock,
                           platform::Containers* containers = nullptr, platform::SystemLog* log = nullptr);

    Published<std::vector<TranscriptItem>> items;
    bool hasLoaded() const { return hasLoaded_; }

    void ensureLoaded();
    void load();
    /// Stores `items`; nullopt when they landed, else why not. Until a save lands the items stay in
    /// memory, and every later save (and `retrySave`) writes them.
    platform::WriteFailure save();
    platform::WriteFailure add(const std::string& text);
    platform::WriteFailure remove(const std::set<std::size_t>& offsets);
    platform::WriteFailure clear();

    /// True while `items` holds a change that could not be stored.
    bool hasUnsavedChanges() const { return unsaved_; }
    /// Stores `items` again when the last save failed; nullopt when nothing is left unsaved.
    platform::WriteFailure retrySave();

    /// Before the program ends: a last save; when it still fails, the transcripts added since the
    /// last save that landed go to a recovery file (0600) beside the history, or in the spare folder
    /// when that cannot be written, which the next start merges in. Returns the file, if one was
    /// written.
    std::optional<std::filesystem::path> saveBeforeExit();
    /// At start: merges the transcripts of any recovery file into the history and stores it; the files
    /// are removed once that landed. Returns how many transcripts came back.
    std::size_t recoverUnsaved();
    /// A second place for the recovery file (a memory-backed runtime folder), used when the one beside
    /// the history cannot be written (a full disk). Searched at start as well.
    void setSpareRecoveryFolder(std::filesystem::path folder) { spareRecoveryFolder_ = std::move(folder); }

    static constexpr const char* recoveryFilePrefix = "transcriptHistory-recovered-";

private:
    void keepUnreadable(const platform::Bytes& bytes);
    std::vector<std::filesystem::path> recoveryFolders() const;

    std::shared_ptr<platform::Defaults> defaults_;
    platform::Clock& clock_;
    platform::Containers* containers_;
    platform::SystemLog* log_;
    bool hasLoaded_ = false;
    bool keptUnreadable_ = false;
    bool unsaved_ = false;
    // Transcripts added since the last save that landed: what a recovery file must carry.
    std::vector<TranscriptItem> unsavedAdds_;
    std::optional<std::filesystem::path> spareRecoveryFolder_;
};

}  // namespace velmora
