#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The words the phone pages share: time labels in local time, an avatar's letter, call kinds and
// lengths, and phone numbers compared as a person would. Each takes "now" so tests fix it; the
// QML-facing ones read the clock at each call, as the pages build.
class PhoneLabels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "now", "5m", "3h", "Yesterday", "Mon", "3/7/24".
    static QString ago(const QDateTime& t, const QDateTime& now);
    // "9:05 AM", "12:30 PM".
    static QString clock(const QDateTime& t);
    // "Today", "Yesterday", "Monday", "3/7/2024".
    static QString day(const QDateTime& t, const QDateTime& now);
    // "#" for an empty name or a number, else the first character in upper case.
    static QString letter(const QString& name);
    // "Incoming", "Missed", ...; "Call" for a kind the page does not know.
    static QString kindLabel(const QString& kind);
    // "2m 5s", "59s"; empty for no length.
    static QString duration(qint64 seconds);
    // Whether two addresses name one phone number: their last nine digits agree (the country
    // code and the way it is written aside); addresses without digits only when equal.
    static bool sameNumber(const QString& a, const QString& b);
    // Whether `text` reads as a phone number one may text or call.
    static bool looksLikeNumber(const QString& text);
    // The number as the phone takes it: without blanks, dashes and parentheses.
    static QString bareNumber(const QString& text);

    Q_INVOKABLE QString agoOf(const QDateTime& t) const { return ago(t, QDateTime::currentDateTime()); }
    Q_INVOKABLE QString clockOf(const QDateTime& t) const { return clock(t); }
    Q_INVOKABLE QString dayOf(const QDateTime& t) const { return day(t, QDateTime::currentDateTime()); }
    Q_INVOKABLE QString letterOf(const QString& name) const { return letter(name); }
};

} // namespace parvolan
