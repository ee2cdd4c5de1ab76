// The sound-server connection against a real server of the test's own (PulseAudio, or PipeWire with
// VELMORA_SOUND_SERVER=pipewire), which the test kills, restarts and stalls.
#include "PulseConnection.hpp"

#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/PulseAudioSession.hpp"
#include "velmora/platform/AudioSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <any>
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
using velmora::linux_backend::PulseAudioSession;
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

TEST(PulseConnection, AKeptConnectionsAttemptThatNeverSettlesIsMadeAgain) {
    // A server that takes the socket but does not answer (stopped here) holds an attempt in
    // "connecting": a kept connection gives up on it and tries again, and connects once it answers.
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    ASSERT_TRUE(server.ctl("pause"));
    PulseConnection connection("velmora-unsettled", "velmora-test");
    ASSERT_TRUE(connection.loop());
    std::atomic<bool> ready{false};
    {
        PulseLoopLock lock(connection.loop());
        connection.setStateHandlerLocked([&](pa_context*, pa_context_state_t state) {
            if (state == PA_CONTEXT_READY) ready = true;
        });
        connection.keepConnectedLocked({1s, 1s});
    }
    auto made = [&] {
        PulseLoopLock lock(connection.loop());
        return connection.contextsMadeLocked();
    };
    const bool madeAgain = eventually([&] { return made() >= 2; }, 20s);
    ASSERT_TRUE(server.ctl("continue"));
    EXPECT_TRUE(madeAgain) << "the unanswered attempt was kept for good";
    EXPECT_TRUE(eventually([&] { return ready.load(); }, 20s)) << "never connected once the server answered";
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

// The state handler hears every change on the loop's thread, a connection that fails at once inside
// the caller's connect included; and a handler that asks for the connection to be kept up from
// inside a failure (as the audio session does) is safe.
TEST(PulseConnection, TheStateHandlerRunsOnTheLoopsThreadOnly) {
    PrivateServer server;  // not started: every connect fails at once
    PulseConnection connection("velmora-thread", "velmora-test");
    ASSERT_TRUE(connection.loop());
    std::mutex mutex;
    int calls = 0, offLoop = 0;
    {
        PulseLoopLock lock(connection.loop());
        connection.setStateHandlerLocked([&](pa_context*, pa_context_state_t state) {
            {
                std::lock_guard held(mutex);
                ++calls;
                if (!pa_threaded_mainloop_in_thread(connection.loop())) ++offLoop;
            }
            if (!PA_CONTEXT_IS_GOOD(state) && !connection.keptConnectedLocked())
                connection.keepConnectedLocked({100ms, 100ms});
        });
        EXPECT_NE(connection.connectLocked(0.5), 0);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard held(mutex);
        return calls >= 3;
    }, 15s)) << "the failure was never told, or the connection was not kept up";
    ASSERT_TRUE(server.ctl("start"));
    ASSERT_TRUE(eventually([&] {
        PulseLoopLock lock(connection.loop());
        return connection.isReadyLocked();
    }, 15s));
    std::lock_guard held(mutex);
    EXPECT_EQ(offLoop, 0) << "the handler ran on a caller's thread";
}

// The audio session's connection that stops answering is a loss the program hears of, and it is
// made again, so the return is heard too.
TEST(PulseAudioSession, AStalledServerIsALossAndItsReturnIsHeard) {
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    std::mutex mutex;
    std::vector<std::string> notices;
    auto heard = [&](const std::string& name) {
        std::lock_guard held(mutex);
        return std::count(notices.begin(), notices.end(), name);
    };
    namespace n = velmora::platform::audio_notifications;
    {
        PulseAudioSession session(
            nullptr,
            [&](const char* name, std::any) {
                std::lock_guard held(mutex);
                notices.push_back(name);
            },
            500ms);
        ASSERT_FALSE(session.setCategory(velmora::platform::AudioSessionCategory::record, {}, 0));
        ASSERT_FALSE(session.setActive(true, 0));

        ASSERT_TRUE(server.ctl("pause"));
        EXPECT_FALSE(session.availableInputs()) << "a stalled server lists nothing";
        EXPECT_EQ(heard(n::mediaServicesWereLost), 1);
        ASSERT_TRUE(server.ctl("continue"));
        EXPECT_TRUE(eventually([&] { return heard(n::mediaServicesWereReset) == 1; }, 15s)) << "the return was not heard";
        EXPECT_TRUE(session.availableInputs());

        // A server event while the session goes: nothing is called that is gone.
        ASSERT_TRUE(server.ctl("kill"));
    }
    EXPECT_LE(heard(n::mediaServicesWereLost), 2);
}

