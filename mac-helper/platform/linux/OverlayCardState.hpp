/*
 * Holds the transcript, error, fade and visibility state that a QML card view binds to. Panel code
 * writes it through the setters, and each setter emits a notify signal so the bindings refresh.
 * Transcript, error and hasError share the `changed` signal, so one setText call updates all
 * three. Alpha and fade duration share `alphaChanged`, so the view reads both together. A close
 * request from QML goes through close(), which runs closeAction when one is set.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace velmora::helper::linux_backend {

/// What the card's view binds to (`OverlayCardState` of "Velmora.Helper", the card's `card`).
class OverlayCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the overlay panel makes it")
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(double alpha READ alpha NOTIFY alphaChanged)
    Q_PROPERTY(int fadeMilliseconds READ fadeMilliseconds NOTIFY alphaChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    QString transcript() const { return transcript_; }
    QString error() const { return error_; }
    bool hasError() const { return hasError_; }
    double alpha() const { return alpha_; }
    int fadeMilliseconds() const { return fadeMilliseconds_; }
    /// The card's window is on screen; animations run only then.
    bool shown() const { return shown_; }
    void setShown(bool shown) {
        // Emits only on a real change, so setting the same value twice does not restart animations
        // bound to `shown`.
        if (shown == shown_) return;
        shown_ = shown;
        emit shownChanged();
    }

    void setText(const QString& transcript, const std::optional<QString>& error) {
        transcript_ = transcript;
        // An error given as an empty string still sets hasError, so the view can tell "no error"
        // from "empty error".
        hasError_ = error.has_value();
        error_ = error.value_or(QString());
        emit changed();
    }
    // Alpha and duration are set together, so a bound fade animates to the new alpha over the
    // matching time.
    void setAlpha(double alpha, int fadeMilliseconds) {
        alpha_ = alpha;
        fadeMilliseconds_ = fadeMilliseconds;
        emit alphaChanged();
    }
    Q_INVOKABLE void close() {
        if (closeAction) closeAction();
    }

    // When empty, close() from QML does nothing.
    std::function<void()> closeAction;

signals:
    void changed();
    void alphaChanged();
    void shownChanged();

private:
    QString transcript_, error_;
    bool hasError_ = false;
    double alpha_ = 1;
    int fadeMilliseconds_ = 0;
    bool shown_ = false;
};

}  // namespace velmora::helper::linux_backend
