#pragma once

#include "app/services/phone_link/velk_notice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// One message of a notice link, read from a text frame and checked field by field, so that the
// hub acts only on what is well formed. A frame that is not a message, or a message of a kind
// this side does not know or with fields of the wrong type, is dropped without a word: peers
// are other makers' applications and browsers, and a reply would only feed a misbehaving one.
struct NoticeLinkMessage {
    // The longest frame read; a longer one is dropped before it is decoded.
    static constexpr qsizetype kFrameLimit = 4'194'304;
    // The first items of a "list" that are read.
    static constexpr int kListLimit = 60;
    // The longest reply text passed on with an action; a longer one is left out.
    static constexpr qsizetype kReplyLimit = 4'000;

    enum class Kind { Hello, List, Posted, Removed, Open, Dismiss, Action, IconAsk, Icon, Phone, CallDo };

    Kind kind = Kind::Hello;
    // The whole object: the hello kept as it came, the phone event's fields.
    QJsonObject body;
    // "list" (later keys replacing earlier ones, in first-seen order) and "posted" (one).
    QList<VelkNotice> notices;
    // "removed", "open", "dismiss", "action".
    QString key;
    // "action".
    int index = 0;
    std::optional<QString> text;
    // "icon?" and "icon"; the icon's picture, nothing when it has none or sent a malformed one.
    QString package;
    std::optional<QByteArray> png;

    // The message of `frame` from link `link`, or nothing when it is to be dropped.
    static std::optional<NoticeLinkMessage> read(const QString& frame, const QString& link,
                                                 const NoticeClock& now = {});
};

// Messages this side writes.
namespace notice_link {
QString frame(const QJsonObject& message);
QJsonObject hello(bool sends, bool allowed, bool can);
QJsonObject list(const QList<VelkNotice>& notices);
QJsonObject posted(const VelkNotice& notice);
QJsonObject keyed(const QString& t, const QString& key);
QJsonObject action(const QString& key, int index, const std::optional<QString>& text);
QJsonObject iconAsk(const QString& package);
QJsonObject icon(const QString& package, const std::optional<QByteArray>& png);
QJsonObject callDo(const QString& what);
} // namespace notice_link

} // namespace parvolan
