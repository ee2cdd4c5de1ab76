#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/platform/Date.hpp"

namespace velmora::platform {

using Bytes = std::vector<std::uint8_t>;

/// A stored defaults value with its type: bool, 32-bit float, double, integer, string, date, data.
using DefaultsValue = std::variant<bool, float, double, std::int64_t, std::string, Date, Bytes>;

/// Why a write did not land ("database or disk is full", …); nullopt when it did. A caller that
/// answers someone on the strength of a write checks it.
using WriteFailure = std::optional<std::string>;

/// One defaults domain: a key-value store shared by every process of the user that opens it.
/// Every operation is safe from any thread.
class Defaults {
public:
    virtual ~Defaults() = default;

    virtual std::string domain() const = 0;
    virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
    virtual WriteFailure set(const std::string& key, const DefaultsValue& value) = 0;
    virtual WriteFailure remove(const std::string& key) = 0;
    /// Read, change and write one key in one step that no other writer (thread or process) can
    /// interleave with. The function gets the current value and returns the new one (nullopt removes).
    virtual WriteFailure update(const std::string& key,
                                const std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>& change) = 0;
    /// The same step without waiting for it: the change is applied soon, on a writer of the store's
    /// own, in the order of this process's calls; every later read or write of this process sees it.
    /// The change must own what it uses. Stores without a writer apply it at once. A change that
    /// cannot be written is reported to the store's log, not to the caller.
    virtual void updateLater(const std::string& key,
                             std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)> change) {
        (void)update(key, change);
    }

    /// Hands back the disk space the store keeps for its own journal, without waiting long for
    /// other processes. Nothing for stores without one.
    virtual void compact() {}

    // Typed reads with the conversions a defaults store is expected to make.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    /// Strings read as themselves; numbers and booleans as their text; anything else is absent.
    std::optional<std::string> stringForKey(const std::string& key) const;
    /// Only a stored date reads as a date.
    std::optional<Date> dateForKey(const std::string& key) const;
    std::optional<Bytes> dataForKey(const std::string& key) const;

    WriteFailure setBool(const std::string& key, bool v) { return set(key, DefaultsValue(v)); }
    WriteFailure setInteger(const std::string& key, std::int64_t v) { return set(key, DefaultsValue(v)); }
    WriteFailure setFloat(const std::string& key, float v) { return set(key, DefaultsValue(v)); }
    WriteFailure setDouble(const std::string& key, double v) { return set(key, DefaultsValue(v)); }
    WriteFailure setString(const std::string& key, std::string v) { return set(key, DefaultsValue(std::move(v))); }
    WriteFailure setDate(const std::string& key, Date v) { return set(key, DefaultsValue(v)); }
    WriteFailure setData(const std::string& key, Bytes v) { return set(key, DefaultsValue(std::move(v))); }
};

/// Opens defaults domains. A program has one standard domain (its own identifier) and may open suites.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    /// The suite of that name, or nullptr when it cannot be opened.
    virtual std::shared_ptr<Defaults> suite(const std::string& name) = 0;
    /// The program's own standard defaults. Never nullptr: when they cannot be opened, the program
    /// runs on defaults in memory, and `standardNotKept` says why.
    virtual std::shared_ptr<Defaults> standard() = 0;
    /// Why the standard defaults are held in memory only (their file cannot be opened), once
    /// `standard()` has found out; nullopt while they are stored.
    virtual std::optional<std::string> standardNotKept() const { return std::nullopt; }
};

/// Value conversions shared by every backend.
namespace defaults_conversion {
bool toBool(const DefaultsValue& v);
std::int64_t toInteger(const DefaultsValue& v);
double toDouble(const DefaultsValue& v);
std::optional<std::string> toString(const DefaultsValue& v);
}  // namespace defaults_conversion

}  // namespace velmora::platform
