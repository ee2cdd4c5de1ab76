#pragma once

#include <memory>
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
    void save();
    void add(const std::string& text);
    void remove(const std::set<std::size_t>& offsets);
    void clear();

private:
    void keepUnreadable(const platform::Bytes& bytes);

    std::shared_ptr<platform::Defaults> defaults_;
    platform::Clock& clock_;
    platform::Containers* containers_;
    platform::SystemLog* log_;
    bool hasLoaded_ = false;
    bool keptUnreadable_ = false;
};

}  // namespace velmora
