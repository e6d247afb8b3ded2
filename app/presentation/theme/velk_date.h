#pragma once

#include <QDateTime>
#include <QString>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The short date texts of the interface, always in local time and always in these English
// forms whatever the locale, so lists read the same everywhere: "5 Jan 2025", "09:05" and
// "5 Jan 2025, 09:05".
class VelkDate {
    Q_GADGET
    QML_ANONYMOUS
public:
    Q_INVOKABLE static QString day(const QDateTime& date);
    Q_INVOKABLE static QString clock(const QDateTime& date);
    Q_INVOKABLE static QString dayTime(const QDateTime& date);
};

} // namespace parvolan
