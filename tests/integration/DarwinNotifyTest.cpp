// Named notifications between processes over the session bus: this process (through the app's
// DarwinNotificationCenter) and velmora-keyboard post to each other, and dbus-monitor watches.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "EventLoop.hpp"
#include "ProcessHarness.hpp"
#include "Shared/DarwinNotificationCenter.hpp"
#include "Shared/Json.hpp"
#include "velmora/linux/LinuxPlatform.hpp"
#include "velmora/linux/SdBusDarwinNotifyCenter.hpp"

namespace velmora::integration {
namespace {

// Path of the velmora-keyboard program that every ChildProcess in these tests runs, taken from the
// VELMORA_KEYBOARD macro at compile time.
const std::string kKeyboard = VELMORA_KEYBOARD;

/// A name no other test run on the same bus uses.
std::string uniqueName(const std::string& stem) {
    // The process id keeps concurrent runs on one bus from waking each other's waiters: stem
    // "observed" in process 4242 gives "com.vostrand.VelmoraTest.observed.4242". The stem is used
    // as given, quotes and spaces included.
    return "com.vostrand.VelmoraTest." + stem + "." + std::to_string(getpid());
}

// Each test gets a fresh TempHome, a Linux platform on the session bus, and a
// DarwinNotificationCenter that delivers through the platform's darwin backend onto the main
// queue.
class DarwinNotifyIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORA_REQUIRE_SESSION_BUS();
        home_ = std::make_unique<TempHome>();
        linux_backend::LinuxPlatformOptions options;
        options.identifier = "com.vostrand.VelmoraIntegration";
        platform_ = linux_backend::makeLinuxPlatform(options);
        // The cast gives null unless the backend is the sd-bus one. The assertion stops the test
        // before post() could call flush through a null pointer.
        bus_ = dynamic_cast<linux_backend::SdBusDarwinNotifyCenter*>(platform_->darwin.get());
        ASSERT_TRUE(bus_ && bus_->isConnected()) << "cannot connect to the session bus";
        // Built last because it borrows both the darwin backend and the main dispatch queue from
        // platform_.
        center_ = std::make_unique<DarwinNotificationCenter>(*platform_->darwin, platform_->dispatch->main());
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the center goes before the platform it
        // borrows from, and the platform goes before the home it may use.
        center_.reset();
        platform_.reset();
        home_.reset();
    }
    /// Posts from this process and waits until the bus daemon has it.
    void post(const std::string& name) {
        center_->post(name);
        bus_->flush();
    }
    int keyboardPost(const std::string& name) {
        // The poster runs with the temp home. EXPECT rather than ASSERT lets the exit code reach
        // the caller while the test carries on.
        ChildProcess poster(kKeyboard, {"post", name}, home_->path());
        int rc = poster.wait(60s);
        EXPECT_EQ(rc, 0) << poster.err();
        return rc;
    }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<platform::Platform> platform_;
    linux_backend::SdBusDarwinNotifyCenter* bus_ = nullptr;
    std::unique_ptr<DarwinNotificationCenter> center_;
};

