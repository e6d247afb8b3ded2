/*
 * Turns the text frames of a notice link into checked messages and builds the JSON objects for the
 * other direction. Reading goes from the size limit through JSON parsing and the type in "t" to
 * the fields which that type requires, and a failure at one of these steps rejects the whole
 * frame. Optional parts are handled more gently: a bad reply text, picture or list item is left
 * out and the rest is kept. The builders in notice_link use the same field names as readFields, so
 * a change to one side must be made to the other.
 */
#include "app/services/phone_link/notice_link_messages.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace parvolan {

namespace {

using Kind = NoticeLinkMessage::Kind;

std::optional<Kind> kindOf(const QString& t) {
    static const QHash<QString, Kind> kinds{
        {QStringLiteral("hello"), Kind::Hello},     {QStringLiteral("list"), Kind::List},
        {QStringLiteral("posted"), Kind::Posted},   {QStringLiteral("removed"), Kind::Removed},
        {QStringLiteral("open"), Kind::Open},       {QStringLiteral("dismiss"), Kind::Dismiss},
        {QStringLiteral("action"), Kind::Action},   {QStringLiteral("icon?"), Kind::IconAsk},
        {QStringLiteral("icon"), Kind::Icon},       {QStringLiteral("phone"), Kind::Phone},
        {QStringLiteral("callDo"), Kind::CallDo},
    };
    // The match is exact, including case and the question mark that sets an icon request apart
    // from its answer. An unknown type gives nothing, and read then rejects the frame.
    const auto found = kinds.constFind(t);
    if (found == kinds.constEnd())
        return std::nullopt;
    return *found;
}

// A JSON number that is a whole number an int holds: "1" or 1.5 is not an index.
std::optional<int> integerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, since converting a double that an int cannot hold is
    // undefined in C++. So 2.0 gives 2, while 2147483648 is refused.
    if (number != std::trunc(number) || number < -2147483648.0 || number > 2147483647.0)
        return std::nullopt;
    return int(number);
}

// Fails only when "items" is not an array. Single items that are not objects or not valid notices
// are skipped, so one bad entry does not cost the whole list.
bool readList(NoticeLinkMessage& message, const QString& link, const NoticeClock& now) {
    const QJsonValue items = message.body.value(QStringLiteral("items"));
    if (!items.isArray())
        return false;
    const QJsonArray array = items.toArray();
    // Maps each key to its position in message.notices, so a repeated key replaces the earlier
    // notice in place. Keys A, B, A give two notices: the second A first, then B.
    QHash<QString, qsizetype> at;
    // The limit counts the items looked at, including those skipped or repeated, so it bounds the
    // work as well as the result.
    for (qsizetype i = 0; i < array.size() && i < NoticeLinkMessage::kListLimit; ++i) {
        if (!array[i].isObject())
            continue;
        std::optional<VelkNotice> notice = VelkNotice::fromJson(array[i].toObject(), link, now);
        if (!notice)
            continue;
        const auto seen = at.constFind(notice->key);
        if (seen != at.constEnd()) {
            message.notices[*seen] = std::move(*notice);
            continue;
        }
        at.insert(notice->key, message.notices.size());
        message.notices.append(std::move(*notice));
    }
    return true;
}

// Fills in the fields of the message's kind from its body; false means that a required field is
// missing or wrong and the message must be dropped. The kind and the body have to be set before
// the call.
bool readFields(NoticeLinkMessage& message, const QString& link, const NoticeClock& now) {
    const QJsonObject& body = message.body;
    switch (message.kind) {
    // These kinds have no fields checked here. Their values stay in body, and whoever reads them
    // there has to check their types.
    case Kind::Hello:
    case Kind::Phone:
    case Kind::CallDo:
        return true;
    case Kind::List:
        return readList(message, link, now);
    case Kind::Posted: {
        const QJsonValue n = body.value(QStringLiteral("n"));
        if (!n.isObject())
            return false;
        std::optional<VelkNotice> notice = VelkNotice::fromJson(n.toObject(), link, now);
        if (!notice)
            return false;
        // Exactly one notice is appended on success, which the hub relies on when it takes the
        // front one.
        message.notices.append(std::move(*notice));
        return true;
    }
    case Kind::Removed:
    case Kind::Open:
    case Kind::Dismiss:
    case Kind::Action: {
        const QJsonValue key = body.value(QStringLiteral("key"));
        if (!key.isString())
            return false;
        message.key = key.toString();
        // The three simpler kinds need only the key; an action goes on to require an index as
        // well.
        if (message.kind != Kind::Action)
            return true;
        const std::optional<int> index = integerOf(body.value(QStringLiteral("index")));
        if (!index)
            return false;
        message.index = *index;
        const QJsonValue text = body.value(QStringLiteral("text"));
        // A text too long to be a reply is left out; the action itself still goes.
        if (text.isString() && text.toString().size() <= NoticeLinkMessage::kReplyLimit)
            message.text = text.toString();
        return true;
    }
    case Kind::IconAsk:
    case Kind::Icon: {
        const QJsonValue package = body.value(QStringLiteral("package"));
        if (!package.isString())
            return false;
        message.package = package.toString();
        // An over-long package name rejects the request here, before the host is asked for
        // anything.
        if (message.kind == Kind::IconAsk)
            return message.package.size() <= VelkNotice::kPackageLimit;
        // A missing, undecodable or empty picture leaves png unset, but the message is still
        // accepted: it tells the asker that there is no icon.
        const QJsonValue png = body.value(QStringLiteral("png"));
        if (png.isString()) {
            // Without the abort option Qt skips invalid characters and decodes what remains, which
            // would turn damaged text into a damaged picture instead of none.
            auto decoded = QByteArray::fromBase64Encoding(png.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (decoded && !decoded.decoded.isEmpty()) {
                // Icons stay cached: without the slack of the text it was decoded in.
                decoded.decoded.squeeze();
                message.png = decoded.decoded;
            }
        }
        return true;
    }
    }
    return false;
}

} // namespace

