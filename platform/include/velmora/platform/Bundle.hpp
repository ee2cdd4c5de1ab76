#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "velmora/platform/Date.hpp"
#include "velmora/platform/Defaults.hpp"

namespace velmora::platform {

/// A value that a property list holds at a dictionary key. Arrays and nested dictionaries are read
/// as `std::monostate`: nothing of ours stores one where it is read.
using PropertyListValue = std::variant<std::monostate, std::string, bool, std::int64_t, double, Date, Bytes>;
using PropertyListDictionary = std::map<std::string, PropertyListValue>;

/// The program's bundle: the folder it was installed as, and the resources inside it.
class Bundle {
public:
    virtual ~Bundle() = default;
    virtual std::filesystem::path bundleURL() const = 0;
    virtual std::string bundleIdentifier() const = 0;
    /// The resource "<name>.<type>" when the bundle holds it.
    virtual std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                                const std::string& type) const = 0;
    /// Reads a property-list file whose root is a dictionary; nullopt when the file is missing,
    /// unreadable, not a property list, or its root is no dictionary.
    virtual std::optional<PropertyListDictionary> readDictionary(const std::filesystem::path& url) const = 0;
    /// The value at one key of such a file; nullopt when the file does not read or lacks the key.
    virtual std::optional<PropertyListValue> readValue(const std::filesystem::path& url, const std::string& key) const {
        auto dict = readDictionary(url);
        if (!dict) return std::nullopt;
        auto it = dict->find(key);
        if (it == dict->end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace velmora::platform