TEST_F(DarwinNotifyIntegration, EachWaitingKeyboardWakesOnlyForItsOwnName) {
    // Every name of the system, and one that needs quoting in a match rule.
    std::vector<std::string> names{DarwinNotificationCenter::startDictationNotification,
                                   DarwinNotificationCenter::stopDictationNotification,
                                   DarwinNotificationCenter::cancelDictationNotification,
                                   DarwinNotificationCenter::recordingStartedNotification,
                                   DarwinNotificationCenter::recordingFailedNotification,
                                   DarwinNotificationCenter::transcriptReadyNotification,
                                   DarwinNotificationCenter::hotkeyChangedNotification,
                                   DarwinNotificationCenter::testPasteNotification,
                                   uniqueName("it's quoted, isn't it")};
    // One waiter per name. Each is started and confirmed waiting before anything is posted, so no
    // waiter can miss its own notification.
    std::vector<std::unique_ptr<ChildProcess>> waiters;
    for (const auto& name : names) {
        waiters.push_back(std::make_unique<ChildProcess>(kKeyboard, std::vector<std::string>{"wait", name, "--timeout", "120"},
                                                         home_->path()));
        // The "waiting for" line is the ready signal. A post sent before it appears could be lost
        // and would leave the waiter hanging.
        ASSERT_TRUE(waiters.back()->waitForOutput("waiting for " + name, 60s)) << waiters.back()->err();
    }
    // Names are posted in order. After post i, waiter i must exit 0 with exactly its two lines,
    // and every later waiter must still run. With nine names, the third post checks that waiters
    // four to nine stayed asleep.
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        post(names[i]);
        ASSERT_EQ(waiters[i]->wait(60s), 0) << waiters[i]->err();
        EXPECT_EQ(waiters[i]->out(), "waiting for " + names[i] + "\nreceived " + names[i] + "\n");
        // Only later waiters are checked, because the earlier ones have already exited on their
        // own names.
        for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_TRUE(waiters[j]->running()) << names[j] << " woke too";
    }
}

TEST_F(DarwinNotifyIntegration, KeyboardPostRunsTheClosureOnceOnTheMainQueue) {
    // The sentinel marks the end of delivery. Its observer running shows that everything posted
    // before it has been dispatched.
    const std::string observed = uniqueName("observed"), other = uniqueName("other"), sentinel = uniqueName("sentinel");
    int replaced = 0, runs = 0, otherRuns = 0, sentinelRuns = 0;
    bool allOnMain = true;
    // If this first closure ever ran, replaced would become nonzero.
    center_->observe(observed, [&] { ++replaced; });
    center_->observe(observed, [&] {  // replaces the first: one registration, one closure
        ++runs;
        allOnMain = allOnMain && onMainThread();
    });
    center_->observe(other, [&] { ++otherRuns; });
    center_->observe(sentinel, [&] { ++sentinelRuns; });

    keyboardPost(observed);
    keyboardPost(sentinel);  // arrives after the first: by then any extra delivery would have run
    // Closures are dispatched only while the main loop runs, so the loop is spun until the
    // sentinel fires, for at most 60 s.
    ASSERT_TRUE(runMainLoopUntil([&] { return sentinelRuns == 1; }, 60s));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(otherRuns, 0);
    // Set false if any single run of the observed closure happened off the main thread.
    EXPECT_TRUE(allOnMain);

    // Once every observer is gone, posts run nothing here.
    center_->removeAllObservers();
    // Only the sentinel is observed again, so there is still an end marker. Its count carries on
    // from 1.
    center_->observe(sentinel, [&] { ++sentinelRuns; });
    keyboardPost(observed);
    keyboardPost(other);
    keyboardPost(sentinel);
    // Waits for 2 because the first phase already left sentinelRuns at 1.
    ASSERT_TRUE(runMainLoopUntil([&] { return sentinelRuns == 2; }, 60s));
    // These counts are unchanged from the first phase: removed observers receive none of the three
    // later posts.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(otherRuns, 0);
}

TEST_F(DarwinNotifyIntegration, DbusMonitorSeesThePost) {
    const std::string name = uniqueName("monitored");
    // The match rule limits the monitor to signals on the notification interface name, which is
    // quoted inside type='signal',interface='…'.
    ChildProcess monitor("/usr/bin/dbus-monitor",
                         {"--session", std::string("type='signal',interface='") +
                                           linux_backend::SdBusDarwinNotifyCenter::interfaceName + "'"},
                         home_->path());
    ASSERT_TRUE(monitor.started());
    // The monitor is ready at some point after it starts; post until it reports the name.
    const std::string argument = "string \"" + name + "\"";
    // Each try posts again, so the monitor may see several posts. Tries are 100 ms apart and stop
    // after 5 s. The argument searched for has the form string
    // "com.vostrand.VelmoraTest.monitored.<pid>".
    bool seen = waitUntil(
        [&] {
            post(name);
            return monitor.out().find(argument) != std::string::npos;
        },
        5s, [] { std::this_thread::sleep_for(100ms); });
    ASSERT_TRUE(seen) << monitor.out() << monitor.err();
    const std::string out = monitor.out();
    // Checks that the signal carries the expected object path, interface and member Post.
    EXPECT_NE(out.find("path=/com/vostrand/Velmora/DarwinNotify; interface=com.vostrand.Velmora.DarwinNotify; member=Post"),
              std::string::npos)
        << out;
}

