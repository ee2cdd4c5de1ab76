/*
 * Converts transcript items to and from JSON: each item is an object with id, text, createdAt and
 * an optional rewriteMode, and a list is an array. Decoding is all or nothing, so one bad element
 * rejects the whole list, which the history store then treats as unreadable.
 */
#include "TranscriptItem.hpp"

namespace velmora {

namespace rewrite_mode {
std::string_view rawValue(RewriteMode mode) {
    switch (mode) {
    case RewriteMode::shorten:
        return "Shorten";
    case RewriteMode::professional:
        return "Professional";
    case RewriteMode::friendly:
        return "Friendly";
    }
    // Reached only for a value outside the listed cases.
    return "Shorten";
}

std::optional<RewriteMode> fromRawValue(std::string_view raw) {
    for (auto m : allCases)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}
}  // namespace rewrite_mode

TranscriptItem TranscriptItem::make(std::string text, platform::Date createdAt) {
    return TranscriptItem{Uuid::random(), std::move(text), createdAt, std::nullopt};
}

json::json TranscriptItem::toJson() const {
    json::json j = json::json::object();
    j["id"] = id.string();
    j["text"] = text;
    j["createdAt"] = json::encodeDate(createdAt);
    // No style leaves the member out rather than writing null.
    if (rewriteMode) j["rewriteMode"] = std::string(rewrite_mode::rawValue(*rewriteMode));
    return j;
}

std::optional<TranscriptItem> TranscriptItem::fromJson(const json::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = j.find("id");
    auto text = j.find("text");
    auto created = j.find("createdAt");
    // createdAt is only checked for presence here; decodeDate decides whether its value is usable.
    if (id == j.end() || !id->is_string() || text == j.end() || !text->is_string() || created == j.end())
        return std::nullopt;
    auto uuid = Uuid::parse(id->get<std::string>());
    auto date = json::decodeDate(*created);
    if (!uuid || !date) return std::nullopt;
    std::optional<RewriteMode> mode;
    // A null rewriteMode reads as absent; an unknown name, e.g. "shorten" in lower case, rejects
    // the item.
    if (auto m = j.find("rewriteMode"); m != j.end() && !m->is_null()) {
        if (!m->is_string()) return std::nullopt;
        mode = rewrite_mode::fromRawValue(m->get<std::string>());
        if (!mode) return std::nullopt;
    }
    return TranscriptItem{*uuid, text->get<std::string>(), *date, mode};
}

std::string encodeTranscriptItems(const std::vector<TranscriptItem>& items) {
    json::json arr = json::json::array();
    for (const auto& item : items) arr.push_back(item.toJson());
    return json::dump(arr);
}

std::optional<std::vector<TranscriptItem>> decodeTranscriptItems(const platform::Bytes& bytes) {
    // Parsed under historyLimits, the same limits recoverUnsaved applies to file size.
    auto j = json::parse(bytes, json::historyLimits);
    if (!j || !j->is_array()) return std::nullopt;
    std::vector<TranscriptItem> items;
    items.reserve(j->size());
    for (const auto& element : *j) {
        auto item = TranscriptItem::fromJson(element);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace velmora