// A query that the server answers slowly fails that query only: the capture that runs on the same
// connection goes on. A running engine answers its format without asking the server.
TEST(PulseAudioEngine, ASlowQueryLeavesTheRunningCaptureAlone) {
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    PulseAudioEngine engine;
    std::atomic<int> buffers{0};
    // The process's capture watcher follows the server of this test once it has reconnected.
    ASSERT_TRUE(eventually([&] { return engine.inputFormat(0).isValid(); }, 15s));
    const auto format = engine.inputFormat(0);
    ASSERT_FALSE(engine.installTap(0, 256, format, [&](const auto&) { ++buffers; }));
    ASSERT_FALSE(engine.start());
    ASSERT_TRUE(eventually([&] { return buffers > 0; }, 15s));

    ASSERT_TRUE(server.ctl("pause"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.inputFormat(0), format);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the running engine asked the stalled server";
    std::string why;
    EXPECT_FALSE(engine.defaultSource(&why)) << "the stalled server answered";
    ASSERT_TRUE(server.ctl("continue"));
    const int before = buffers;
    EXPECT_TRUE(eventually([&] { return buffers > before + 5; }, 15s)) << "the capture ended with the slow query";
    EXPECT_TRUE(engine.isRunning());
    engine.stop();
}

// The capture watcher tries a server that went away again once a second: an engine asked for its
// input while the watcher still says "unreachable" asks the server, so a dictation started right as
// the server is back finds it; while it is away, the reason says so.
TEST(PulseAudioEngine, AnInputAskedForAsTheServerReturnsIsFound) {
    using velmora::linux_backend::CaptureState;
    using velmora::linux_backend::captureState;
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    PulseAudioEngine engine;
    ASSERT_TRUE(eventually([&] { return engine.inputFormat(0).isValid(); }, 15s));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(server.ctl("kill"));
        ASSERT_TRUE(eventually([] { return captureState().server == CaptureState::Server::unreachable; }, 15s));
        EXPECT_FALSE(engine.inputFormat(0).isValid()) << "an input while the server is away";
        EXPECT_EQ(engine.inputUnavailableReason(), "The sound server is unreachable.");
        ASSERT_TRUE(server.ctl("start"));
        const bool watcherBehind = captureState().server == CaptureState::Server::unreachable;
        EXPECT_TRUE(engine.inputFormat(0).isValid())
            << engine.inputUnavailableReason() << (watcherBehind ? " (the watcher had not seen the return yet)" : "");
    }
}

// Calls of one engine from several threads while the server stalls: each ends, none runs on a
// connection another has replaced (libpulse would abort on a stream of a null context).
TEST(PulseAudioEngine, CallsFromSeveralThreadsDuringAStallEachEnd) {
    PrivateServer server;
    ASSERT_TRUE(server.ctl("start"));
    PulseAudioEngine engine;
    ASSERT_TRUE(eventually([&] { return engine.inputFormat(0).isValid(); }, 15s));
    ASSERT_TRUE(server.ctl("pause"));
    auto starts = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) (void)engine.start();
    });
    auto queries = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            std::string why;
            (void)engine.defaultSource(&why);
            engine.stop();
        }
    });
    EXPECT_EQ(starts.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(queries.wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(server.ctl("continue"));
    ASSERT_TRUE(eventually([&] { return engine.inputFormat(0).isValid(); }, 15s));
    EXPECT_FALSE(engine.start()) << "the engine works once the server answers";
    engine.stop();
}
