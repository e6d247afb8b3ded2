#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The address of the picture a connected device makes of one of its files, for pages that
// show the device's files without its folder listing (the review of its disk space).
class VelkRemoteThumbUrl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString of(const QString& fingerprint, const QString& path, qint64 size, qint64 modifiedMs);
    // The kind name of the file's tile while there is no picture.
    Q_INVOKABLE static QString kindOf(const QString& path);
};

} // namespace parvolan
