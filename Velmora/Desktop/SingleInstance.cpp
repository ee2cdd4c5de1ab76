/*
 * Keeps one copy of the app per session over the session bus. claim() exports an
 * org.freedesktop.Application adaptor at objectPath and takes serviceName without queueing;
 * forward() lets a later copy call Open or Activate on whichever copy owns the name. Incoming
 * adaptor calls reach open() and activate(), which only record the last URL and a raise flag and
 * queue one deliver() on the event loop. deliver() then passes them to the handlers stored by
 * setHandlers().
 */
#include "SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaObject>

#include <utility>

namespace velmora::desktop {

bool SingleInstance::hasBus() { return QDBusConnection::sessionBus().isConnected(); }

bool SingleInstance::claim() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The adaptor is a child of this object, so it is destroyed with it. It exists before
    // registerObject runs, so the export includes its interface.
    new ApplicationAdaptor(this);
    if (!bus.registerObject(QString::fromLatin1(objectPath), this)) return false;
    auto reply = bus.interface()->registerService(QString::fromLatin1(serviceName),
                                                  QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService, a name that another copy owns comes back as a reply other than
    // ServiceRegistered. The object is unregistered again so this copy exports nothing.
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
    // Activate takes only the platform-data dictionary; Open takes the URI list and then that
    // dictionary. Both are sent an empty dictionary.
    if (urls.isEmpty())
        message << QVariantMap();
    else
        message << urls << QVariantMap();
    // Blocks for up to 5000 ms. An error reply or a timeout yields false.
    auto reply = bus.call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::setHandlers(OpenHandler open, ActivateHandler activate) {
    open_ = std::move(open);
    activate_ = std::move(activate);
}

void SingleInstance::open(const QStringList& uris) {
    // Every URL is counted as received, but only the last one is kept for delivery.
    received_ += static_cast<std::uint64_t>(uris.size());
    if (!uris.isEmpty()) pendingUrl_ = uris.last();
    pendingActivate_ = true;
    deliverLater();
}

void SingleInstance::activate() {
    ++received_;
    pendingActivate_ = true;
    deliverLater();
}

void SingleInstance::deliverLater() {
    if (deliveryQueued_) return;
    deliveryQueued_ = true;
    // Queued behind the events already posted, so a flood of calls costs one delivery per turn of
    // the event loop and never holds up what waits in between.
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void SingleInstance::deliver() {
    deliveryQueued_ = false;
    // Pending state is cleared before the handlers run, and deliveryQueued_ is already false. So a
    // call made during a handler queues a fresh delivery instead of being lost. An open always
    // raises too, so one delivery may call both handlers.
    const QString url = std::exchange(pendingUrl_, QString());
    const bool raise = std::exchange(pendingActivate_, false);
    if (!url.isEmpty() || raise) ++delivered_;
    if (!url.isEmpty() && open_) open_(url.toStdString());
    if (raise && activate_) activate_();
}

void ApplicationAdaptor::Activate(const QVariantMap&) { owner_->activate(); }

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&) { owner_->open(uris); }

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { owner_->activate(); }

}  // namespace velmora::desktop
