/*
 * Reads the helper's status record in the shared folder into three optional grant flags, and tells
 * a missing file apart from one that is present but unreadable. read fetches the file with a size
 * cap and passes its bytes to parse.
 */
#include "HelperGrants.hpp"

#include "Json.hpp"
#include "velmora/platform/PlacedFiles.hpp"

namespace velmora {

HelperGrants HelperGrants::parse(const std::string& text) {
    HelperGrants grants;
    // Starts as unreadable, so the early return reports it; the outcome becomes ok only once the
    // text is a JSON object.
    grants.outcome = Read::unreadable;
    const auto record = json::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded() || !record.is_object()) return grants;
    grants.outcome = Read::ok;
    // For {"micGranted": "yes"}, micGranted is nullopt while the outcome stays ok.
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
    // Another program may put anything at the path: it is read only when it is a small regular file.
    auto file = platform::readPlacedFile(sharedFolder / fileName, maxRecordBytes);
    using Outcome = platform::PlacedFileRead::Outcome;
    // A missing file or a failed read returns the defaults: outcome missing, all flags nullopt.
    if (file.outcome == Outcome::missing || file.outcome == Outcome::failed) return {};
    // Any other read that is not ok, such as an oversized or irregular file, counts as unreadable.
    if (!file.ok()) {
        HelperGrants grants;
        grants.outcome = Read::unreadable;
        return grants;
    }
    return parse(file.bytes);
}

}  // namespace velmora
