#pragma once

#include <QQuickItem>
#include <QString>

namespace parvolan::test {

// The item named `name` at or below `from`, searched through the visual tree: items a Repeater
// or a Loader makes have no object parent, so QObject::findChild misses them.
inline QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The first item named `name` at or below `from` that is shown, its parents included.
inline QQuickItem* visibleItem(QQuickItem* from, const QString& name) {
    if (!from || !from->isVisible())
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = visibleItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace parvolan::test
