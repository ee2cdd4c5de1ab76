// The app's audio session, keep-alive player and Low Power Mode on the real services of the private
// desktop: PulseAudio with the virtual microphone, and a stand-in power-profiles daemon on the
// session bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "velmora/linux/LinuxAudioFactory.hpp"
#include "velmora/linux/PowerProfilesState.hpp"
#include "velmora/linux/PulseAudioEngine.hpp"
#include "velmora/linux/PulseAudioSession.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::linux_backend::CaptureSourceChoice;
using velmora::linux_backend::LinuxAudioFactory;
using velmora::linux_backend::PowerProfilesState;
using velmora::linux_backend::PulseAudioSession;
using velmora::platform::AudioFormat;
using velmora::platform::AudioSessionCategory;
using velmora::platform::AudioSessionMode;
namespace port_type = velmora::platform::audio_port_type;

// Runs the command through the shell and collects its standard output, then strips trailing
// newlines and spaces. If popen fails, the result is an empty string.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Polls every 20 ms until the condition holds or the limit passes, and checks once more after the
// deadline so a late success still counts.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

/// Streams of this process on the server ("source-outputs" or "sink-inputs"), with their device.
std::string streamsOfThisProcess(const std::string& kind) {
    // Splits pactl's listing into blank-line-separated blocks and keeps those whose
    // application.process.id is this process's pid. The result is empty when the process has no
    // such stream.
    return run("pactl list " + kind + " | python3 -c \"import sys; bs=sys.stdin.read().split('\\n\\n'); "
               "print('\\n'.join(b for b in bs if 'application.process.id = \\\"" +
               std::to_string(getpid()) + "\\\"' in b))\"");
}

class AudioSessionIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test in this fixture is skipped when pactl cannot reach a sound server.
        if (run("pactl info >/dev/null 2>&1 && echo up") != "up") GTEST_SKIP() << "no sound server in this session";
    }
};

TEST(AudioPortType, IsReadFromTheDeviceProperties) {
    struct Case {
        const char* deviceClass;
        const char* bus;
        const char* formFactor;
        const char* activePort;
        const char* type;
    };
    // Each row gives the device class, bus, form factor, active port and the expected type. An
    // empty or "filter" class reads as virtual; otherwise an internal form factor or an
    // internal-mic port reads as built-in.
    const Case cases[] = {
        {"", "", "", "", port_type::virtualDevice},               // a remap of a null sink's monitor
        {"filter", "", "", "", port_type::virtualDevice},         // echo cancel and the like
        {"sound", "pci", "internal", "", port_type::builtInMic},  // laptop microphone
        {"sound", "pci", "", "analog-input-internal-mic", port_type::builtInMic},
        {"sound", "pci", "", "analog-input-mic", port_type::wired},  // the jack
        {"sound", "usb", "headset", "", port_type::usb},
        {"sound", "bluetooth", "headset", "headset-input", port_type::bluetooth},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PulseAudioSession::portType(c.deviceClass, c.bus, c.formFactor, c.activePort), c.type)
            << c.deviceClass << "/" << c.bus << "/" << c.formFactor << "/" << c.activePort;
}

