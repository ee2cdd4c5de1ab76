#pragma once

#include <functional>

class QCoreApplication;

namespace velmora::linux_backend {

/// SIGTERM, SIGINT and SIGHUP (the session ending) run `onSignal` on the application's event loop,
/// never inside the signal handler: the handler only writes a byte to a socket pair that a notifier
/// of the loop reads. Set up once per process, after the application exists; false when the socket
/// pair could not be made (the signals then keep their default action).
bool onTerminationSignals(QCoreApplication& app, std::function<void()> onSignal);

}  // namespace velmora::linux_backend
