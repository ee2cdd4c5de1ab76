/*
 * Small file helpers for the tests: read a whole file as bytes, write one with its parent folders
 * created and old contents replaced, and list the names directly inside a folder.
 */
#pragma once

#include "TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace velmora::test {

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string, because the stream fails and both
    // iterators are at end.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& contents) {
    // This overload throws if the parent folders cannot be created.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
}

/// Names of the entries directly inside `folder`.
inline std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With an error code passed, a missing or unreadable folder yields an empty set instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.insert(entry.path().filename());
    return names;
}

}  // namespace velmora::test