/// Without a session bus the keyboard tool says so and fails at once instead of waiting in vain.
TEST(DarwinNotifyWithoutBus, KeyboardFailsAtOnce) {
    TempHome home;
    // A missing variable is saved as an empty string, and Restore treats empty as "was unset".
    std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The temp home becomes the runtime directory, so there is no bus socket to fall back on.
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);  // no bus socket there
    // The destructor puts the environment back however the test ends, so later tests in the
    // process see the bus again. A runtime directory that was unset is unset again.
    struct Restore {
        std::string bus, runtime;
        ~Restore() {
            if (!bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
            if (runtime.empty())
                unsetenv("XDG_RUNTIME_DIR");
            else
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    } restore{saved, savedRuntime};

    // The wait timeout of 30 s is well under the 120 s the test waits, so a -1 result means the
    // tool ran past its own timeout.
    for (std::vector<std::string> args : {std::vector<std::string>{"post", "com.vostrand.VelmoraTest.nobus"},
                                          std::vector<std::string>{"wait", "com.vostrand.VelmoraTest.nobus", "--timeout", "30"}}) {
        SCOPED_TRACE(args[0]);
        ChildProcess keyboard(kKeyboard, args, home.path());
        int rc = keyboard.wait(120s);
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, -1) << "still running after 120 s";
        // The tool must name the missing session bus and must never print that it is waiting.
        EXPECT_NE(keyboard.err().find("session bus"), std::string::npos) << keyboard.err();
        EXPECT_EQ(keyboard.out().find("waiting for"), std::string::npos);
    }
}

// Names that cannot travel are refused with a usage error instead of an exit 0 with nothing sent.
TEST(KeyboardNames, NamesThatCannotTravelAreRefused) {
    VELMORA_REQUIRE_SESSION_BUS();
    TempHome home;
    const std::string tooLong(1025, 'n');
    // The names are an empty one, two byte strings that are not valid UTF-8, and a 1025-byte name.
    for (const std::string& name : {std::string(), std::string("caf\xe9"), std::string("\xed\xa0\x80"), tooLong}) {
        for (const char* command : {"post", "wait"}) {
            SCOPED_TRACE(std::string(command) + " of a name of " + std::to_string(name.size()) + " bytes");
            std::vector<std::string> args{command, name};
            // A 1 s timeout makes a tool that wrongly accepted the name end quickly instead of
            // stalling the test.
            if (args[0] == "wait") args.insert(args.end(), {"--timeout", "1"});
            ChildProcess keyboard(kKeyboard, args, home.path());
            // Exit code 2 is the usage error expected for every rejected name.
            EXPECT_EQ(keyboard.wait(120s), 2) << keyboard.err();
            EXPECT_NE(keyboard.err().find("not a notification name"), std::string::npos) << keyboard.err();
            EXPECT_EQ(keyboard.out().find("waiting for"), std::string::npos);
        }
    }
}

