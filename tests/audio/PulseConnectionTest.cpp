// The sound-server connection against a real server of the test's own (PulseAudio, or PipeWire with
// VELMORA_SOUND_SERVER=pipewire), which the test kills, restarts and stalls.
#include "PulseConnection.hpp"

#include "velmora/linux/PulseAudioEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using velmora::linux_backend::PulseAudioEngine;
using velmora::linux_backend::PulseConnection;
using velmora::linux_backend::PulseLoopLock;
using namespace std::chrono_literals;

namespace {

/// A sound server in a runtime folder of its own, reached through PULSE_SERVER while it lives.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/velmora-pulse-test.XXXXXX";
        dir_ = mkdtemp(pattern);
        if (const char* previous = std::getenv("PULSE_SERVER")) previous_ = previous;
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
    }
    ~PrivateServer() {
        ctl("stop");
        if (previous_) setenv("PULSE_SERVER", previous_->c_str(), 1);
        else unsetenv("PULSE_SERVER");
        std::filesystem::remove_all(dir_);
    }
    bool ctl(const std::string& verb) const {
        const std::string command = "XDG_RUNTIME_DIR='" + dir_ + "' HOME='" + dir_ + "' '" VELMORA_SOUND_SERVER_SCRIPT "' " +
                                    verb + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    /// The clients of this process that the server lists under `name`.
    int clientsNamed(const std::string& name) const {
        const std::string command = "PULSE_SERVER='unix:" + dir_ + "/pulse/native' pactl list clients | grep -c " +
                                    "'application.name = \"" + name + "\"'";
        FILE* pipe = popen(command.c_str(), "r");
        int count = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
            pclose(pipe);
        }
        return count;
    }

private:
    std::string dir_;
    std::optional<std::string> previous_;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

TEST(PulseConnection, AKeptConnectionTriesAgainOnceAtATimeUntilTheServerIsBack) {
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    PulseConnection connection("velmora-kept", "velmora-test");
    ASSERT_TRUE(connection.loop());
    std::mutex mutex;
    std::vector<pa_context_state_t> states;
    auto readyCount = [&] {
        std::lock_guard lock(mutex);
        return std::count(states.begin(), states.end(), PA_CONTEXT_READY);
    };
    {
        PulseLoopLock lock(connection.loop());
        connection.setStateHandlerLocked([&](pa_context*, pa_context_state_t state) {
            if (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
            std::lock_guard held(mutex);
            states.push_back(state);
        });
        connection.keepConnectedLocked({100ms, 100ms});
    }
    ASSERT_TRUE(eventually([&] { return readyCount() == 1; }, 15s));

    // Away for two seconds: one attempt every 0.1 s at the most, each finished with before the next.
    ASSERT_TRUE(server.ctl("kill"));
    unsigned madeBefore;
    {
        PulseLoopLock lock(connection.loop());
        madeBefore = connection.contextsMadeLocked();
    }
    std::this_thread::sleep_for(2s);
    unsigned madeDuring;
    {
        PulseLoopLock lock(connection.loop());
        madeDuring = connection.contextsMadeLocked() - madeBefore;
    }
    EXPECT_GE(madeDuring, 5u);
    EXPECT_LE(madeDuring, 25u) << "retries piled up";

    ASSERT_TRUE(server.ctl("start"));
    ASSERT_TRUE(eventually([&] { return readyCount() == 2; }, 15s)) << "never connected again";
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states.front(), PA_CONTEXT_READY);
        EXPECT_EQ(states.back(), PA_CONTEXT_READY);
        EXPECT_NE(states[1], PA_CONTEXT_READY) << "the loss was not reported";
    }
    std::this_thread::sleep_for(500ms);  // a retry left behind would show up as a second client
    EXPECT_EQ(server.clientsNamed("velmora-kept"), 1);
}

TEST(PulseConnection, EveryWaitForAStalledServerEnds) {
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    PulseAudioEngine engine;
    ASSERT_TRUE(server.ctl("pause"));

    // A new connection to a server that takes the socket but never answers.
    PulseConnection connection("velmora-stalled", "velmora-test");
    ASSERT_TRUE(connection.loop());
    {
        PulseLoopLock lock(connection.loop());
        EXPECT_EQ(connection.connectLocked(0.5), PA_ERR_TIMEOUT);
        EXPECT_EQ(connection.contextLocked(), nullptr) << "a connection that never answered is dropped";
    }
    // The engine's capture and its source queries give up too, with the engine's own words.
    auto started = std::async(std::launch::async, [&] { return engine.start(); });
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready) << "start() waited for the stalled server";
    auto failure = started.get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, PA_ERR_TIMEOUT) << failure->localizedDescription;

    ASSERT_TRUE(server.ctl("continue"));
    // Back to work once the server goes on.
    auto format = engine.inputFormat(0);
    EXPECT_TRUE(format.isValid());
}
