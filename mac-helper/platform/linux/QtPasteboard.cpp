// The clipboard through Qt: the helper owns the X11 CLIPBOARD selection and serves it for as long
// as it runs (on X11 a selection is gone once its owner exits).
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "velmora/helper/linux/LinuxHelperPlatform.hpp"

namespace velmora::helper::linux_backend {

namespace {

class QtPasteboard : public platform::Pasteboard {
public:
    std::optional<std::string> string() const override {
        auto* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::nullopt;
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    void clearContents() override {
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear(QClipboard::Clipboard);
    }
    bool setString(const std::string& text) override {
        auto* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return true;
    }
};

}  // namespace

std::unique_ptr<platform::Pasteboard> makeQtPasteboard() { return std::make_unique<QtPasteboard>(); }

}  // namespace velmora::helper::linux_backend
