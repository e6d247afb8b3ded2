/*
 * Converts a notification between its map form and the record, bounding the fields on the way in.
 * `from` does all the reading; `fromJson` only changes the JSON into a variant map first, so both
 * sources pass the same checks. Key, package and time can refuse the whole record, while any other
 * bad field is cut, defaulted or left out. `toJson` writes the names that `from` reads, so the two
 * have to change together.
 */
#include "app/services/phone_link/velk_notice.h"

#include <QJsonArray>
#include <QVariantList>

#include <cmath>

namespace parvolan {

namespace {

// Tests the stored type, not whether it converts: a QVariant holding 12 would readily turn into
// "12".
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Exactly the boolean true (or false): a 1 or a "true" from a sloppy sender is neither.
bool isBool(const QVariant& value, bool wanted) {
    return value.typeId() == QMetaType::Bool && value.toBool() == wanted;
}

QString textOr(const QVariantMap& map, const QString& name, int limit) {
    const QVariant value = map.value(name);
    return isText(value) ? cutText(value.toString(), limit) : QString();
}

// The integer types are listed beside the doubles because a map need not come from JSON. A boolean
// is left out, so true is not read as time 1.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// The posting time; nothing when the number lies beyond the range of dates.
std::optional<QDateTime> timeOf(const QVariant& value, const NoticeClock& now) {
    // A missing time, or one that is no number, means "now", whereas a number out of range refuses
    // the notice. An empty `now` falls back to the system clock.
    if (!isNumber(value))
        return now ? now() : QDateTime::currentDateTime();
    const double ms = std::trunc(value.toDouble());
    // This has to come before the cast below, which is undefined for a double that qint64 cannot
    // hold.
    if (!std::isfinite(ms) || std::fabs(ms) > VelkNotice::kTimeRangeMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms));
}

std::optional<QByteArray> avatarOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (bytes.size() <= VelkNotice::kAvatarBytesLimit)
            return bytes;
        return std::nullopt;
    }
    if (!isText(value))
        return std::nullopt;
    const QString text = value.toString();
    // The bound leaves room for the largest picture allowed: 262,144 bytes take 349,528 Base64
    // characters, under the 358,400 accepted.
    if (text.size() > VelkNotice::kAvatarTextLimit)
        return std::nullopt;
    // Strict decoding drops the picture at the first bad character; the lenient default would skip
    // it and return damaged bytes.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Base64 of the longest text decodes past the byte bound: such a picture is dropped too.
    if (!decoded || decoded.decoded.size() > VelkNotice::kAvatarBytesLimit)
        return std::nullopt;
    // Decoded in the text's own buffer, a third larger than the picture: kept for as long as
    // the notice is, so the slack goes.
    decoded.decoded.squeeze();
    return decoded.decoded;
}

QList<NoticeAction> actionsOf(const QVariant& value) {
    QList<NoticeAction> actions;
    if (value.typeId() != QMetaType::QVariantList)
        return actions;
    const QVariantList items = value.toList();
    // The limit counts the items looked at, not those kept: with an untitled item first and three
    // good ones after it, only two buttons result.
    for (qsizetype i = 0; i < items.size() && i < VelkNotice::kActionLimit; ++i) {
        if (items[i].typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap item = items[i].toMap();
        if (!isText(item.value(QStringLiteral("title"))))
            continue;
        actions.append(NoticeAction{cutText(item.value(QStringLiteral("title")).toString(), NoticeAction::kTitleLimit),
                                    isBool(item.value(QStringLiteral("reply")), true)});
    }
    return actions;
}

} // namespace

QString cutText(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    // For a limit of 40 and a pair at units 39 and 40, the cut moves back to 39. The test for `end
    // > 0` lets a limit of 0 give an empty text.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

std::optional<VelkNotice> VelkNotice::from(const QVariantMap& map, const QString& link, const NoticeClock& now) {
    const QVariant key = map.value(QStringLiteral("key"));
    // Key and package are refused when too long, not cut like the texts, because a shortened
    // identifier could match that of another notice. An empty key is refused as well, but an empty
    // package is accepted.
    if (!isText(key) || key.toString().isEmpty() || key.toString().size() > kKeyLimit)
        return std::nullopt;
    const QVariant package = map.value(QStringLiteral("package"));
    if (!isText(package) || package.toString().size() > kPackageLimit)
        return std::nullopt;
    const std::optional<QDateTime> time = timeOf(map.value(QStringLiteral("time")), now);
    if (!time)
        return std::nullopt;

    VelkNotice notice;
    notice.link = link;
    notice.key = key.toString();
    notice.package = package.toString();
    notice.app = textOr(map, QStringLiteral("app"), kAppLimit);
    notice.title = textOr(map, QStringLiteral("title"), kTitleLimit);
    notice.text = textOr(map, QStringLiteral("text"), kTextLimit);
    // Stays unset when absent, which `sameWords` and `toJson` both tell apart from an empty text.
    const QVariant sub = map.value(QStringLiteral("sub"));
    if (isText(sub))
        notice.sub = cutText(sub.toString(), kSubLimit);
    notice.time = *time;
    notice.silent = isBool(map.value(QStringLiteral("silent")), true);
    notice.call = isBool(map.value(QStringLiteral("call")), true);
    // The default is reversed here: only an exact false forbids opening, so a sender that leaves
    // the field out gets a notice that can be opened.
    notice.canOpen = !isBool(map.value(QStringLiteral("canOpen")), false);
    notice.avatar = avatarOf(map.value(QStringLiteral("avatar")));
    notice.actions = actionsOf(map.value(QStringLiteral("actions")));
    return notice;
}

std::optional<VelkNotice> VelkNotice::fromJson(const QJsonObject& json, const QString& link, const NoticeClock& now) {
    return from(json.toVariantMap(), link, now);
}

QJsonObject VelkNotice::toJson() const {
    QJsonArray buttons;
    for (const NoticeAction& action : actions)
        buttons.append(QJsonObject{{QStringLiteral("title"), action.title}, {QStringLiteral("reply"), action.reply}});
    // The time is written as a double, which is exact for any time `from` accepts from a number,
    // since 8.64e15 lies below 2^53.
    QJsonObject json{
        {QStringLiteral("key"), key},
        {QStringLiteral("package"), package},
        {QStringLiteral("app"), app},
        {QStringLiteral("title"), title},
        {QStringLiteral("text"), text},
        {QStringLiteral("time"), double(time.toMSecsSinceEpoch())},
        {QStringLiteral("silent"), silent},
        {QStringLiteral("call"), call},
        {QStringLiteral("canOpen"), canOpen},
        {QStringLiteral("actions"), buttons},
    };
    // Absent optionals are left out instead of written as null, and reading the object back leaves
    // them unset again.
    if (sub)
        json.insert(QStringLiteral("sub"), *sub);
    if (avatar)
        json.insert(QStringLiteral("avatar"), QString::fromLatin1(avatar->toBase64()));
    return json;
}

int VelkNotice::replyAt() const {
    // The result is a position in `actions`, so it holds only while that list is unchanged.
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (actions[i].reply)
            return int(i);
    return -1;
}

bool VelkNotice::sameWords(const VelkNotice& other) const {
    return title == other.title && text == other.text && sub == other.sub;
}

QString PhoneCall::who() const {
    // An empty name or number counts as missing, so the next choice is tried.
    if (name && !name->isEmpty())
        return *name;
    if (number && !number->isEmpty())
        return *number;
    return QStringLiteral("Unknown");
}

} // namespace parvolan
