// Microphone start-up as the helper's capture backend sees it: how long `start` takes (the
// microphone is open when it returns) and how long until the first tap buffer of 4096 frames
// arrives, on the default source (or the one named), as the median of several starts.
//   velmora_capture_bench [runs] [source name]
// Run inside scripts/desktop-session (or any session with a PulseAudio server).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/linux/PulseAudioEngine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (argc > 2) setenv("PULSE_SOURCE", argv[2], 1);  // libpulse records from this source by default
    velmora::linux_backend::PulseAudioEngine engine;
    const auto format = engine.inputFormat(0);
    if (!format.isValid()) {
        std::fprintf(stderr, "no usable capture source\n");
        return 1;
    }
    std::vector<double> opened, firstBuffer;
    for (int run = 0; run < runs; ++run) {
        std::mutex mutex;
        std::condition_variable arrived;
        bool got = false;
        Clock::time_point first;
        auto error = engine.installTap(0, 4096, format, [&](const velmora::platform::AudioPCMBuffer&) {
            std::lock_guard lock(mutex);
            if (!got) first = Clock::now();
            got = true;
            arrived.notify_all();
        });
        if (error) {
            std::fprintf(stderr, "tap: %s\n", error->localizedDescription.c_str());
            return 1;
        }
        const auto pressed = Clock::now();
        engine.prepare();
        if (auto failure = engine.start()) {
            std::fprintf(stderr, "start: %s\n", failure->localizedDescription.c_str());
            return 1;
        }
        opened.push_back(std::chrono::duration<double>(Clock::now() - pressed).count());
        {
            std::unique_lock lock(mutex);
            if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return got; })) {
                std::fprintf(stderr, "no buffer within 5 s\n");
                return 1;
            }
            firstBuffer.push_back(std::chrono::duration<double>(first - pressed).count());
        }
        engine.stop();
        engine.removeTap(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("source %s, %.0f Hz %u ch: start → microphone open %.1f ms, → first 4096-frame buffer %.1f ms "
                "(%.1f ms of it the buffer's own length; median of %d)\n",
                argc > 2 ? argv[2] : "(default)", format.sampleRate, format.channelCount, median(opened) * 1000,
                median(firstBuffer) * 1000, 4096.0 / format.sampleRate * 1000, runs);
    return 0;
}
