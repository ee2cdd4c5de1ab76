/*
 * A scripted speech engine for tests. Each transcribe call records its audio and options, then
 * takes the oldest answer queued by scriptResults or scriptError: an outcome plus a delay. It
 * posts that outcome to the completion queue after the delay. With nothing scripted, the answer is
 * an empty result list with no delay. beginLookahead gives out sinks that each fill a sample
 * buffer the engine also holds, so lookaheads reads back what was appended. The factory records
 * each configuration and, after its set delay, either builds an engine and remembers it or fails
 * with its set description. Callbacks are always posted after the lock is released.
 */
#include "velmora/sim/SimSpeechEngine.hpp"

#include <memory>

namespace velmora::sim {

using platform::Duration;
using platform::SpeechError;
using platform::TranscriptionOutcome;
using platform::TranscriptionResult;

SimSpeechEngine::SimSpeechEngine(platform::Queue& completionQueue, platform::SpeechEngineConfiguration configuration)
    : queue_(completionQueue), configuration_(std::move(configuration)) {}

void SimSpeechEngine::transcribe(std::vector<float> audio16kMono, platform::DecodingOptions options,
                                 Completion completion) {
    // The fallback answer: no results and zero delay, so it runs at the queue's next turn.
    Answer answer{std::vector<TranscriptionResult>{}, Duration{0}};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{std::move(audio16kMono), std::move(options)});
        if (!script_.empty()) {
            answer = std::move(script_.front());
            script_.pop_front();
        }
    }
    // The outcome is held through a shared pointer, so the posted lambda captures only a pointer,
    // and the outcome is moved out once when the completion runs.
    auto shared = std::make_shared<TranscriptionOutcome>(std::move(answer.outcome));
    queue_.asyncAfter(answer.delay, [completion = std::move(completion), shared] { completion(std::move(*shared)); });
}

namespace {

class SimLookahead : public platform::SpeechLookahead {
public:
    explicit SimLookahead(std::shared_ptr<SimSpeechEngine::Fed> fed) : fed_(std::move(fed)) {}
    void append(const float* samples, std::size_t count) override {
        // This lock pairs with the one in lookaheads(), so a copy never sees a half-finished
        // insert.
        std::lock_guard lock(fed_->mutex);
        fed_->samples.insert(fed_->samples.end(), samples, samples + count);
    }

private:
    std::shared_ptr<SimSpeechEngine::Fed> fed_;
};

}  // namespace

std::shared_ptr<platform::SpeechLookahead> SimSpeechEngine::beginLookahead() {
    std::lock_guard lock(mutex_);
    // With lookahead switched off, nothing is recorded and the caller gets null.
    if (!offersLookahead_) return nullptr;
    // The engine shares ownership of the buffer, so the samples stay readable after the caller
    // drops its lookahead.
    lookaheads_.push_back(std::make_shared<Fed>());
    return std::make_shared<SimLookahead>(lookaheads_.back());
}

std::vector<std::vector<float>> SimSpeechEngine::lookaheads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<float>> copies;
    for (const auto& fed : lookaheads_) {
        // Locks are taken engine first, then buffer. append takes only the buffer lock, so the two
        // orders cannot cross.
        std::lock_guard fedLock(fed->mutex);
        copies.push_back(fed->samples);
    }
    return copies;
}

void SimSpeechEngine::setOffersLookahead(bool offers) {
    std::lock_guard lock(mutex_);
    offersLookahead_ = offers;
}

std::string SimSpeechEngine::description() const { return "sim speech engine for model " + configuration_.model; }

void SimSpeechEngine::scriptResults(std::vector<std::string> texts, Duration delay) {
    std::vector<TranscriptionResult> results;
    // Each text becomes one result. An empty list scripts an answer with no results.
    for (auto& text : texts) results.push_back(TranscriptionResult{std::move(text)});
    std::lock_guard lock(mutex_);
    script_.push_back(Answer{std::move(results), delay});
}

void SimSpeechEngine::scriptError(std::string description, Duration delay) {
    std::lock_guard lock(mutex_);
    script_.push_back(Answer{SpeechError{std::move(description)}, delay});
}

std::vector<SimSpeechEngine::Request> SimSpeechEngine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

SimSpeechEngineFactory::SimSpeechEngineFactory(platform::Queue& completionQueue) : queue_(completionQueue) {}

void SimSpeechEngineFactory::create(platform::SpeechEngineConfiguration configuration, Completion completion) {
    Duration delay;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        configurations_.push_back(configuration);
        delay = delay_;
        failure = failure_;
    }
    // The task captures this, so the factory must outlive any creation still waiting on the queue.
    queue_.asyncAfter(delay, [this, configuration = std::move(configuration), failure = std::move(failure),
                              completion = std::move(completion)]() mutable {
        if (failure) {
            completion(SpeechError{*failure});
            return;
        }
        auto engine = std::make_shared<SimSpeechEngine>(queue_, std::move(configuration));
        {
            std::lock_guard lock(mutex_);
            // Only a successful creation replaces lastEngine_; a failure leaves the previous
            // engine there.
            lastEngine_ = engine;
        }
        completion(std::shared_ptr<platform::SpeechEngine>(engine));
    });
}

void SimSpeechEngineFactory::succeedAfter(Duration delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
    // Clearing the failure makes later creations succeed.
    failure_.reset();
}

void SimSpeechEngineFactory::failAfter(Duration delay, std::string description) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
    failure_ = std::move(description);
}

std::vector<platform::SpeechEngineConfiguration> SimSpeechEngineFactory::configurations() const {
    std::lock_guard lock(mutex_);
    return configurations_;
}

std::shared_ptr<SimSpeechEngine> SimSpeechEngineFactory::lastEngine() const {
    std::lock_guard lock(mutex_);
    return lastEngine_;
}

}  // namespace velmora::sim
