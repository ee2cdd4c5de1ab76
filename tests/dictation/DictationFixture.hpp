/*
 * Builds one simulated world holding two platforms, the app and the keyboard, and wires a
 * BackgroundDictationService on the app side into it. The service's log lines go through a
 * callback into printed and onPrinted. Its text cleanup is handed to GroqService, and its
 * transcripts go to a TranscriptHistoryStore in the app's standard defaults. The keyboard's
 * notification center records each answer notification it hears into answers, in order. Helpers
 * strip the log prefix for assertions and drive the shared scheduler, so tests run in virtual
 * time.
 */
#pragma once
// A dictation service on a simulated app, with a keyboard peer that records the answers it hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BackgroundDictationService.hpp"
#include "Cleanup/GroqService.hpp"
#include "Shared/TranscriptHistoryStore.hpp"
#include "Shared/UserSettings.hpp"
#include "TempDir.hpp"
#include "velmora/sim/SimPlatform.hpp"

namespace velmora::test {

using Service = BackgroundDictationService;

class DictationFixture : public ::testing::Test {
protected:
    DictationFixture()
        : app(world, tmp.path() / "app"), keyboard(world, tmp.path() / "keyboard", "keyboard") {
        defaults = SharedDefaults::open(app.platform());
        darwin = std::make_unique<DarwinNotificationCenter>(*app.darwin, app.dispatch->main());
        keyboardDarwin = std::make_unique<DarwinNotificationCenter>(*keyboard.darwin, keyboard.dispatch->main());
        app.permissions->record = platform::RecordPermission::granted;
        app.permissions->speechAnswer = platform::SpeechAuthorization::authorized;
        app.permissions->speech = platform::SpeechAuthorization::authorized;
        GroqService::Deployment deployment;
        // The tests expect no answer from this loopback endpoint, so a hosted cleanup request
        // fails and the quick clean becomes the transcript.
        deployment.endpoint = "http://127.0.0.1:9/openai/v1/chat/completions";
        deployment.apiKey = "test-key";
        groq = std::make_unique<GroqService>(*defaults, *app.http, *app.bundle, deployment);
        history = std::make_unique<TranscriptHistoryStore>(app.platform().defaults->standard(), *app.clock,
                                                           app.containers, app.systemLog);
        // The print callback keeps the full line, prefix included, then forwards it to onPrinted
        // if a test has set one.
        service = Service::create({app.platform(), *defaults, *darwin, app.platform().defaults->standard(),
                                   [this](const std::string& line) {
                                       printed.push_back(line);
                                       if (onPrinted) onPrinted(line);
                                   },
                                   [this](std::string text, std::function<void(std::string)> done) {
                                       groq->cleanup(std::move(text), std::move(done));
                                   },
                                   history.get()});
        // Read after create, so it is the newest recogniser the app sim has made; tests drive its
        // partials, finals and errors through it.
        recognizer = app.recognizers->last();
        // Each name is captured by value, so each observer appends the notification it was
        // registered for.
        for (auto* name : {DarwinNotificationCenter::recordingFailedNotification,
                           DarwinNotificationCenter::recordingStartedNotification,
                           DarwinNotificationCenter::transcriptReadyNotification})
            keyboardDarwin->observe(name, [this, name] { answers.push_back(name); });
    }

    void setKeepWarm(bool on) {
        UserSettings settings;
        settings.keepKeyboardWarm = on;
        settings.save(*app.platform().defaults->standard());
    }

    /// Messages as logged (without the console prefix), from index `from`.
    std::vector<std::string> messages(std::size_t from = 0) const {
        std::vector<std::string> out;
        // substr drops as many characters as "[BGDictation] " has, so every printed line is
        // assumed to begin with that prefix; a line shorter than it makes substr throw
        // std::out_of_range.
        for (std::size_t i = from; i < printed.size(); ++i) out.push_back(printed[i].substr(std::string("[BGDictation] ").size()));
        return out;
    }
    std::size_t count(const std::string& message) const {
        auto m = messages();
        return static_cast<std::size_t>(std::count(m.begin(), m.end(), message));
    }
    bool logged(const std::string& prefix) const {
        // rfind from position 0 can only match at the start, so this is a prefix test over all
        // messages.
        for (auto& m : messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // settle runs pending work on the shared scheduler; advance moves virtual time on by s
    // seconds, so the service's waits and watchdogs fire.
    void settle() { world.scheduler.runUntilIdle(); }
    void advance(double s) { world.scheduler.advanceSeconds(s); }

    platform::Defaults& suite() { return *defaults->defaults; }
    std::size_t runningEngines() const {
        std::size_t n = 0;
        for (auto* e : app.audio->liveEngines()) n += e->isRunning();
        return n;
    }

    test::TempDir tmp;
    sim::SimWorld world;
    sim::SimPlatform app;
    sim::SimPlatform keyboard;
    std::unique_ptr<SharedDefaults> defaults;
    std::unique_ptr<DarwinNotificationCenter> darwin;
    std::unique_ptr<DarwinNotificationCenter> keyboardDarwin;
    std::unique_ptr<GroqService> groq;
    std::unique_ptr<TranscriptHistoryStore> history;
    std::shared_ptr<Service> service;
    std::shared_ptr<sim::SimSpeechRecognizer> recognizer;
    std::vector<std::string> printed;
    /// Called with each line as it is logged, on the thread that logs it.
    std::function<void(const std::string&)> onPrinted;
    std::vector<std::string> answers;
};

}  // namespace velmora::test
