#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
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
    void open(const QStringList& uris);
    void activate();

private:
    OpenHandler open_;
    ActivateHandler activate_;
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
