/*
 * Builds one simulated helper process per test inside a fresh temporary folder. The shared files
 * object, the log and the status writer are wired onto the sim platform's containers, system log,
 * clock and permissions. Recording fakes stand in for dictation, the overlay and text insertion.
 * Tests reach the helper's on-disk state through the folder and file paths plus readFile and
 * writeFile, and read what the delegate did from the fakes' call lists. Queued work only runs when
 * a test drains the world's scheduler with run().
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.hpp"
#include "Shared/SharedDefaults.hpp"
#include "velmora/helper/sim/SimHelperPlatform.hpp"
#include "velmora/sim/SimPlatform.hpp"

namespace velmora::helper::test {

// Owns a uniquely named temporary directory for one harness. It is declared first among the
// harness fields, so it exists before the simulated platform is pointed at it and, being destroyed
// last, is removed only after everything using it is gone.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing six X characters in place, so the template must be a
        // writable buffer ending in them; the string's data() provides that buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-helper-XXXXXX").string();
        // Without a folder every test would write into an unknown place, so the process stops
        // instead.
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor; a folder
        // that cannot be removed is silently left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads the file as raw bytes. A missing or unreadable file yields an empty string rather than an
// error, so tests expecting content must check it themselves.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file and writes the bytes unchanged; a failure to open or write is not
// reported.
inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// Remembers what the delegate asked of the dictation; the test calls the handlers.
struct RecordingDictation : DictationDriver {
    // Held through a shared_ptr so a test can still read the counts and call the stored handlers
    // after the driver itself has been moved into the delegate.
    struct Record {
        int starts = 0, stops = 0, tapRemovals = 0, clears = 0;
        bool engineRunning = false;
        TextHandler partial, final, error;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Each start overwrites the previous handlers, so a test can only invoke those of the latest
    // start.
    void start(TextHandler p, TextHandler f, TextHandler e) override {
        ++record->starts;
        record->partial = std::move(p);
        record->final = std::move(f);
        record->error = std::move(e);
    }
    void stop() override { ++record->stops; }
    bool isEngineRunning() const override { return record->engineRunning; }
    // Clearing engineRunning makes isEngineRunning report false afterwards, as a stopped engine
    // would.
    void stopEngineAndRemoveTap() override {
        ++record->tapRemovals;
        record->engineRunning = false;
    }
    void clearCollectedSamples() override { ++record->clears; }
};

// Each call is appended as a string, with the text after "update:" or "error:", so a test can
// compare the whole ordered sequence at once.
struct RecordingOverlay : DictationOverlay {
    std::vector<std::string> calls;
    void positionOnMouseScreen() override { calls.push_back("position"); }
    void orderFrontRegardless() override { calls.push_back("front"); }
    void update(const std::string& text) override { calls.push_back("update:" + text); }
    void hide() override { calls.push_back("hide"); }
    void showError(const std::string& message) override { calls.push_back("error:" + message); }
};

struct RecordingInserter : TextInsertion {
    std::vector<std::string> calls;
    void captureFocusTarget() override { calls.push_back("capture"); }
    void insert(const std::string& text) override { calls.push_back("insert:" + text); }
    void giveClipboardBackNow() override { calls.push_back("give back"); }
};

/// One simulated helper process, built as the program's main builds the real one.
class HelperHarness : public ::testing::Test {
protected:
    static constexpr const char* helperIdentifier = "com.vostrand.VelmoraMacHelper";

    // Members are built in declaration order: scratch, world, sim and desktop must precede files,
    // log and status, which take references into them.
    HelperHarness()
        : sim(world, scratch.path(), "helper", helperIdentifier),
          files(std::make_shared<HelperFiles>(*sim.containers, sim.systemLog)),
          log(std::make_shared<HelperLog>(files, *sim.systemLog, *sim.clock)),
          status(std::make_shared<HelperStatusWriter>(files, *desktop.platform.accessibility, *sim.permissions,
                                                      *sim.clock)),
          inserter(std::make_shared<RecordingInserter>()) {}

    // Each call makes a new dictation driver and replaces dictationRecord before the driver is
    // moved away. The overlay factory counts requests and keeps only the newest overlay. Because
    // it captures this, the delegate must not outlive the harness.
    std::shared_ptr<AppDelegate> makeDelegate() {
        auto dictation = std::make_unique<RecordingDictation>();
        dictationRecord = dictation->record;
        AppDelegateServices services{sim.platform(), desktop.platform, log, status, inserter, [this] {
                                         ++overlaysMade;
                                         overlay = std::make_shared<RecordingOverlay>();
                                         return overlay;
                                     }};
        return AppDelegate::create(std::move(services), std::move(dictation));
    }

    std::shared_ptr<AppDelegate> launch() {
        auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    std::filesystem::path sharedFolder() { return SharedDefaults::sharedFolderURL(*sim.containers); }
    std::filesystem::path logFile() { return sharedFolder() / "helper.log"; }
    std::filesystem::path statusFile() { return sharedFolder() / "helper-status.json"; }

    /// The messages of "helper.log", without their time stamps.
    std::vector<std::string> loggedMessages() {
        std::vector<std::string> out;
        auto text = readFile(logFile());
        // Strips everything up to and including the first "] [Helper] " (11 characters, hence
        // close + 11), so "[6:45:50 PM] [Helper] whole" gives "whole". Lines without the marker,
        // such as later lines of a multi-line message, are kept whole. A last line without a line
        // feed is still returned, and a trailing line feed adds no empty entry.
        std::size_t start = 0;
        while (start < text.size()) {
            auto lf = text.find('\n', start);
            auto line = text.substr(start, lf - start);
            auto close = line.find("] [Helper] ");
            out.push_back(close == std::string::npos ? line : line.substr(close + 11));
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        return out;
    }

    // Compares whole messages after their time stamps are stripped, so a message that only
    // contains the text does not count.
    int count(const std::string& message) {
        int n = 0;
        for (auto& m : loggedMessages()) n += m == message;
        return n;
    }

    // Tests write to this app-group domain to change what the helper code reads.
    std::shared_ptr<velmora::sim::SimDefaults> suite() { return world.domain(SharedDefaults::appGroupIdentifier); }
    // Hops that the code under test queues on the main queue do not happen until a test calls
    // this.
    void run() { world.scheduler.runUntilIdle(); }

    ScratchDir scratch;
    velmora::sim::SimWorld world;
    velmora::sim::SimPlatform sim;
    helper::sim::SimHelperPlatform desktop;
    std::shared_ptr<HelperFiles> files;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<HelperStatusWriter> status;
    std::shared_ptr<RecordingInserter> inserter;
    // Stays empty until the delegate asks its factory for an overlay.
    std::shared_ptr<RecordingOverlay> overlay;
    std::shared_ptr<RecordingDictation::Record> dictationRecord;
    int overlaysMade = 0;
};

}  // namespace velmora::helper::test
