#include "TranscriptHistoryStore.hpp"

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "velmora/platform/PrivateFiles.hpp"

namespace velmora {

TranscriptHistoryStore& TranscriptHistoryStore::shared() {
    static auto instance = [] {
        auto& p = platform::Platform::current();
        return std::make_unique<TranscriptHistoryStore>(p.defaults->standard(), *p.clock, p.containers.get(),
                                                        p.systemLog.get());
    }();
    return *instance;
}

TranscriptHistoryStore::TranscriptHistoryStore(std::shared_ptr<platform::Defaults> standard, platform::Clock& clock,
                                               platform::Containers* containers, platform::SystemLog* log)
    : defaults_(std::move(standard)), clock_(clock), containers_(containers), log_(log) {}

void TranscriptHistoryStore::ensureLoaded() {
    if (hasLoaded_) return;
    hasLoaded_ = true;
    load();
}

void TranscriptHistoryStore::load() {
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
    if (keptUnreadable_ || !containers_) return;
    keptUnreadable_ = true;
    auto folder = containers_->preferencesDirectory();
    std::error_code ec;
    platform::createPrivateDirectories(folder);
    auto seconds = static_cast<long long>(std::floor(clock_.now().timeIntervalSince1970()));
    // Never overwrite an earlier copy: another launch may have kept one within the same second.
    auto stem = "transcriptHistory-unreadable-" + std::to_string(seconds);
    auto file = folder / (stem + ".json");
    for (int n = 2; std::filesystem::exists(file, ec); ++n) file = folder / (stem + "-" + std::to_string(n) + ".json");
    // The user's words: readable by the user alone.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    if (log_ && ok) log_->log("Stored transcript history could not be read; kept a copy at " + file.string());
}

void TranscriptHistoryStore::save() { defaults_->setData(storageKey, json::toBytes(encodeTranscriptItems(*items))); }

void TranscriptHistoryStore::add(const std::string& text) {
    ensureLoaded();
    items.modify([&](auto& list) { list.insert(list.begin(), TranscriptItem::make(text, clock_.now())); });
    save();
}

void TranscriptHistoryStore::remove(const std::set<std::size_t>& offsets) {
    ensureLoaded();
    items.modify([&](auto& list) {
        // From the back, so that earlier offsets stay valid.
        for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
            if (*it < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    });
    save();
}

void TranscriptHistoryStore::clear() {
    items.set({});
    hasLoaded_ = true;
    save();
}

}  // namespace velmora
