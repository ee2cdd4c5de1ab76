/*
 * Keeps the transcript history as one JSON array under storageKey in the standard defaults, loaded
 * lazily by ensureLoaded before the first change. Each of add, remove and clear edits the
 * published items and then calls save, which records in unsaved_ whether the write failed and
 * clears unsavedAdds_ only when it landed. Bytes that do not decode are copied once to a private
 * file before a later save overwrites them. At exit, saveBeforeExit writes the pending additions
 * to a recovery file when the save still fails, and recoverUnsaved at the next start merges such
 * files back and deletes them once the merged history is stored.
 */
#include "TranscriptHistoryStore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "velmora/platform/AtomicFile.hpp"
#include "velmora/platform/PlacedFiles.hpp"
#include "velmora/platform/PrivateFiles.hpp"

namespace velmora {

TranscriptHistoryStore& TranscriptHistoryStore::shared() {
    // Built on first use from the current platform; the runtime folder becomes the spare recovery
    // place only when the variable is set and starts with '/', e.g. "/run/user/7" gives
    // "/run/user/7/Velmora".
    static auto instance = [] {
        auto& p = platform::Platform::current();
        auto store = std::make_unique<TranscriptHistoryStore>(p.defaults->standard(), *p.clock, p.containers.get(),
                                                              p.systemLog.get());
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
            store->setSpareRecoveryFolder(std::filesystem::path(runtime) / "Velmora");
        return store;
    }();
    return *instance;
}

TranscriptHistoryStore::TranscriptHistoryStore(std::shared_ptr<platform::Defaults> standard, platform::Clock& clock,
                                               platform::Containers* containers, platform::SystemLog* log)
    : defaults_(std::move(standard)), clock_(clock), containers_(containers), log_(log) {}

void TranscriptHistoryStore::ensureLoaded() {
    // The flag is set before load, so an empty or undecodable store is not read again on later
    // calls.
    if (hasLoaded_) return;
    hasLoaded_ = true;
    load();
}

void TranscriptHistoryStore::load() {
    // No stored data leaves items untouched.
    auto bytes = defaults_->dataForKey(storageKey);
    if (!bytes) return;
    auto decoded = decodeTranscriptItems(*bytes);
    if (!decoded) {
        // The next save replaces these bytes; keep a copy so that no history is lost for good.
        keepUnreadable(*bytes);
        return;
    }
    items.set(std::move(*decoded));
}

void TranscriptHistoryStore::keepUnreadable(const platform::Bytes& bytes) {
    // At most one copy per store object, and none without a containers source to name the folder.
    if (keptUnreadable_ || !containers_) return;
    keptUnreadable_ = true;
    auto folder = containers_->preferencesDirectory();
    std::error_code ec;
    platform::createPrivateDirectories(folder);
    // Seconds since the epoch, floored: 1700000000.7 gives the stem
    // "transcriptHistory-unreadable-1700000000".
    auto seconds = static_cast<long long>(std::floor(clock_.now().timeIntervalSince1970()));
    // Never overwrite an earlier copy: another launch may have kept one within the same second.
    auto stem = "transcriptHistory-unreadable-" + std::to_string(seconds);
    auto file = folder / (stem + ".json");
    // Probes "-2", "-3" and so on until a name is free; an error from exists counts as free and
    // ends the probe.
    for (int n = 2; std::filesystem::exists(file, ec); ++n) file = folder / (stem + "-" + std::to_string(n) + ".json");
    // The user's words: readable by the user alone.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail rather than reuse a file that appeared after the probe; then no copy
    // is written.
    bool ok = fd >= 0;
    // write may store fewer bytes than asked, so the loop resumes at the offset reached; a return
    // of zero or less stops it as a failure.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The descriptor is closed even after a failed write, and a failed close also counts as
    // failure.
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    // Only a complete copy is logged.
    if (log_ && ok) log_->log("Stored transcript history could not be read; kept a copy at " + file.string());
}

platform::WriteFailure TranscriptHistoryStore::save() {
    // The whole list is encoded each time, so a save that lands also stores every earlier change
    // that failed.
    auto failure = defaults_->setData(storageKey, json::toBytes(encodeTranscriptItems(*items)));
    unsaved_ = failure.has_value();
    // After a failure the pending additions accumulate across later adds until one save lands.
    if (!failure) unsavedAdds_.clear();
    return failure;
}

platform::WriteFailure TranscriptHistoryStore::add(const std::string& text) {
    ensureLoaded();
    // Recorded as pending before the save, so a failed save leaves it for saveBeforeExit;
    // inserting at the front keeps the list newest first.
    auto item = TranscriptItem::make(text, clock_.now());
    unsavedAdds_.push_back(item);
    items.modify([&](auto& list) { list.insert(list.begin(), std::move(item)); });
    return save();
}

platform::WriteFailure TranscriptHistoryStore::remove(const std::set<std::size_t>& offsets) {
    ensureLoaded();
    // A set is sorted and unique, and offsets at or past the end are skipped: {0, 2} on [a, b, c]
    // erases c, then a, leaving [b].
    items.modify([&](auto& list) {
        // From the back, so that earlier offsets stay valid.
        for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
            if (*it < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    });
    // A removed transcript is no longer one to recover.
    std::erase_if(unsavedAdds_, [this](const TranscriptItem& added) {
        // Matched by id, since the offsets no longer hold after the erase.
        return std::none_of(items->begin(), items->end(), [&](const TranscriptItem& i) { return i.id == added.id; });
    });
    return save();
}

platform::WriteFailure TranscriptHistoryStore::clear() {
    items.set({});
    // The old list is replaced without loading it; setting the flag keeps a later ensureLoaded
    // from reading it back over the empty one.
    hasLoaded_ = true;
    unsavedAdds_.clear();
    return save();
}

platform::WriteFailure TranscriptHistoryStore::retrySave() {
    // A landed last save leaves nothing to write.
    if (!unsaved_) return std::nullopt;
    return save();
}

// The folder beside the history comes first, so it is tried first; the spare folder only when set.
std::vector<std::filesystem::path> TranscriptHistoryStore::recoveryFolders() const {
    std::vector<std::filesystem::path> folders;
    if (containers_) folders.push_back(containers_->preferencesDirectory());
    if (spareRecoveryFolder_) folders.push_back(*spareRecoveryFolder_);
    return folders;
}

std::optional<std::filesystem::path> TranscriptHistoryStore::saveBeforeExit() {
    // Without a failed save nothing is at risk and no file is written.
    if (!unsaved_) return std::nullopt;
    auto failure = save();
    if (!failure) {
        if (log_) log_->log("Transcript history stored before exit");
        return std::nullopt;
    }
    // When only removals or a clear failed to store, nothing is written: the file carries
    // additions alone.
    if (unsavedAdds_.empty()) return std::nullopt;
    // Same array form as the stored history, so decodeTranscriptItems reads it back.
    const auto bytes = encodeTranscriptItems(unsavedAdds_);
    const auto seconds = static_cast<long long>(std::floor(clock_.now().timeIntervalSince1970()));
    std::string why;
    // Stops at the first folder that takes the file; failures are joined for the log as "path:
    // reason; path: reason".
    for (const auto& folder : recoveryFolders()) {
        platform::createPrivateDirectories(folder);
        // A fresh name: an earlier recovery file may still wait for its merge.
        auto file = folder / (recoveryFilePrefix + std::to_string(seconds) + "-" + Uuid::random().string() + ".json");
        std::string failedHere;
        if (platform::writeFileAtomically(file, bytes, &failedHere)) {
            if (log_)
                log_->log("Transcript history could not be stored (" + *failure + "); kept " +
                          std::to_string(unsavedAdds_.size()) + " unsaved transcript(s) in " + file.string() +
                          " for the next start");
            return file;
        }
        why += (why.empty() ? "" : "; ") + file.string() + ": " + failedHere;
    }
    if (log_)
        log_->log("❌ Transcript history could not be stored (" + *failure + ") and no recovery file could be written (" +
                  why + "): " + std::to_string(unsavedAdds_.size()) + " transcript(s) lost");
    return std::nullopt;
}

std::size_t TranscriptHistoryStore::recoverUnsaved() {
    std::vector<std::filesystem::path> files;
    for (const auto& folder : recoveryFolders()) {
        std::error_code ec;
        // A missing or unreadable folder contributes nothing; iteration stops at the first error.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            // The prefix keeps out the "transcriptHistory-unreadable-" copies kept in the same
            // folder.
            if (name.rfind(recoveryFilePrefix, 0) == 0 && name.size() > 5 && name.ends_with(".json"))
                files.push_back(it->path());
        }
    }
    if (files.empty()) return 0;
    // Path order, so within one folder files with the same prefix merge by their seconds stamp.
    std::sort(files.begin(), files.end());
    // Loaded only here, so a start without recovery files does not read the history.
    ensureLoaded();
    std::size_t recovered = 0;
    std::vector<std::filesystem::path> merged;
    for (const auto& file : files) {
        // A file that is not regular, exceeds the history limit or does not decode is logged and
        // left in place.
        auto read = platform::readPlacedFile(file, json::historyLimits.maxBytes);
        std::optional<std::vector<TranscriptItem>> decoded;
        if (read.ok()) decoded = decodeTranscriptItems(platform::Bytes(read.bytes.begin(), read.bytes.end()));
        if (!decoded) {
            if (log_) log_->log("Recovery file " + file.string() + " not merged: " + (read.ok() ? "it does not decode" : read.problem()));
            continue;
        }
        merged.push_back(file);
        for (auto& item : *decoded) {
            // A known id is skipped, so a file merged before but not yet removed adds nothing
            // twice.
            const bool present = std::any_of(items->begin(), items->end(), [&](const TranscriptItem& i) { return i.id == item.id; });
            if (present) continue;
            ++recovered;
            // Pending again, so that if the save below fails the next saveBeforeExit writes it to
            // a file once more.
            unsavedAdds_.push_back(item);
            // The history is newest first: the transcript goes before the first older one.
            items.modify([&](auto& list) {
                // Inserting createdAt 5 into [9, 7, 3] goes before 3, giving [9, 7, 5, 3]; equal
                // times go after existing ones, and with nothing older it goes at the end.
                auto at = std::find_if(list.begin(), list.end(),
                                       [&](const TranscriptItem& i) { return i.createdAt < item.createdAt; });
                list.insert(at, item);
            });
        }
    }
    // When no file decoded, nothing is saved.
    if (merged.empty()) return 0;
    auto failure = save();
    if (failure) {
        // The files stay until the transcripts are stored; they are in memory meanwhile.
        if (log_) log_->log("Recovered " + std::to_string(recovered) + " transcript(s) into the history, not stored yet (" + *failure + ")");
        return recovered;
    }
    // A failed removal is ignored; the next start finds the file's ids already present.
    for (const auto& file : merged) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    if (log_)
        log_->log("Recovered " + std::to_string(recovered) + " transcript(s) into the history from " +
                  std::to_string(merged.size()) + " recovery file(s)");
    return recovered;
}

}  // namespace velmora
