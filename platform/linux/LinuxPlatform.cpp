#include "velmora/linux/LinuxPlatform.hpp"

#include "velmora/linux/CurlHttpClient.hpp"
#include "velmora/linux/LinuxAudioFactory.hpp"
#include "velmora/linux/LinuxBundle.hpp"
#include "velmora/linux/LinuxDispatch.hpp"
#include "velmora/linux/LinuxPermissions.hpp"
#include "velmora/linux/LinuxServices.hpp"
#include "velmora/linux/PocketSphinxSpeechEngineFactory.hpp"
#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"
#include "velmora/linux/SqliteDefaults.hpp"

namespace velmora::linux_backend {

std::unique_ptr<platform::Platform> makeLinuxPlatform(const LinuxPlatformOptions& options) {
    auto p = std::make_unique<platform::Platform>();
    p->systemLog = std::make_unique<StderrSystemLog>();
    p->dispatch = std::make_unique<LinuxDispatch>();
    p->clock = std::make_unique<LinuxClock>();
    p->containers = std::make_unique<XdgContainers>();
    p->defaults = std::make_unique<SqliteDefaultsStore>(*p->containers, p->systemLog.get(), options.identifier);
    if (options.darwinNotifications) p->darwin = std::make_unique<SdBusDarwinNotifyCenter>(p->systemLog.get());
    p->notifications = std::make_unique<platform::NotificationCenter>();
    p->urls = std::make_unique<XdgUrlOpener>();
    p->permissions = std::make_unique<LinuxPermissions>([] { return !soundServerRefusesCapture(); });
    p->http = std::make_unique<CurlHttpClient>(p->dispatch->pool());
    p->bundle = std::make_unique<LinuxBundle>(options.identifier);
    p->audio = std::make_unique<LinuxAudioFactory>();
    p->speech = std::make_unique<PocketSphinxSpeechEngineFactory>(
        p->containers->documentsDirectory(), [log = p->systemLog.get()](const std::string& line) { log->log(line); });
    return p;
}

}  // namespace velmora::linux_backend
