#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/AudioSession.hpp"

#include <pulse/def.h>

struct pa_threaded_mainloop;

namespace velmora::linux_backend {

class PulseConnection;

/// The source that this program's own capture streams use; empty for the desktop's default.
/// Shared by the audio session (which chooses it) and the engines (which record from it).
class CaptureSourceChoice {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void set(std::string name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }

private:
    mutable std::mutex mutex_;
    std::string name_;
};

/// The audio session on PulseAudio. Activating needs a connection to the sound server with a capture
/// source that records (a monitor of an output doesn't) and, for play-and-record, an output sink; a
/// refusal carries the server's error number. The preferred input is remembered for the program's
/// own streams; the desktop's default source is never changed. Every wait for the server has a time
/// limit, so a stalled server delays a call by at most that.
class PulseAudioSession : public platform::AudioSession {
public:
    /// Hands a notice (name, user information) to the program; called on the session's own thread,
    /// or on the thread of a call that found the server stalled.
    using Notify = std::function<void(const char* name, std::any info)>;

    /// Once connected, the session watches its connection: when the server goes away, or stops
    /// answering a call, it notifies "media services lost" and tries to reconnect (0.25 s, doubling
    /// up to 4 s; never starting a server itself); when that succeeds it notifies "media services
    /// reset".
    explicit PulseAudioSession(std::shared_ptr<CaptureSourceChoice> choice, Notify notify = {},
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~PulseAudioSession() override;
    PulseAudioSession(const PulseAudioSession&) = delete;
    PulseAudioSession& operator=(const PulseAudioSession&) = delete;

    std::optional<platform::AudioError> setCategory(platform::AudioSessionCategory category,
                                                    platform::AudioSessionMode mode, std::uint32_t options) override;
    std::optional<platform::AudioError> setActive(bool active, std::uint32_t options) override;
    std::optional<std::vector<platform::AudioSessionPort>> availableInputs() override;
    std::optional<platform::AudioError> setPreferredInput(const platform::AudioSessionPort& port) override;
    platform::AudioSessionRoute currentRoute() override;

    bool isActive() const;

    /// What the server lists, for the route and the inputs.
    struct Device {
        platform::AudioSessionPort port;
        bool isMonitor = false;
    };
    struct Snapshot {
        std::vector<Device> sources;
        std::vector<Device> sinks;
        std::string defaultSource;
        std::string defaultSink;
    };

    /// The port type a person can read, from a device's properties: "virtual" for what software
    /// made, "bluetooth", "usb", "internal" for a built-in device, "wired" for any other hardware.
    static std::string portType(const std::string& deviceClass, const std::string& bus, const std::string& formFactor,
                                const std::string& activePort);

private:
    std::optional<platform::AudioError> connectLocked();
    double timeoutSeconds() const;
    std::optional<Snapshot> snapshotLocked(platform::AudioError* error);
    void onContextState(pa_context_state_t state);
    void lostLocked();
    void stalledLocked();

    std::shared_ptr<CaptureSourceChoice> choice_;
    std::chrono::milliseconds timeout_;
    // Declared before the connection, whose state handler calls it; the destructor ends the
    // connection first all the same.
    Notify notify_;
    std::unique_ptr<PulseConnection> connection_;
    pa_threaded_mainloop* loop_ = nullptr;  // the connection's loop
    // Under the loop lock.
    std::optional<platform::AudioSessionCategory> category_;
    bool active_ = false;
    bool wasReady_ = false;  // the connection worked once: its loss is news
    bool lost_ = false;
};

}  // namespace velmora::linux_backend
