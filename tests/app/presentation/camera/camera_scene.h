#pragma once

// A QML scene of the camera pages in a shown window of its own, for the window tests.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace parvolan::test {

struct CameraScene {
    // Makes `qml` (named `name` in messages) fill a window of `size` and shows it; the error
    // text when the scene cannot be made, else empty.
    QString show(const QByteArray& qml, const QString& name, QSize size) {
        window.resize(size);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/") + name));
        made.reset(component.create());
        root = qobject_cast<QQuickItem*>(made.get());
        if (!root)
            return component.errorString().isEmpty() ? QStringLiteral("not an item") : component.errorString();
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
        window.show();
        return QTest::qWaitForWindowExposed(&window) ? QString() : QStringLiteral("the window was never shown");
    }

    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

} // namespace parvolan::test
