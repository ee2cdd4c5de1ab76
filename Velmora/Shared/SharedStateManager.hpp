#pragma once

#include <optional>
#include <string>

#include "Observable.hpp"
#include "SharedDefaults.hpp"

namespace velmora {

/// The latest transcript and its time as the shared suite held them when this object was made.
/// Main thread only.
class SharedStateManager {
public:
    static SharedStateManager& shared();
    explicit SharedStateManager(SharedDefaults& defaults);

    Published<std::optional<std::string>> latestTranscript;
    Published<std::optional<platform::Date>> transcriptTimestamp;

    void refresh();
    /// Removes both suite keys, so the keyboard finds no transcript to insert.
    void clear();

private:
    SharedDefaults& defaults_;
};

}  // namespace velmora
