#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parvolan {

// What "now" is when a record carries no usable time; tests pass a fixed one.
using NoticeClock = std::function<QDateTime()>;

// One action button of a notification.
struct NoticeAction {
    static constexpr int kTitleLimit = 40;

    QString title;
    // The action takes a typed reply.
    bool reply = false;

    bool operator==(const NoticeAction&) const = default;
};

// One notification as it travels between devices. Peers are not trusted: every text is cut to
// its bound, so no sender can make the pages or the desktop's alerts carry unbounded strings.
struct VelkNotice {
    static constexpr int kKeyLimit = 512;
    static constexpr int kPackageLimit = 256;
    static constexpr int kAppLimit = 120;
    static constexpr int kTitleLimit = 300;
    static constexpr int kTextLimit = 1200;
    static constexpr int kSubLimit = 120;
    static constexpr qsizetype kAvatarBytesLimit = 262'144;
    // The longest Base64 text read as a picture; a longer one is dropped without decoding.
    static constexpr qsizetype kAvatarTextLimit = 358'400;
    static constexpr int kActionLimit = 3;
    // Dates beyond this many milliseconds from the epoch either way are not dates.
    static constexpr double kTimeRangeMs = 8.64e15;

    // The link it came from; empty for this computer's own. Never written out.
    QString link;
    QString key;
    QString package;
    QString app;
    QString title;
    QString text;
    std::optional<QString> sub;
    QDateTime time;
    bool silent = false;
    bool call = false;
    bool canOpen = true;
    std::optional<QByteArray> avatar;
    QList<NoticeAction> actions;

    // The record of a decoded map (a link's JSON, or the host's map, whose picture may come as
    // bytes), or nothing when its key, package or time is refused. Never throws on content.
    static std::optional<VelkNotice> from(const QVariantMap& map, const QString& link, const NoticeClock& now = {});
    static std::optional<VelkNotice> fromJson(const QJsonObject& json, const QString& link,
                                              const NoticeClock& now = {});
    QJsonObject toJson() const;

    // The index of the first action that takes a reply, or -1.
    int replyAt() const;
    // The same words: a re-post of an unchanged notification, whatever its time or buttons.
    bool sameWords(const VelkNotice& other) const;

    bool operator==(const VelkNotice&) const = default;
};

// The call state a phone reports. The idle state is never kept: no call is no record.
struct PhoneCall {
    QString state;
    std::optional<QString> number;
    std::optional<QString> name;
    QDateTime since;

    bool ringing() const { return state == QLatin1String("ringing"); }
    bool talking() const { return state == QLatin1String("talking"); }
    // The caller's name, else the number, else "Unknown".
    QString who() const;

    bool operator==(const PhoneCall&) const = default;
};

// The first `limit` UTF-16 units of `text`, never ending in half of a surrogate pair.
QString cutText(const QString& text, int limit);

} // namespace parvolan
