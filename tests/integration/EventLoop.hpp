#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <thread>

#include "ProcessHarness.hpp"

namespace velmora::integration {

/// Runs the main queue (the Qt event loop) until `done` holds or the time is up.
inline bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return waitUntil(done, timeout, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
}

inline bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace velmora::integration
