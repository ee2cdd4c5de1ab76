/*
 * Checks the simulated speech engine factory and its engines against a virtual clock: work goes on
 * a SimQueue driven by a SimScheduler, so outcomes arrive only as the test runs or advances the
 * scheduler. Creation and transcription answers are scripted with virtual delays, and factory and
 * engine record what they were asked.
 */
#include <gtest/gtest.h>

#include "velmora/sim/SimDispatch.hpp"
#include "velmora/sim/SimSpeechEngine.hpp"

namespace {

using velmora::platform::DecodingOptions;
using velmora::platform::SpeechEngine;
using velmora::platform::SpeechEngineConfiguration;
using velmora::platform::SpeechEngineOutcome;
using velmora::platform::SpeechError;
using velmora::platform::TranscriptionOutcome;
using velmora::platform::TranscriptionResult;
using velmora::sim::SimQueue;
using velmora::sim::SimScheduler;
using velmora::sim::SimSpeechEngineFactory;

struct SimSpeech : ::testing::Test {
    SimScheduler scheduler;
    SimQueue pool{scheduler, "pool"};
    SimSpeechEngineFactory factory{pool};

    // Runs queued work until idle so the creation outcome is in hand; std::get throws
    // bad_variant_access if creation failed.
    std::shared_ptr<SpeechEngine> createNow() {
        std::optional<SpeechEngineOutcome> outcome;
        factory.create(SpeechEngineConfiguration{"tiny"}, [&](SpeechEngineOutcome o) { outcome = std::move(o); });
        scheduler.runUntilIdle();
        return std::get<std::shared_ptr<SpeechEngine>>(*outcome);
    }
};

TEST_F(SimSpeech, CreationCompletesAfterItsVirtualDelayOrFails) {
    factory.succeedAfter(velmora::platform::seconds(5));
    std::optional<SpeechEngineOutcome> outcome;
    factory.create(SpeechEngineConfiguration{"openai_whisper-large-v3-v20240930_turbo_632MB"},
                   [&](SpeechEngineOutcome o) { outcome = std::move(o); });
    // Nothing completes at 4.9 virtual seconds; the last 0.1 reaches the scripted 5 and delivers
    // the engine.
    scheduler.advanceSeconds(4.9);
    EXPECT_FALSE(outcome.has_value());
    scheduler.advanceSeconds(0.1);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SpeechEngine>>(*outcome));
    EXPECT_EQ(factory.lastEngine()->configuration().model, "openai_whisper-large-v3-v20240930_turbo_632MB");
    ASSERT_EQ(factory.configurations().size(), 1u);

    // The failure script applies to the next creation, which reports its text after 1 virtual
    // second.
    factory.failAfter(velmora::platform::seconds(1), "The model could not be downloaded.");
    outcome.reset();
    factory.create(SpeechEngineConfiguration{}, [&](SpeechEngineOutcome o) { outcome = std::move(o); });
    scheduler.advanceSeconds(1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(std::get<SpeechError>(*outcome).localizedDescription, "The model could not be downloaded.");
}

TEST_F(SimSpeech, TranscriptionsTakeScriptedAnswersInOrderAndAreRecorded) {
    auto engine = createNow();
    auto sim = factory.lastEngine();
    // Answers are taken in call order: the first call gets both results after 2 s, the second the
    // error at once, the third nothing.
    sim->scriptResults({"hello", " world"}, velmora::platform::seconds(2));
    sim->scriptError("Decoding failed.");

    std::vector<TranscriptionOutcome> outcomes;
    DecodingOptions options;
    options.language = "en";
    engine->transcribe(std::vector<float>(16000, 0.5f), options, [&](TranscriptionOutcome o) { outcomes.push_back(o); });
    engine->transcribe({0.1f}, options, [&](TranscriptionOutcome o) { outcomes.push_back(o); });
    engine->transcribe({0.2f}, options, [&](TranscriptionOutcome o) { outcomes.push_back(o); });
    scheduler.runUntilIdle();

    // The error came back first: it had no delay.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(std::get<SpeechError>(outcomes[0]).localizedDescription, "Decoding failed.");
    EXPECT_TRUE(std::get<std::vector<TranscriptionResult>>(outcomes[1]).empty());  // nothing scripted
    // Advancing the 2 seconds delivers the first call's results last.
    scheduler.advanceSeconds(2);
    ASSERT_EQ(outcomes.size(), 3u);
    const auto& results = std::get<std::vector<TranscriptionResult>>(outcomes[2]);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].text, "hello");
    EXPECT_EQ(results[1].text, " world");

    // Every call is recorded with its audio and options, the failed one included.
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].audio.size(), 16000u);
    EXPECT_EQ(requests[0].options.language, "en");
    EXPECT_EQ(requests[2].audio, std::vector<float>{0.2f});
}

}  // namespace
