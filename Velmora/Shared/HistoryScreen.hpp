#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Observable.hpp"
#include "TranscriptHistoryStore.hpp"
#include "TranscriptItem.hpp"
#include "velmora/platform/Date.hpp"
#include "velmora/platform/Dispatch.hpp"

namespace velmora {

/// The badge of a rewritten transcript: its text and its symbol.
struct StyleBadge {
    std::string text;
    std::string symbol;
    bool operator==(const StyleBadge&) const = default;
};

/// The badge for a rewrite style; none for a transcript that was not rewritten.
std::optional<StyleBadge> styleBadge(std::optional<RewriteMode> mode);

/// A card's date: medium date and short time in the user's locale and time zone
/// ("Dec 14, 2026, 9:15 PM" in en_US).
std::string cardDateText(platform::Date date);

/// One step that brings a shown list closer to the store's list. Applied in order, the steps of
/// `listEdits` turn `before` into `after`; positions refer to the list as it is when the step runs.
struct ListEdit {
    enum class Kind { remove, insert, change, reset };
    Kind kind;
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const ListEdit&) const = default;
};

/// The rows removed, inserted and changed between two lists of items, matched by id, so a view can
/// keep its other rows (focus, scrolling, a swipe under way). When the kept items changed their order,
/// or ids repeat, the answer is a single reset.
std::vector<ListEdit> listEdits(const std::vector<TranscriptItem>& before, const std::vector<TranscriptItem>& after);

/// What the History tab does with the one history of the process: copy a transcript (with the
/// "copied" toast), delete one, clear all. Main thread only.
class HistoryScreen {
public:
    /// How long the toast stays after a copy. Each copy hides it this long after itself; a later copy
    /// does not put off the hide of an earlier one.
    static constexpr double copiedToastSeconds = 2.0;

    using Pasteboard = std::function<void(const std::string& text)>;

    HistoryScreen(TranscriptHistoryStore& store, platform::Queue& main, Pasteboard pasteboard);
    HistoryScreen(const HistoryScreen&) = delete;
    HistoryScreen& operator=(const HistoryScreen&) = delete;

    /// Whether the "Copied to clipboard" toast shows.
    Published<bool> showCopiedToast{false};

    TranscriptHistoryStore& store() { return store_; }

    /// The screen came into view: the stored history is read the first time.
    void appear();
    /// Puts the whole text of the item at `index` on the pasteboard and shows the toast. False (and
    /// nothing happens) when there is no such item.
    bool copy(std::size_t index);
    /// Deletes the item with this id, and only it. False when no item has it (already gone).
    bool remove(const std::string& id);
    /// Empties the history at once and stores the empty list.
    void clearAll();

private:
    TranscriptHistoryStore& store_;
    platform::Queue& main_;
    Pasteboard pasteboard_;
    // Hides queued after a copy find it expired once the screen is gone.
    std::shared_ptr<Published<bool>*> alive_ = std::make_shared<Published<bool>*>(&showCopiedToast);
};

}  // namespace velmora
