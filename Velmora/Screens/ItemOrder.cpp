/*
 * Reorders a QML item before or after a sibling, but only when both are non-null, distinct, and
 * share a non-null parent.
 */
#include "ItemOrder.hpp"


namespace velmora::screens {

namespace {
bool siblings(const QQuickItem* a, const QQuickItem* b) {
    return a && b && a != b && a->parentItem() && a->parentItem() == b->parentItem();
}
}  // namespace

void ItemOrder::placeBefore(QQuickItem* item, QQuickItem* sibling) const {
    if (siblings(item, sibling)) item->stackBefore(sibling);
}

void ItemOrder::placeAfter(QQuickItem* item, QQuickItem* sibling) const {
    if (siblings(item, sibling)) item->stackAfter(sibling);
}

}  // namespace velmora::screens
