#include "HistoryScreen.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

namespace velmora {

std::optional<StyleBadge> styleBadge(std::optional<RewriteMode> mode) {
    if (!mode) return std::nullopt;
    switch (*mode) {
    case RewriteMode::shorten: return StyleBadge{"Shorten", "scissors"};
    case RewriteMode::professional: return StyleBadge{"Professional", "briefcase"};
    case RewriteMode::friendly: return StyleBadge{"Friendly", "face.smiling"};
    }
    return std::nullopt;
}

std::string cardDateText(platform::Date date) {
    // Formatter objects are costly to build and not for sharing between threads.
    thread_local std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!formatter) return {};
    icu::UnicodeString out;
    formatter->format(date.timeIntervalSince1970() * 1000.0, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

std::vector<ListEdit> listEdits(const std::vector<TranscriptItem>& before, const std::vector<TranscriptItem>& after) {
    using Kind = ListEdit::Kind;
    const std::vector<ListEdit> reset{{Kind::reset, 0, after.size()}};

    std::map<std::string, std::size_t> positionAfter;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!positionAfter.emplace(after[i].id.string(), i).second) return reset;
    std::set<std::string> idsBefore;
    for (const auto& item : before)
        if (!idsBefore.insert(item.id.string()).second) return reset;

    std::vector<ListEdit> edits;
    // Removals from the back, so that the positions of earlier rows still hold.
    for (std::size_t end = before.size(); end > 0;) {
        if (positionAfter.count(before[end - 1].id.string())) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && !positionAfter.count(before[first - 1].id.string())) --first;
        edits.push_back({Kind::remove, first, end - first});
        end = first;
    }

    // What is left must keep its order among the new items.
    std::vector<const TranscriptItem*> kept;
    for (const auto& item : before)
        if (positionAfter.count(item.id.string())) kept.push_back(&item);
    for (std::size_t k = 1; k < kept.size(); ++k)
        if (positionAfter[kept[k - 1]->id.string()] > positionAfter[kept[k]->id.string()]) return reset;

    // Front to back: every row before the current one is already final.
    std::size_t k = 0;
    for (std::size_t j = 0; j < after.size();) {
        if (k < kept.size() && kept[k]->id == after[j].id) {
            if (!(*kept[k] == after[j])) edits.push_back({Kind::change, j, 1});
            ++k;
            ++j;
            continue;
        }
        std::size_t first = j;
        while (j < after.size() && !(k < kept.size() && kept[k]->id == after[j].id)) ++j;
        edits.push_back({Kind::insert, first, j - first});
    }
    return edits;
}

HistoryScreen::HistoryScreen(TranscriptHistoryStore& store, platform::Queue& main, Pasteboard pasteboard)
    : store_(store), main_(main), pasteboard_(std::move(pasteboard)) {}

void HistoryScreen::appear() { store_.ensureLoaded(); }

bool HistoryScreen::copy(std::size_t index) {
    const auto& items = *store_.items;
    if (index >= items.size()) return false;
    if (pasteboard_) pasteboard_(items[index].text);
    showCopiedToast.set(true);
    std::weak_ptr<Published<bool>*> weak = alive_;
    main_.asyncAfter(platform::seconds(copiedToastSeconds), [weak] {
        if (auto toast = weak.lock()) (*toast)->set(false);
    });
    return true;
}

bool HistoryScreen::remove(const std::string& id) {
    // The offset is looked up at the moment of the delete, so a list that changed since the view
    // last drew never loses the wrong transcript.
    const auto& items = *store_.items;
    auto it = std::find_if(items.begin(), items.end(), [&](const TranscriptItem& item) { return item.id.string() == id; });
    if (it == items.end()) return false;
    store_.remove({static_cast<std::size_t>(it - items.begin())});
    return true;
}

void HistoryScreen::clearAll() { store_.clear(); }

}  // namespace velmora