TEST_F(AudioSessionIntegrationTest, ActivatesWithTheVirtualMicrophoneAndListsNoMonitors) {
    auto choice = std::make_shared<CaptureSourceChoice>();
    PulseAudioSession session(choice);
    for (auto category : {AudioSessionCategory::playAndRecord, AudioSessionCategory::record}) {
        // setCategory and setActive return an empty result on success, so ASSERT_FALSE and
        // EXPECT_FALSE mean "no error". The loop checks a full activate/deactivate cycle for both
        // categories.
        ASSERT_FALSE(session.setCategory(category, AudioSessionMode::measurement, 13));
        auto refusal = session.setActive(true, 0);
        EXPECT_FALSE(refusal) << refusal->localizedDescription;
        EXPECT_TRUE(session.isActive());
        EXPECT_FALSE(session.setActive(false, 1));
        EXPECT_FALSE(session.isActive());
    }
    auto inputs = session.availableInputs();
    ASSERT_TRUE(inputs);
    const std::string defaultSource = run("pactl get-default-source");
    bool sawDefault = false;
    for (auto& port : *inputs) {
        // No listed input may be a sink's monitor source.
        EXPECT_EQ(port.uid.find(".monitor"), std::string::npos) << port.uid;
        if (port.uid == defaultSource) {
            sawDefault = true;
            EXPECT_TRUE(port.isSystemDefault);
            // The default source on this desktop is the virtual microphone, hence a virtualDevice
            // port type.
            EXPECT_EQ(port.portType, port_type::virtualDevice);
        }
    }
    EXPECT_TRUE(sawDefault) << defaultSource;
    auto route = session.currentRoute();
    // The route holds exactly one input, the desktop default source, and exactly one output.
    ASSERT_EQ(route.inputs.size(), 1u);
    EXPECT_EQ(route.inputs[0].uid, defaultSource);
    ASSERT_EQ(route.outputs.size(), 1u);
}

TEST_F(AudioSessionIntegrationTest, ThePreferredInputFeedsOurEnginesAndLeavesTheDesktopDefaultAlone) {
    // A microphone of its own, made as PulseAudio and PipeWire both can: the monitor of a sink, remapped.
    const std::string sinkModule =
        run("pactl load-module module-null-sink sink_name=velmora_test_other_sink rate=16000 channels=1");
    // pactl prints the new module's index; an empty result means the load failed.
    ASSERT_FALSE(sinkModule.empty());
    const std::string module =
        run("pactl load-module module-remap-source master=velmora_test_other_sink.monitor source_name=velmora_test_other");
    ASSERT_FALSE(module.empty());
    const std::string defaultBefore = run("pactl get-default-source");
    auto choice = std::make_shared<CaptureSourceChoice>();
    PulseAudioSession session(choice);
    auto inputs = session.availableInputs();
    ASSERT_TRUE(inputs);
    const velmora::platform::AudioSessionPort* other = nullptr;
    for (auto& port : *inputs)
        if (port.uid == "velmora_test_other") other = &port;
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isSystemDefault);
    // Choosing the preferred input changes only the session's route; the desktop's default source
    // must stay as it was.
    ASSERT_FALSE(session.setPreferredInput(*other));
    EXPECT_EQ(run("pactl get-default-source"), defaultBefore);
    EXPECT_EQ(session.currentRoute().inputs.at(0).uid, "velmora_test_other");

    // The factory shares the same CaptureSourceChoice as the session, so the engine's capture
    // follows the preferred input.
    LinuxAudioFactory factory(choice);
    auto engine = factory.makeEngine();
    ASSERT_FALSE(engine->installTap(0, 1024, engine->inputFormat(0), [](const auto&) {}));
    auto failure = engine->start();
    ASSERT_FALSE(failure) << failure->code << " " << failure->localizedDescription;
    // awk picks the numeric index of the source by name; this process's source-output block must
    // then show "Source: <index>".
    const std::string sourceIndex =
        run("pactl list short sources | awk '$2 == \"velmora_test_other\" {print $1}'");
    EXPECT_NE(streamsOfThisProcess("source-outputs").find("Source: " + sourceIndex), std::string::npos)
        << streamsOfThisProcess("source-outputs");
    engine->stop();

    // A port whose uid names no source is refused with code 5.
    velmora::platform::AudioSessionPort gone{"Gone", port_type::usb, "no-such-source", false};
    auto refusal = session.setPreferredInput(gone);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, 5);  // PA_ERR_NOENTITY
    run("pactl unload-module " + module);
    run("pactl unload-module " + sinkModule);
}

