#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora::desktop {

/// One app per session: the first copy owns the app's name on the session bus and offers
/// org.freedesktop.Application there; a later copy hands its URLs to it and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "com.vostrand.VelmoraiOS";
    static constexpr const char* objectPath = "/com/vostrand/VelmoraiOS";

    using OpenHandler = std::function<void(const std::string& url)>;
    using ActivateHandler = std::function<void()>;

    /// Asks the bus for the name. False when another copy owns it (or there is no bus).
    bool claim();
    /// Whether there is a session bus at all.
    static bool hasBus();
    /// Hands `urls` (or a plain activation when empty) to the copy that owns the name.
    static bool forward(const QStringList& urls);

    void setHandlers(OpenHandler open, ActivateHandler activate);
    /// Each URL shows a fresh overlay, which costs the main thread a good part of a frame. So the
    /// URLs of one call, and whatever arrives before the main thread gets to them, collapse into
    /// one: the last URL is handed on once, after the events already waiting (the keyboard's
    /// notifications, a signal) have run.
    void open(const QStringList& uris);
    void activate();
    /// URLs and activations received, and how many reached the handlers (for the log and tests).
    std::uint64_t received() const { return received_; }
    std::uint64_t delivered() const { return delivered_; }

private:
    void deliverLater();
    void deliver();

    OpenHandler open_;
    ActivateHandler activate_;
    QString pendingUrl_;
    bool pendingActivate_ = false;
    bool deliveryQueued_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t delivered_ = 0;
};

/// org.freedesktop.Application on the app's object.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    SingleInstance* owner_;
};

}  // namespace velmora::desktop
