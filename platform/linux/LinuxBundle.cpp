/*
 * Reads bundle metadata from XML property lists through libplist and finds bundle folders and
 * resources. readRootDictionary checks the size, NUL bytes and nesting depth of the raw file
 * before parsing it. readDictionary and readValue turn the parsed nodes into PropertyListValue
 * variants through valueOf. The single-argument constructor finds the bundle folder from
 * /proc/self/exe. A non-empty CFBundleIdentifier in Contents/Info.plist replaces the identifier
 * passed in.
 */
#include "velmora/linux/LinuxBundle.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace velmora::linux_backend {

namespace fs = std::filesystem;
using platform::PropertyListDictionary;
using platform::PropertyListValue;

namespace {

// PlistPtr frees a whole parsed tree when it leaves scope, on every early return as well.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Takes a malloc'd C string from libplist, copies it and frees it; null becomes an empty string.
std::string takeString(char* owned) {
    std::string s = owned ? owned : "";
    std::free(owned);
    return s;
}

// Node types not handled below, such as dictionaries and arrays, become monostate.
PropertyListValue valueOf(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            return takeString(s);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b != 0;
        }
        case PLIST_UINT: {
            // libplist keeps every integer in an unsigned 64-bit field; negative ones wrap.
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The bits are reinterpreted, so a stored 18446744073709551615 comes back as -1.
            return static_cast<std::int64_t>(u);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Seconds since the reference date: sec 10 and usec 500000 give 10.5.
            return platform::Date::fromReferenceDate(sec + usec / 1e6);
        }
        case PLIST_DATA: {
            char* data = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            // The bytes are copied before libplist's buffer is freed.
            platform::Bytes bytes(data, data + length);
            std::free(data);
            return bytes;
        }
        default: return std::monostate{};
    }
}

std::optional<std::string> infoIdentifier(const LinuxBundle& bundle, const fs::path& info) {
    auto dict = bundle.readDictionary(info);
    if (!dict) return std::nullopt;
    auto it = dict->find("CFBundleIdentifier");
    if (it == dict->end()) return std::nullopt;
    // A missing, empty or non-string identifier counts as absent.
    if (auto* s = std::get_if<std::string>(&it->second); s && !s->empty()) return *s;
    return std::nullopt;
}

}  // namespace

// /opt/X.app/Contents/MacOS/x gives /opt/X.app; /usr/bin/x gives /usr/bin.
fs::path LinuxBundle::bundleFolderFor(const fs::path& executable) {
    fs::path folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path();
    return folder;
}

// The lambda runs before delegating. If /proc/self/exe cannot be read, the current directory is
// used instead.
LinuxBundle::LinuxBundle(std::string identifier) : LinuxBundle(std::move(identifier), [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : bundleFolderFor(exe);
}()) {}

LinuxBundle::LinuxBundle(std::string identifier, fs::path bundleURL)
    : identifier_(std::move(identifier)), bundleURL_(std::move(bundleURL)) {
    // The identifier passed in stays only if Info.plist is missing, unreadable or has no usable
    // identifier.
    if (auto id = infoIdentifier(*this, bundleURL_ / "Contents" / "Info.plist")) identifier_ = *id;
}

fs::path LinuxBundle::resourcesFolder() const {
    std::error_code ec;
    fs::path contents = bundleURL_ / "Contents" / "Resources";
    // With no Contents/Resources directory, the bundle folder itself holds the resources.
    return fs::is_directory(contents, ec) ? contents : bundleURL_;
}

std::optional<fs::path> LinuxBundle::urlForResource(const std::string& name, const std::string& type) const {
    // Name "icon" with type "png" gives Resources/icon.png; an empty type uses the name as it is.
    fs::path file = resourcesFolder() / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    // Directories, missing files and lookup errors all yield nullopt.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

namespace {

// How deeply the XML's dictionaries and arrays nest, counted on the raw text (a tag name inside a
// string or comment can only make the count larger, never hide a level).
int nestingDepth(std::string_view xml) {
    int depth = 0, deepest = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::string_view tag = xml.substr(at + 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) tag.remove_prefix(1);
        std::size_t nameLength = 0;
        if (tag.substr(0, 4) == "dict") nameLength = 4;
        else if (tag.substr(0, 5) == "array") nameLength = 5;
        else continue;
        // The name must end at '>', '/', whitespace or the end of text, so "<dictionary>" is
        // skipped.
        if (tag.size() > nameLength && tag[nameLength] != '>' && tag[nameLength] != '/' &&
            tag[nameLength] != ' ' && tag[nameLength] != '\t' && tag[nameLength] != '\n' && tag[nameLength] != '\r')
            continue;  // <dictionary…>, not ours
        std::size_t end = tag.find('>');
        // A self-closing "<array/>" opens no level, so "<dict><array/></dict>" has depth 1.
        const bool empty = end != std::string_view::npos && end > 0 && tag[end - 1] == '/';
        if (closing) {
            --depth;
        } else if (!empty) {
            deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

// The parsed root dictionary of a sane XML property list, else null.
PlistPtr readRootDictionary(const fs::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in) return nullptr;
    std::string data;
    // Reading one byte past the limit shows an oversized file without asking for its size.
    data.resize(LinuxBundle::maxPropertyListBytes + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (in.bad()) return nullptr;
    data.resize(static_cast<std::size_t>(in.gcount()));
    // With a limit of N, a file of N+1 bytes is rejected, and so is an empty one.
    if (data.empty() || data.size() > LinuxBundle::maxPropertyListBytes) return nullptr;
    // A NUL byte makes the parser abort (and rules out the binary form, which is not taken).
    if (data.find('\0') != std::string::npos) return nullptr;
    // Nesting is checked before libplist sees the text, so deep input never reaches the parser.
    if (nestingDepth(data) > LinuxBundle::maxPropertyListDepth) return nullptr;

    plist_t raw = nullptr;
    // raw stays null unless the parser produces a tree, and a null root is rejected below.
    plist_from_xml(data.data(), static_cast<std::uint32_t>(data.size()), &raw);
    PlistPtr root(raw);
    // Only a dictionary at the root is accepted.
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
    return root;
}

}  // namespace

std::optional<PropertyListDictionary> LinuxBundle::readDictionary(const fs::path& url) const {
    PlistPtr root = readRootDictionary(url);
    if (!root) return std::nullopt;

    PropertyListDictionary dict;
    plist_dict_iter iter = nullptr;
    // Each entry is converted into a copy; the libplist tree is freed with root when this returns.
    plist_dict_new_iter(root.get(), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iter, &key, &value);
        // A null value marks the end; a key may still have been allocated, so it is freed too.
        if (!value) {
            std::free(key);
            break;
        }
        dict[takeString(key)] = valueOf(value);
    }
    std::free(iter);
    return dict;
}

std::optional<PropertyListValue> LinuxBundle::readValue(const fs::path& url, const std::string& key) const {
    PlistPtr root = readRootDictionary(url);
    if (!root) return std::nullopt;
    // Looks up one key directly instead of converting the whole dictionary.
    plist_t value = plist_dict_get_item(root.get(), key.c_str());
    if (!value) return std::nullopt;
    return valueOf(value);
}

}  // namespace velmora::linux_backend