TEST_F(AudioSessionIntegrationTest, WithoutAServerActivationIsRefusedWithTheServersError) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    // Pointing PULSE_SERVER at a socket that does not exist makes every connection attempt fail.
    // The previous value is saved so it can be put back.
    setenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server", 1);
    {
        // The inner scope destroys the session before the environment is restored.
        PulseAudioSession session(std::make_shared<CaptureSourceChoice>());
        session.setCategory(AudioSessionCategory::record, AudioSessionMode::measurement, 0);
        auto refusal = session.setActive(true, 0);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->code, 0);
        EXPECT_NE(refusal->localizedDescription.find("could not connect to the sound server"), std::string::npos)
            << refusal->localizedDescription;
        // Without a server, the input list comes back empty-handed and the route has no inputs.
        EXPECT_FALSE(session.availableInputs());
        EXPECT_TRUE(session.currentRoute().inputs.empty());
    }
    if (previous)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST_F(AudioSessionIntegrationTest, TheKeepAlivePlayerPlaysAQuietStreamOnlyWhileItsEngineRuns) {
    LinuxAudioFactory factory;
    auto engine = factory.makeEngine();
    auto player = engine->attachPlayer();
    ASSERT_FALSE(engine->installTap(0, 4096, engine->inputFormat(0), [](const auto&) {}));
    ASSERT_FALSE(engine->connectToMainMixer(*player, AudioFormat{48000, 1}));
    engine->setMainMixerOutputVolume(0.01f);
    // play returns an error while the engine is stopped, so EXPECT_TRUE here means "refused".
    EXPECT_TRUE(player->play()) << "a player of a stopped engine refuses";
    EXPECT_FALSE(player->isPlaying());
    ASSERT_FALSE(engine->start());
    EXPECT_FALSE(player->play());
    // The buffer holds one second at 48 kHz mono.
    player->scheduleLooping(*factory.makeBuffer(AudioFormat{48000, 1}, 48000));
    EXPECT_TRUE(player->isPlaying());
    auto playback = streamsOfThisProcess("sink-inputs");
    // The mixer volume of 0.01 shows on the sink input as 20·log10(0.01) = -40 dB.
    EXPECT_NE(playback.find("-40.00 dB"), std::string::npos) << playback;
    EXPECT_NE(streamsOfThisProcess("source-outputs"), "");

    // Stopping the engine must remove both of this process's streams from the server, and play
    // refuses again.
    engine->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->play());
    EXPECT_EQ(streamsOfThisProcess("sink-inputs"), "");
    EXPECT_EQ(streamsOfThisProcess("source-outputs"), "");
    // The player outlives the engine it was attached to and keeps refusing to play.
    engine.reset();
    EXPECT_TRUE(player->play()) << "a player outliving its engine refuses too";
}

// The keep-alive's streams stay connected but a silent loop costs the server nothing: it is corked
// until it carries something. The idle input is not corked (another program's suspension of the
// microphone must still be heard), and a tap swap to a recording needs no new stream.
TEST_F(AudioSessionIntegrationTest, ASilentLoopIsCorkedAndTheIdleInputSwapsToARecordingInPlace) {
    LinuxAudioFactory factory;
    auto engine = factory.makeEngine();
    // keepAlive is the idle input use; below, the tap is swapped to recording without stopping the
    // engine.
    engine->setInputUse(velmora::platform::AudioInputUse::keepAlive);
    std::atomic<int> buffers{0};
    const auto format = engine->inputFormat(0);
    ASSERT_FALSE(engine->installTap(0, 4096, format, [&](const auto&) { ++buffers; }));
    auto player = engine->attachPlayer();
    ASSERT_FALSE(engine->connectToMainMixer(*player, AudioFormat{48000, 1}));
    ASSERT_FALSE(engine->start());
    ASSERT_FALSE(player->play());
    player->scheduleLooping(*factory.makeBuffer(AudioFormat{48000, 1}, 48000));
    EXPECT_TRUE(player->isPlaying());
    auto corked = [](const std::string& kind) { return streamsOfThisProcess(kind).find("Corked: yes") != std::string::npos; };
    EXPECT_TRUE(eventually([&] { return corked("sink-inputs"); })) << streamsOfThisProcess("sink-inputs");
    EXPECT_FALSE(corked("source-outputs")) << streamsOfThisProcess("source-outputs");
    // The first 40 characters of the block, where pactl prints the stream's number, identify the
    // stream. After the swap they are compared to show it is the same stream.
    const auto idleStream = streamsOfThisProcess("source-outputs").substr(0, 40);

    // A tap swap to a recording: the same stream, delivering.
    engine->removeTap(0);
    engine->setInputUse(velmora::platform::AudioInputUse::recording);
    ASSERT_FALSE(engine->installTap(0, 1024, engine->inputFormat(0), [&](const auto&) { ++buffers; }));
    // buffers counts calls from both taps. After the swap it must pass 3 within 15 s to show the
    // recording tap receives audio.
    EXPECT_TRUE(eventually([&] { return buffers > 3; }, 15000ms)) << "no audio after the swap";
    EXPECT_EQ(streamsOfThisProcess("source-outputs").substr(0, 40), idleStream) << "a new stream";
    EXPECT_TRUE(engine->isRunning());

    // A loop that is not silence is played.
    auto tone = *factory.makeBuffer(AudioFormat{48000, 1}, 48000);
    // Setting frameLength to the full capacity and one sample at index 100 to 0.5 makes the loop
    // non-silent, so the playback stream must uncork.
    tone.frameLength = tone.frameCapacity;
    tone.samples[100] = 0.5f;
    player->scheduleLooping(tone);
    EXPECT_TRUE(eventually([&] { return !corked("sink-inputs"); })) << streamsOfThisProcess("sink-inputs");
    engine->stop();
}