// Where the app never ran there is no suite yet: `status` reads that as no session (every key
// absent) and succeeds, and creates nothing.
TEST(KeyboardStatus, NoSuiteYetReadsAsNoSession) {
    TempHome home;
    // The path where the shared suite would live in this home. No test step creates it.
    const auto file = home.sharedSuiteFile();
    {
        ChildProcess keyboard(kKeyboard, {"status", "--json"}, home.path());
        ASSERT_EQ(keyboard.wait(120s), 0) << keyboard.err();
        const auto state = json::json::parse(keyboard.out());
        // The seven stored keys, each of which must be present and null when there is no suite.
        const std::vector<std::string> keys{"audioLevel", "bootId", "isRecording", "latestTranscript",
                                            "sessionActive", "sessionHeartbeat", "transcriptTimestamp"};
        for (const auto& key : keys) {
            ASSERT_TRUE(state.contains(key)) << key << " missing from " << keyboard.out();
            EXPECT_TRUE(state[key].is_null()) << key << ": " << keyboard.out();
        }
        EXPECT_EQ(state["sessionAlive"], false) << keyboard.out();
        // Seven nulls plus sessionAlive makes eight members: no extra keys are allowed.
        EXPECT_EQ(state.size(), keys.size() + 1) << keyboard.out();
    }
    {
        // The plain-text form shows each missing key as "(absent)".
        ChildProcess keyboard(kKeyboard, {"status"}, home.path());
        ASSERT_EQ(keyboard.wait(120s), 0) << keyboard.err();
        EXPECT_NE(keyboard.out().find("sessionActive: (absent)"), std::string::npos) << keyboard.out();
        EXPECT_NE(keyboard.out().find("sessionAlive: false"), std::string::npos) << keyboard.out();
    }
    // Checked after both runs, so neither output form created the file.
    EXPECT_FALSE(std::filesystem::exists(file)) << "a reader creates no suite";
}

// A reader must not repair: `status` on a damaged suite says so and leaves the file where it is.
TEST(KeyboardStatus, ADamagedSuiteIsReportedNotMovedAside) {
    TempHome home;
    const auto file = home.sharedSuiteFile();
    std::filesystem::create_directories(file.parent_path());
    // 8192 bytes of 'x', which the tool cannot parse as a suite.
    const std::string garbage(8192, 'x');
    std::ofstream(file, std::ios::binary) << garbage;
    ChildProcess keyboard(kKeyboard, {"status", "--json"}, home.path());
    // Exit code 3 marks a suite that cannot be read.
    EXPECT_EQ(keyboard.wait(120s), 3);
    EXPECT_NE(keyboard.err().find("cannot read the shared suite"), std::string::npos) << keyboard.err();
    EXPECT_TRUE(readFile(file) == garbage) << "the damaged file is left as it was";
    // No file in the directory may have ".corrupt-" in its name, which shows the damaged file was
    // not moved aside.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
}

// A bus that takes the connection and never answers gets a time-out, not a 90 s hang.
TEST(DarwinNotifyWithoutBus, KeyboardGivesUpOnASilentBus) {
    TempHome home;
    const std::string socketPath = (home.path() / "silent-bus").string();
    // The socket listens but never accepts or reads, so clients connect through the backlog and
    // then get no reply.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections complete in the backlog; nobody ever speaks
    std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    // Points the bus address at the silent socket for both child runs.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    for (std::vector<std::string> args : {std::vector<std::string>{"post", "com.vostrand.VelmoraTest.silent"},
                                          std::vector<std::string>{"wait", "com.vostrand.VelmoraTest.silent", "--timeout", "60"}}) {
        SCOPED_TRACE(args[0]);
        ChildProcess keyboard(kKeyboard, args, home.path());
        int rc = keyboard.wait(120s);
        // Exit code 4 is the time-out failure. The 120 s wait bounds how long the test lets the
        // tool hang.
        EXPECT_EQ(rc, 4) << keyboard.err();
        EXPECT_NE(keyboard.err().find("did not answer"), std::string::npos) << keyboard.err();
        EXPECT_EQ(keyboard.out().find("waiting for"), std::string::npos);
    }
    // The loop above uses only EXPECT, so a failure there still reaches this restore. An address
    // that was unset is unset again.
    if (saved.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    ::close(listener);
}

}  // namespace
}  // namespace velmora::integration
