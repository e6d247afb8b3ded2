#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Every device keeps one colour wherever it shows: derived from its key (a device key such as
// "fp:<fingerprint>", or any other stable id), so two runs and two windows agree without storing it.
class VelkDeviceTone : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit VelkDeviceTone(QObject* parent = nullptr)
        : QObject(parent) {}

    static QColor of(const QString& key);
    Q_INVOKABLE QColor toneOf(const QString& key) const { return of(key); }
};

} // namespace parvolan