// The latency this process's playback stream asks of its output, in µs (-1 when none is found): what
// PulseAudio keeps as the stream's requested latency, what PipeWire's server makes the node's.
long requestedOutputLatency() {
    // A working "pacmd stat" means PulseAudio proper. Otherwise the value is read from PipeWire's
    // dump.
    const std::string pid = std::to_string(getpid());
    if (run("pacmd stat >/dev/null 2>&1 && echo pulseaudio") == "pulseaudio") {
        // Takes this process's sink input and parses "requested latency: X ms"; for example 200.00
        // ms becomes 200000 µs.
        const std::string ms = run(
            "pacmd list-sink-inputs | python3 -c \"import sys, re; bs=sys.stdin.read().split('index:'); "
            "b=[b for b in bs if 'application.process.id = \\\"" + pid + "\\\"' in b]; "
            "m=re.search(r'requested latency: ([0-9.]+) ms', b[0]) if b else None; print(m.group(1) if m else -1)\"");
        // Empty output maps to -1.
        return ms.empty() ? -1 : long(std::stod(ms) * 1000.0);
    }
    // Finds this process's Stream/Output/Audio node and splits node.latency "quantum/rate". For
    // example "4800/48000" gives 4800·1e6/48000 = 100000 µs.
    const std::string us = run(
        "pw-dump | python3 -c \"import sys, json; d=json.JSONDecoder().raw_decode(sys.stdin.read())[0]; "
        "p=[o['info']['props'] for o in d if o.get('type','').endswith('Node') and o.get('info')]; "
        "n=[q for q in p if q.get('media.class')=='Stream/Output/Audio' and str(q.get('application.process.id'))=='" + pid + "']; "
        "f=n[0].get('node.latency','') if n else ''; a,_,r=f.partition('/'); print(int(int(a)*1e6/int(r)) if r else -1)\"");
    return us.empty() ? -1 : std::stol(us);
}

// The keep-alive playback sits on the user's output as long as the session is active, corked or not,
// and the output runs at the smallest latency its streams ask for. Asked badly it makes the output
// wake thousands of times a second (the server's smallest latency, 0.5 ms on PulseAudio) whenever
// another program plays, for a stream that plays nothing.
TEST_F(AudioSessionIntegrationTest, TheKeepAlivePlaybackAsksItsOutputForALongLatency) {
    LinuxAudioFactory factory;
    auto engine = factory.makeEngine();
    auto player = engine->attachPlayer();
    ASSERT_FALSE(engine->installTap(0, 4096, engine->inputFormat(0), [](const auto&) {}));
    ASSERT_FALSE(engine->connectToMainMixer(*player, AudioFormat{48000, 1}));
    ASSERT_FALSE(engine->start());
    ASSERT_FALSE(player->play());
    player->scheduleLooping(*factory.makeBuffer(AudioFormat{48000, 1}, 48000));
    long latency = -1;
    // 100000 µs is 100 ms; the request is polled for up to 5 s, and the last value read is kept
    // for the failure message.
    EXPECT_TRUE(eventually([&] { return (latency = requestedOutputLatency()) >= 100000; }, 5000ms))
        << "the keep-alive asks its output for " << latency << " µs";
    engine->stop();
}

