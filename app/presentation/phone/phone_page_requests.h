#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Asks the window to open a linked device's notifications, messages or calls page from outside
// the phone pages (a tile on the device's tray). The window's phone layer answers.
class PhonePageRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `page` is "notices", "messages" or "calls"; `key` the device's notice link.
    void show(const QString& page, const QString& key, const QString& name) { emit wanted(page, key, name); }

signals:
    void wanted(const QString& page, const QString& key, const QString& name);
};

// The run's requests, as the window's phone layer hears them.
class VelkPhoneRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit VelkPhoneRequests(QObject* parent = nullptr);

signals:
    void wanted(const QString& page, const QString& key, const QString& name);
};

} // namespace parvolan
