/*
 * Keeps one defaults domain in a map in memory, with every operation under mutex_. Nothing is
 * written to disk, so every write reports success with nullopt.
 */
#include "velmora/platform/MemoryDefaults.hpp"

namespace velmora::platform {

std::optional<DefaultsValue> MemoryDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

WriteFailure MemoryDefaults::set(const std::string& key, const DefaultsValue& value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, value);
    return std::nullopt;
}

WriteFailure MemoryDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return std::nullopt;
}

WriteFailure MemoryDefaults::update(
    const std::string& key, const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) {
    // The lock is held while the change function runs, so no other call on this object can
    // interleave between the read and the write.
    std::lock_guard lock(mutex_);
    std::optional<DefaultsValue> current;
    if (auto it = values_.find(key); it != values_.end()) current = it->second;
    auto next = change(std::move(current));
    // If the change returns nullopt the key is removed, so a missing key with a nullopt result
    // stays missing.
    if (next)
        values_.insert_or_assign(key, std::move(*next));
    else
        values_.erase(key);
    return std::nullopt;
}

}  // namespace velmora::platform
