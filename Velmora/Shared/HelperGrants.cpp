#include "HelperGrants.hpp"

#include <fstream>
#include <sstream>

#include "Json.hpp"

namespace velmora {

HelperGrants HelperGrants::parse(const std::string& text) {
    HelperGrants grants;
    grants.outcome = Read::unreadable;
    const auto record = json::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded() || !record.is_object()) return grants;
    grants.outcome = Read::ok;
    auto flag = [&record](const char* key) -> std::optional<bool> {
        const auto member = record.find(key);
        if (member == record.end() || !member->is_boolean()) return std::nullopt;
        return member->get<bool>();
    };
    grants.micGranted = flag("micGranted");
    grants.speechGranted = flag("speechGranted");
    grants.axGranted = flag("axGranted");
    return grants;
}

HelperGrants HelperGrants::read(const std::filesystem::path& sharedFolder) {
    std::ifstream file(sharedFolder / fileName, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return {};
    return parse(text.str());
}

}  // namespace velmora
