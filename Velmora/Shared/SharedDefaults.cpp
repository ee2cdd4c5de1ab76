#include "SharedDefaults.hpp"

#include <algorithm>

#include "LocalizedTime.hpp"
#include "velmora/platform/PrivateFiles.hpp"

namespace velmora {

using platform::Date;

SharedDefaults::SharedDefaults(std::shared_ptr<platform::Defaults> suite, platform::Clock& clock)
    : defaults(std::move(suite)), clock_(clock) {}

std::string SharedDefaults::notConfiguredMessage() {
    return std::string("App Group '") + appGroupIdentifier + "' not configured. Add it to both targets.";
}

std::unique_ptr<SharedDefaults> SharedDefaults::open(platform::Platform& platform) {
    auto suite = platform.defaults->suite(appGroupIdentifier);
    if (!suite) return nullptr;
    return std::unique_ptr<SharedDefaults>(new SharedDefaults(std::move(suite), *platform.clock));
}

std::unique_ptr<SharedDefaults> SharedDefaults::make(std::shared_ptr<platform::Defaults> suite, platform::Clock& clock) {
    if (!suite) return nullptr;
    return std::unique_ptr<SharedDefaults>(new SharedDefaults(std::move(suite), clock));
}

SharedDefaults& SharedDefaults::shared() {
    static std::unique_ptr<SharedDefaults> instance = [] {
        auto& p = platform::Platform::current();
        auto opened = open(p);
        if (!opened) platform::fatalError(p.systemLog.get(), notConfiguredMessage());
        return opened;
    }();
    return *instance;
}

std::optional<Date> SharedDefaults::sessionHeartbeat() const { return defaults->dateForKey(sessionHeartbeatKey); }

platform::WriteFailure SharedDefaults::setDate(const char* key, std::optional<Date> date) {
    return date ? defaults->setDate(key, *date) : defaults->remove(key);
}

platform::WriteFailure SharedDefaults::setSessionHeartbeat(std::optional<Date> date) {
    return setDate(sessionHeartbeatKey, date);
}

std::optional<Date> SharedDefaults::transcriptTimestamp() const {
    return defaults->dateForKey(transcriptTimestampKey);
}

platform::WriteFailure SharedDefaults::setTranscriptTimestamp(std::optional<Date> date) {
    return setDate(transcriptTimestampKey, date);
}

platform::WriteFailure SharedDefaults::setBootId(std::optional<Date> date) { return setDate(bootIdKey, date); }

std::string SharedDefaults::appendingDebugLine(std::string log, std::string_view line) {
    // Splitting at line feeds gives one piece more than there are line feeds; from 201 pieces on,
    // keep the last 150 pieces (the newest 149 lines and the empty piece after the last feed).
    std::size_t pieces = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) + 1;
    if (pieces > maxDebugLogLines) {
        std::size_t keepFeeds = trimmedDebugLogLines - 1;  // feeds inside the kept pieces
        std::size_t pos = log.size();
        std::size_t seen = 0;
        while (pos > 0) {
            --pos;
            if (log[pos] == '\n' && ++seen == keepFeeds + 1) break;
        }
        log.erase(0, pos + 1);
    }
    log.append(line);
    return log;
}

void SharedDefaults::appendDebugLog(std::string_view message) {
    std::string line = "[" + localizedMediumTime(clock_.now()) + "] ";
    for (char c : message) line.push_back(c == '\n' ? ' ' : c);
    line.push_back('\n');
    // One step for the read, trim and write, so that no line is lost to a concurrent append. The
    // caller (the audio thread, the main thread) does not wait for the database: the line is
    // queued, in order, on the store's writer.
    defaults->updateLater(debugLogKey, [line = std::move(line)](std::optional<platform::DefaultsValue> current) {
        std::string log;
        if (current) log = platform::defaults_conversion::toString(*current).value_or("");
        return std::optional<platform::DefaultsValue>(appendingDebugLine(std::move(log), line));
    });
}

void SharedDefaults::clearSessionState() {
    defaults->remove(sessionHeartbeatKey);
    defaults->setBool(isRecordingKey, false);
    defaults->setBool(sessionActiveKey, false);
    defaults->setFloat(audioLevelKey, 0.0f);
    defaults->remove(bootIdKey);
}

bool SharedDefaults::isSessionAlive() const {
    auto heartbeat = sessionHeartbeat();
    if (!heartbeat) return false;
    return clock_.now().timeIntervalSince(*heartbeat) < sessionAliveSeconds;
}

std::filesystem::path SharedDefaults::sharedFolderURL(platform::Containers& containers) {
    std::filesystem::path base;
    if (auto container = containers.containerURL(appGroupIdentifier))
        base = *container;
    else
        base = containers.homeDirectory();
    auto folder = base / sharedFolderPath;
    platform::createPrivateDirectories(folder);  // a failure is the later file operations' to report
    return folder;
}

std::filesystem::path SharedDefaults::sharedFolderURL() {
    return sharedFolderURL(*platform::Platform::current().containers);
}

void SharedDefaults::openAppSettings(platform::UrlOpener& urls) {
    std::string url = openSettingsURLString;
    if (url.find(':') == std::string::npos) return;  // not a URL
    urls.open(url);
}

void SharedDefaults::openAppSettings() { openAppSettings(*platform::Platform::current().urls); }

}  // namespace velmora
