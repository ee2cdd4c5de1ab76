/*
 * Helpers shared by the speech tests: fixed sentence lists, temporary folders, shell quoting and
 * command running, synthesis of 16 kHz mono 16-bit WAV files through espeak-ng or festival plus
 * sox, a minimal WAV reader, detection of the sound-carrying span, word-level edit distance, and
 * peak memory. Synthesis builds its shell commands from shellQuote'd arguments, lets run's exit
 * code decide success, and removes its intermediate files beside the target either way. readWav
 * and soundSpan together let tests compare a synthesized file's sound duration with its capture's.
 */
#include "SpeechFixtures.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>

namespace velmora::testing {

namespace fs = std::filesystem;

// Built once, as a function-local static; the look-ahead test indexes its first six entries.
const std::vector<std::string>& everydaySentences() {
    static const std::vector<std::string> list = {
        "The weather is nice today.",
        "Please send me the report by Friday.",
        "I would like a cup of coffee.",
        "The meeting starts at ten in the morning.",
        "She opened the window to let fresh air in.",
        "We need to buy milk and bread.",
        "Can you call me back later this afternoon?",
        "The children played in the park after school.",
        "My brother works at a small hospital near the river.",
        "Turn left at the next traffic light.",
        "This book is about the history of music.",
        "Remember to lock the door when you leave the house.",
    };
    return list;
}

const std::vector<std::string>& moreSentences() {
    static const std::vector<std::string> list = {
        "The train leaves the station at half past six.",
        "Could you bring the blue folder to my office?",
        "I left my keys on the kitchen table.",
        "We are having pasta for dinner tonight.",
        "The store closes early on Sundays.",
        "Please remind me to water the plants.",
        "He finished the project two days ahead of time.",
        "The dog barked at the mail carrier again.",
        "Let us meet in front of the library at noon.",
        "I need a new battery for my phone.",
        "The hotel room had a view of the sea.",
        "Our flight was delayed by three hours.",
        "She plays the piano every evening.",
        "Write down the phone number before you forget it.",
        "The price of gas went up again this week.",
        "Thank you for your help with the move.",
        "The garden looks beautiful in the spring.",
        "Please turn off the lights when you go to bed.",
        "My sister is coming to visit next month.",
        "The doctor told him to get more sleep.",
        "We walked along the beach until sunset.",
        "The new computer is much faster than the old one.",
        "Send the invoice to the accounting department.",
        "It started to rain as soon as we left the house.",
    };
    return list;
}

// Tries random suffixes until create_directories reports that it made a new folder; a name that
// already exists returns false and is retried.
fs::path makeTempFolder(const std::string& prefix) {
    std::random_device device;
    for (;;) {
        auto folder = fs::temp_directory_path() / (prefix + "-" + std::to_string(device()));
        std::error_code ec;
        if (fs::create_directories(folder, ec)) return folder;
    }
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen); for example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Returns the command's exit code when it exited normally, and -1 otherwise.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool synthesize(const std::string& text, const fs::path& wav) {
    const fs::path raw = wav.string() + ".espeak.wav";
    // sox runs only if espeak-ng succeeded. It converts to 16 kHz mono signed 16-bit and pads 0.3
    // s of silence at both ends.
    const bool ok = run("espeak-ng -v en-us+f2 -w " + shellQuote(raw.string()) + " " + shellQuote(text)) == 0 &&
                    run("sox " + shellQuote(raw.string()) + " -r 16000 -c 1 -b 16 -e signed-integer " +
                        shellQuote(wav.string()) + " pad 0.3 0.3") == 0;
    std::error_code ec;
    fs::remove(raw, ec);
    return ok;
}

bool synthesizeNatural(const std::string& text, const fs::path& wav) {
    const fs::path script = wav.string() + ".txt";
    const fs::path raw = wav.string() + ".festival.wav";
    {
        std::ofstream out(script);
        out << text << "\n";
    }
    const bool ok = run("text2wave -eval '(voice_cmu_us_slt_arctic_hts)' " + shellQuote(script.string()) + " -o " +
                        shellQuote(raw.string()) + " 2>/dev/null") == 0 &&
                    run("sox " + shellQuote(raw.string()) + " -r 16000 -c 1 -b 16 -e signed-integer " +
                        shellQuote(wav.string()) + " pad 0.3 0.3") == 0;
    std::error_code ec;
    fs::remove(script, ec);
    fs::remove(raw, ec);
    // On any failure, the espeak-ng voice is used instead, so callers still get a file in the same
    // format.
    if (ok) return true;
    std::fprintf(stderr, "festival's voice failed; speaking with espeak-ng instead\n");
    return synthesize(text, wav);
}

// Reads the whole file, checks the RIFF/WAVE header, and walks the chunks. The fmt chunk supplies
// channels, rate and bit depth, and must come before data. Only 16-bit data is accepted, and only
// the first channel of each frame is returned, scaled by 1/32768 into [-1, 1). Malformed or
// unsupported input gives an empty vector.
std::vector<float> readWav(const fs::path& wav, int* sampleRate) {
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Little-endian read: the loop shifts in bytes at+3 down to at.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF" || std::string(bytes.data() + 8, 4) != "WAVE") return {};
    std::uint16_t channels = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        const std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = u16(body + 2);
            if (sampleRate) *sampleRate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
        } else if (id == "data") {
            if (bits != 16 || channels == 0) return {};
            // The data size is clamped to the bytes actually present, so a truncated file yields
            // the frames it holds.
            const std::size_t available = std::min(size, bytes.size() - body);
            // Whole frames only; for example, 96000 data bytes in stereo give 96000 / 4 = 24000
            // frames.
            const std::size_t frames = available / (2u * channels);
            std::vector<float> samples(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                samples[f] = static_cast<float>(static_cast<std::int16_t>(u16(body + f * 2u * channels))) / 32768.0f;
            }
            return samples;
        }
        // Chunks of odd size are followed by one pad byte, so the next chunk starts at an even
        // offset.
        at = body + size + (size & 1u);
    }
    return {};
}

// Finds the first sample whose magnitude exceeds the threshold and the position just past the last
// such sample, and passes both indices to Span; with no loud sample, the result is empty.
std::optional<Span> soundSpan(const std::vector<float>& samples, float threshold) {
    auto loud = [threshold](float x) { return std::fabs(x) > threshold; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return std::nullopt;
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    // For reverse iterators, rend() - last is one past the loud sample's index: in 10 samples with
    // the last loud one at index 7, last is rbegin() + 2, giving 8.
    return Span{static_cast<std::size_t>(first - samples.begin()), static_cast<std::size_t>(samples.rend() - last)};
}

// Lowercases letters and digits, keeps apostrophes, and splits on anything else; the appended
// space flushes the final word, so "Don't stop!" gives don't and stop.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::string current;
    for (char c : text + " ") {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            current += static_cast<char>(std::tolower(u));
        } else if (!current.empty()) {
            list.push_back(current);
            current.clear();
        }
    }
    return list;
}

// Levenshtein distance over words, kept in a single row, with diagonal holding the previous row's
// value at j - 1. For example, "the cat sat" against "the bat" gives 2 errors (one substitution,
// one deletion) over 3 reference words.
WordErrors countWordErrors(const std::string& reference, const std::string& hypothesis) {
    const auto ref = words(reference);
    const auto hyp = words(hypothesis);
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return WordErrors{row[hyp.size()], ref.size()};
}

// Peak resident memory from the VmHWM line of /proc/self/status, in kB; -1 when that line is
// missing.
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace velmora::testing
