#pragma once

#include "app/core/async/task.h"
#include "app/platform/velk_windows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace parvolan {

// A page of the window shown in a floating window of its own instead: the page's QML file is
// made in the run's engine with `properties` and "windowKey" set to `key`, and fills the window.
// False when no window could be made (the caller shows the page in the main window then); an
// open window of `key` is brought forward instead.
Task<bool> openFloatingPage(QPointer<VelkWindows> windows, QPointer<QQmlEngine> engine, QUrl page,
                            QVariantMap properties, QString key, VelkWindows::Options options);

// The floating window a page runs in, as the page sees it (`key` empty: it runs in the main
// window and every call does nothing): closing, dragging by the content, resizing to a new
// picture shape and keeping it over other programs.
class VelkFloatScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(bool inWindow READ inWindow NOTIFY changed)
    Q_PROPERTY(bool onTop READ onTop NOTIFY changed)
public:
    // Over the run's floating windows.
    explicit VelkFloatScope(QObject* parent = nullptr);
    VelkFloatScope(VelkWindows* windows, QObject* parent = nullptr);

    const QString& key() const { return m_key; }
    void setKey(const QString& key);
    bool inWindow() const;
    bool onTop() const;

    Q_INVOKABLE void close();
    // Moves the window with the pointer, while its button is down.
    Q_INVOKABLE void drag();
    Q_INVOKABLE void setOnTop(bool on);
    Q_INVOKABLE void resize(double width, double height, double aspect);
    // Whether the floating window of another `key` is open.
    Q_INVOKABLE bool isOpen(const QString& key) const;

signals:
    void changed();

private:
    QPointer<VelkWindows> m_windows;
    QString m_key;
};

} // namespace parvolan
