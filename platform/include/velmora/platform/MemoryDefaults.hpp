#pragma once

#include <map>
#include <mutex>

#include "velmora/platform/Defaults.hpp"

namespace velmora::platform {

/// A defaults domain held in this process's memory only: what a program runs on when its own
/// defaults file cannot be opened. Reads and writes behave as in a stored domain; nothing outlives
/// the process.
class MemoryDefaults : public Defaults {
public:
    explicit MemoryDefaults(std::string domain) : domain_(std::move(domain)) {}

    std::string domain() const override { return domain_; }
    std::optional<DefaultsValue> object(const std::string& key) const override;
    WriteFailure set(const std::string& key, const DefaultsValue& value) override;
    WriteFailure remove(const std::string& key) override;
    WriteFailure update(const std::string& key,
                        const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) override;

private:
    std::string domain_;
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;
};

}  // namespace velmora::platform
