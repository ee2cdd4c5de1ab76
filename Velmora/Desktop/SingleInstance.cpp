#include "SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace velmora::desktop {

bool SingleInstance::hasBus() { return QDBusConnection::sessionBus().isConnected(); }

bool SingleInstance::claim() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    new ApplicationAdaptor(this);
    if (!bus.registerObject(QString::fromLatin1(objectPath), this)) return false;
    auto reply = bus.interface()->registerService(QString::fromLatin1(serviceName),
                                                  QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        return false;
    }
    return true;
}

bool SingleInstance::forward(const QStringList& urls) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                  QStringLiteral("org.freedesktop.Application"),
                                                  urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (urls.isEmpty())
        message << QVariantMap();
    else
        message << urls << QVariantMap();
    auto reply = bus.call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::setHandlers(OpenHandler open, ActivateHandler activate) {
    open_ = std::move(open);
    activate_ = std::move(activate);
}

void SingleInstance::open(const QStringList& uris) {
    for (const auto& uri : uris)
        if (open_) open_(uri.toStdString());
    if (activate_) activate_();
}

void SingleInstance::activate() {
    if (activate_) activate_();
}

void ApplicationAdaptor::Activate(const QVariantMap&) { owner_->activate(); }

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&) { owner_->open(uris); }

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { owner_->activate(); }

}  // namespace velmora::desktop
