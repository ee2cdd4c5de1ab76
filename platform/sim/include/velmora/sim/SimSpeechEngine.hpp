#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/platform/Dispatch.hpp"
#include "velmora/platform/SpeechEngine.hpp"

namespace velmora::sim {

/// A scripted recogniser. Each transcription takes the next scripted answer (results or an error,
/// after a virtual delay) and completes on the given queue; with nothing scripted it answers with
/// no results at once. Every request is recorded, and so is what each look-ahead was given.
class SimSpeechEngine : public platform::SpeechEngine {
public:
    struct Request {
        std::vector<float> audio;
        platform::DecodingOptions options;
    };

    SimSpeechEngine(platform::Queue& completionQueue, platform::SpeechEngineConfiguration configuration);

    void transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options, Completion completion) override;
    std::string description() const override;
    std::shared_ptr<platform::SpeechLookahead> beginLookahead() override;

    /// The next transcription yields one result per text, in order.
    void scriptResults(std::vector<std::string> texts, platform::Duration delay = platform::Duration{0});
    /// The next transcription fails with this description.
    void scriptError(std::string description, platform::Duration delay = platform::Duration{0});

    std::vector<Request> requests() const;
    /// The samples appended to each look-ahead opened so far, in the order they were opened.
    std::vector<std::vector<float>> lookaheads() const;
    /// Whether the engine offers look-aheads (the default: it does).
    void setOffersLookahead(bool offers);

    /// What one look-ahead was given.
    struct Fed {
        std::mutex mutex;
        std::vector<float> samples;
    };
    const platform::SpeechEngineConfiguration& configuration() const { return configuration_; }

private:
    struct Answer {
        platform::TranscriptionOutcome outcome;
        platform::Duration delay;
    };
    platform::Queue& queue_;
    platform::SpeechEngineConfiguration configuration_;
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<Fed>> lookaheads_;
    bool offersLookahead_ = true;
};

/// Makes SimSpeechEngines after a virtual delay, or fails as scripted.
class SimSpeechEngineFactory : public platform::SpeechEngineFactory {
public:
    explicit SimSpeechEngineFactory(platform::Queue& completionQueue);

    void create(platform::SpeechEngineConfiguration configuration, Completion completion) override;

    /// Creations from now on succeed after this virtual delay (the default: at once).
    void succeedAfter(platform::Duration delay);
    /// Creations from now on fail after this delay with this description.
    void failAfter(platform::Duration delay, std::string description);

    /// The configurations asked for, in order.
    std::vector<platform::SpeechEngineConfiguration> configurations() const;
    /// The most recently created engine (kept alive by the factory too), or nullptr.
    std::shared_ptr<SimSpeechEngine> lastEngine() const;

private:
    platform::Queue& queue_;
    mutable std::mutex mutex_;
    platform::Duration delay_{0};
    std::optional<std::string> failure_;
    std::vector<platform::SpeechEngineConfiguration> configurations_;
    std::shared_ptr<SimSpeechEngine> lastEngine_;
};

}  // namespace velmora::sim
