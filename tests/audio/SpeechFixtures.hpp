#pragma once

// Helpers shared by the speech tests and the speech benchmarks: spoken sentences made with espeak-ng
// or festival, WAV reading, the span of a recording that carries sound, and word error counting.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

/// Everyday sentences of 4 to 12 words.
const std::vector<std::string>& everydaySentences();
// Two dozen more, for measurements that need a larger sample than the tests.
const std::vector<std::string>& moreSentences();

/// A fresh folder under the system's temp folder.
std::filesystem::path makeTempFolder(const std::string& prefix);

/// Speaks `text` into a 16 kHz mono 16-bit WAV with 0.3 s of silence at each end. False when the
/// tools failed.
bool synthesize(const std::string& text, const std::filesystem::path& wav);

/// Speaks `text` with festival's natural voice (cmu_us_slt_arctic_hts), into the same kind of WAV;
/// espeak-ng's voice (with a note on standard error) when festival fails. False when both failed.
bool synthesizeNatural(const std::string& text, const std::filesystem::path& wav);

/// The samples of a 16-bit PCM WAV (first channel), scaled to [-1, 1]; empty when unreadable.
std::vector<float> readWav(const std::filesystem::path& wav, int* sampleRate = nullptr);

/// Runs a shell command; its exit status.
int run(const std::string& command);
std::string shellQuote(const std::string& text);

/// Index of the first and one past the last sample louder than `threshold`.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
};
std::optional<Span> soundSpan(const std::vector<float>& samples, float threshold = 0.02f);

/// Lower-case words without punctuation.
std::vector<std::string> words(const std::string& text);

/// Word-level edit distance (substitutions, insertions, deletions) against the reference's words.
struct WordErrors {
    std::size_t errors = 0;
    std::size_t referenceWords = 0;
};
WordErrors countWordErrors(const std::string& reference, const std::string& hypothesis);

/// Peak resident set size of this process, in KiB (VmHWM).
long peakRssKiB();

}  // namespace velmora::testing