// A stand-in for power-profiles-daemon: the ActiveProfile property under the older bus name.
class FakePowerProfiles {
public:
    // Opens the user bus, registers the object with its ActiveProfile property and claims the bus
    // name. Serving starts only if all of that succeeds. The loop drains pending messages, then
    // waits at most 50'000 µs, so stop_ is checked about every 50 ms.
    explicit FakePowerProfiles(std::string profile) : profile_(std::move(profile)) {
        if (sd_bus_open_user(&bus_) < 0) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", vtable, this);
        if (sd_bus_request_name(bus_, "net.hadess.PowerProfiles", 0) < 0) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The thread is stopped before the bus is closed. Closing the connection releases the bus
    // name, which is how the test makes the daemon disappear.
    ~FakePowerProfiles() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    // Stops and joins the serving thread so only this thread touches the bus. It then emits
    // PropertiesChanged for ActiveProfile and flushes it before serving resumes.
    void setProfile(const std::string& profile) {
        // The bus belongs to the serving thread; hand it the change by stopping and restarting it.
        stop_ = true;
        thread_.join();
        profile_ = profile;
        sd_bus_emit_properties_changed(bus_, "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", "ActiveProfile",
                                       nullptr);
        sd_bus_flush(bus_);
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }

private:
    // userdata is the object passed at registration; the reply carries the current profile_
    // string.
    static int getProfile(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakePowerProfiles*>(userdata)->profile_.c_str());
    }
    static const sd_bus_vtable vtable[];

    sd_bus* bus_ = nullptr;
    std::string profile_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ActiveProfile is read-only, and EMITS_CHANGE lets the changed signal carry the new value.
const sd_bus_vtable FakePowerProfiles::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveProfile", "s", FakePowerProfiles::getProfile, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

TEST(PowerProfilesIntegration, PowerSaverIsLowPowerModeAndEachChangeIsPosted) {
    // posts counts the notifications about changes to power state.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    velmora::platform::NotificationCenter center;
    std::atomic<int> posts{0};
    center.addObserver(velmora::platform::PowerState::powerStateDidChangeNotification,
                       [&posts](const std::any&) { ++posts; });
    {
        // With no daemon on the bus the mode reads off, and the inner scope ends this state before
        // the fake daemon appears.
        PowerProfilesState absent(center, PowerProfilesState::Bus::session);
        EXPECT_FALSE(absent.isLowPowerModeEnabled()) << "no daemon: off";
    }
    auto daemon = std::make_unique<FakePowerProfiles>("balanced");
    PowerProfilesState state(center, PowerProfilesState::Bus::session);
    EXPECT_FALSE(state.isLowPowerModeEnabled());
    daemon->setProfile("power-saver");
    EXPECT_TRUE(eventually([&] { return state.isLowPowerModeEnabled(); }));
    // balanced to power-saver turns the mode on: one post.
    EXPECT_EQ(posts, 1);
    daemon->setProfile("performance");
    EXPECT_TRUE(eventually([&] { return !state.isLowPowerModeEnabled(); }));
    // power-saver to performance turns it off: two posts.
    EXPECT_EQ(posts, 2);
    daemon->setProfile("power-saver");
    ASSERT_TRUE(eventually([&] { return state.isLowPowerModeEnabled(); }));
    daemon.reset();  // the daemon goes away: the mode reads off again
    EXPECT_TRUE(eventually([&] { return !state.isLowPowerModeEnabled(); }));
    // Turning on again with power-saver gives 3, and losing the daemon turns it off for 4. The
    // construction of either state posted nothing.
    EXPECT_EQ(posts, 4);
}

}  // namespace