std::optional<NoticeLinkMessage> NoticeLinkMessage::read(const QString& frame, const QString& link,
                                                         const NoticeClock& now) {
    // Checked before parsing, so an oversized frame costs neither a conversion nor a JSON tree.
    // The size is counted in UTF-16 units, not in the bytes of the UTF-8 form.
    if (frame.size() > kFrameLimit)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    NoticeLinkMessage message;
    message.body = document.object();
    const QJsonValue t = message.body.value(QStringLiteral("t"));
    // A "t" that is missing or not text is treated like an unknown type.
    const std::optional<Kind> kind = t.isString() ? kindOf(t.toString()) : std::nullopt;
    if (!kind)
        return std::nullopt;
    message.kind = *kind;
    if (!readFields(message, link, now))
        return std::nullopt;
    return message;
}

namespace notice_link {

// The compact form puts no line breaks or indentation between the fields, which keeps frames
// short.
QString frame(const QJsonObject& message) {
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QJsonObject hello(bool sends, bool allowed, bool can) {
    return {{QStringLiteral("t"), QStringLiteral("hello")},
            {QStringLiteral("sends"), sends},
            {QStringLiteral("allowed"), allowed},
            {QStringLiteral("can"), can}};
}

QJsonObject list(const QList<VelkNotice>& notices) {
    QJsonArray items;
    for (const VelkNotice& notice : notices)
        items.append(notice.toJson());
    return {{QStringLiteral("t"), QStringLiteral("list")}, {QStringLiteral("items"), items}};
}

// The notice is nested under "n", so its own fields cannot clash with the type field beside it.
QJsonObject posted(const VelkNotice& notice) {
    return {{QStringLiteral("t"), QStringLiteral("posted")}, {QStringLiteral("n"), notice.toJson()}};
}

// Shared by the messages that carry nothing but a key; the hub uses it for open, dismiss and
// removed.
QJsonObject keyed(const QString& t, const QString& key) {
    return {{QStringLiteral("t"), t}, {QStringLiteral("key"), key}};
}

QJsonObject action(const QString& key, int index, const std::optional<QString>& text) {
    QJsonObject message{{QStringLiteral("t"), QStringLiteral("action")},
                        {QStringLiteral("key"), key},
                        {QStringLiteral("index"), index}};
    // An empty reply is still written as a field; only an absent one is left out, and the reading
    // side keeps the same distinction.
    if (text)
        message.insert(QStringLiteral("text"), *text);
    return message;
}

QJsonObject iconAsk(const QString& package) {
    return {{QStringLiteral("t"), QStringLiteral("icon?")}, {QStringLiteral("package"), package}};
}

QJsonObject icon(const QString& package, const std::optional<QByteArray>& png) {
    QJsonObject message{{QStringLiteral("t"), QStringLiteral("icon")}, {QStringLiteral("package"), package}};
    // No picture and an empty one are written alike, without the "png" field, which the reading
    // side takes as no icon.
    if (png && !png->isEmpty())
        message.insert(QStringLiteral("png"), QString::fromLatin1(png->toBase64()));
    return message;
}

QJsonObject callDo(const QString& what) {
    return {{QStringLiteral("t"), QStringLiteral("callDo")}, {QStringLiteral("do"), what}, {QStringLiteral("on"), true}};
}

} // namespace notice_link

} // namespace parvolan
