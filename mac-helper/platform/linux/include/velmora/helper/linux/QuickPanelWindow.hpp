#pragma once

#include <QQuickView>
#include <QString>
#include <QUrl>

#include "velmora/helper/platform/Panel.hpp"

namespace velmora::helper::linux_backend {

/// What the helper's floating panels share: a Qt Quick window that floats above other windows, is
/// never focused, has no taskbar entry and no frame. The subclass owns the view (so that it can
/// order it after whatever the QML binds to) and hands it over through view().
template <class PanelInterface>
class QuickPanelWindow : public PanelInterface {
public:
    void setFrameOrigin(double x, double y) override {
        view().setPosition(static_cast<int>(x), static_cast<int>(y));
    }
    platform::Rect frame() const override {
        auto g = view().geometry();
        return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    void orderFrontRegardless() override {
        view().show();
        view().raise();
    }
    void orderOut() override { view().hide(); }
    bool isVisible() const override { return view().isVisible(); }

protected:
    virtual QQuickView& view() = 0;
    virtual const QQuickView& view() const = 0;

    void load(const QString& qmlUrl, const QString& title, const platform::Rect& rect) {
        auto& v = view();
        v.setSource(QUrl(qmlUrl));
        v.setResizeMode(QQuickView::SizeRootObjectToView);
        v.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        v.setColor(Qt::transparent);
        v.setTitle(title);
        v.setGeometry(static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
                      static_cast<int>(rect.height));
    }
};

}  // namespace velmora::helper::linux_backend
