/*
 * A value type for the transcription's stage: a variant of five cases, two of them carrying text,
 * built through the static makers and queried with is<Case>().
 */
#pragma once

#include <string>
#include <variant>

namespace velmora {

/// Where a transcription stands. Equal when the case and any carried text are equal.
class TranscriptionState {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Recording {
        bool operator==(const Recording&) const = default;
    };
    struct Processing {
        bool operator==(const Processing&) const = default;
    };
    struct Completed {
        std::string text;
        bool operator==(const Completed&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    // Holds Idle, the variant's first alternative.
    TranscriptionState() = default;
    static TranscriptionState idle() { return TranscriptionState(Idle{}); }
    static TranscriptionState recording() { return TranscriptionState(Recording{}); }
    static TranscriptionState processing() { return TranscriptionState(Processing{}); }
    static TranscriptionState completed(std::string text) { return TranscriptionState(Completed{std::move(text)}); }
    static TranscriptionState error(std::string message) { return TranscriptionState(Error{std::move(message)}); }

    // completed("hi").is<Completed>() is true; only the case is reported, not the text.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value_);
    }
    // Compares the case first, then the text: error("a") != error("b"), and completed("a") !=
    // error("a").
    bool operator==(const TranscriptionState&) const = default;

private:
    using Value = std::variant<Idle, Recording, Processing, Completed, Error>;
    // Private, so a new state comes only from the makers or the default constructor.
    explicit TranscriptionState(Value v) : value_(std::move(v)) {}
    Value value_;
};

}  // namespace velmora
