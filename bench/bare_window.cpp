// The reference for the idle measurement (bench/idle_bench.sh): a Qt Quick window with one
// rectangle and one line of text, shown and then left alone until it is killed.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Rectangle { width: 1100; height: 720; color: \"#f4f4f6\"\n"
                      "  Text { anchors.centerIn: parent; text: \"Parvolan\" } }\n",
                      QUrl());
    const std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        std::fputs(qPrintable(component.errorString()), stderr);
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 720);
    item->setParentItem(window.contentItem());
    window.show();
    return application.exec();
}
