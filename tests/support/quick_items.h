#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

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

// The scene `qml` makes (named `name` for its errors), laid in `window` at the window's size;
// null when the component fails, with its errors in `why`.
inline std::unique_ptr<QQuickItem> sceneIn(QQuickWindow& window, QQmlEngine& engine, const QByteArray& qml,
                                           const QString& name, QString* why = nullptr) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/") + name));
    std::unique_ptr<QObject> made(component.create());
    std::unique_ptr<QQuickItem> scene(qobject_cast<QQuickItem*>(made.get()));
    if (!scene) {
        if (why)
            *why = component.errorString();
        return nullptr;
    }
    made.release();
    scene->setParentItem(window.contentItem());
    scene->setSize(window.size());
    return scene;
}

} // namespace parvolan::test
