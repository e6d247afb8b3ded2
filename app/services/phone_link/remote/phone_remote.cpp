/*
 * Packs each phone operation into a request and shapes the answer. Every method goes through
 * `asked`, the one place where the transport is called, and wraps that task in a helper that turns
 * the JSON into a list, a map, a word or nothing. Operations that read send their arguments in the
 * query; those that make the phone act send a JSON body. The helpers catch nothing, so a failure
 * passes through them.
 */
#include "app/services/phone_link/remote/phone_remote.h"

namespace parvolan {

namespace {

// The transport is held by the coroutine itself, so an operation runs on after the remote that
// started it is gone.
Task<QJsonValue> asked(std::shared_ptr<const PhoneRemote::Ask> ask, QString op, std::optional<QJsonObject> body,
                       QUrlQuery query) {
    // The parameters are taken by value because a coroutine keeps a reference parameter as a
    // reference, which could outlive the caller's temporaries.
    Task<QJsonValue> call = (*ask)(std::move(op), std::move(body), std::move(query));
    QJsonValue data = co_await std::move(call);
    co_return data;
}

QUrlQuery limitQuery(int limit) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    return query;
}

// Elements that `T` refuses are left out, so 80 sent with two unusable ones give 78: a short list
// does not prove that the phone has no more.
template <typename T>
Task<QList<T>> listOf(Task<QJsonValue> call) {
    const QJsonValue data = co_await std::move(call);
    co_return recordsOf<T>(data);
}

// The answer's content is dropped, but the call must still be awaited for its failure to reach the
// caller.
Task<void> done(Task<QJsonValue> call) {
    co_await std::move(call);
}

Task<QJsonObject> mapOf(Task<QJsonValue> call) {
    const QJsonValue data = co_await std::move(call);
    co_return data.isObject() ? data.toObject() : QJsonObject();
}

Task<QString> startedOf(Task<QJsonValue> call) {
    const QJsonValue data = co_await std::move(call);
    // An answer that is no object, or whose "started" is no string, counts as "call".
    const QJsonValue started = data.isObject() ? data.toObject().value(u"started") : QJsonValue();
    co_return started.isString() ? started.toString().left(phone_records::kShortLimit) : QStringLiteral("call");
}

} // namespace

PhoneRemote::PhoneRemote(Ask ask)
    : m_ask(std::make_shared<const Ask>(std::move(ask))) {}

Task<QList<SmsThread>> PhoneRemote::threads() const {
    return listOf<SmsThread>(asked(m_ask, QStringLiteral("threads"), std::nullopt, limitQuery(kThreadsLimit)));
}

Task<QList<SmsMessage>> PhoneRemote::thread(qint64 id, std::optional<QDateTime> before) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kPageLimit));
    // Milliseconds since the epoch are also what message dates are read from, so the date of a
    // message already loaded can be passed back as it is, whatever its time zone.
    if (before)
        query.addQueryItem(QStringLiteral("before"), QString::number(before->toMSecsSinceEpoch()));
    return listOf<SmsMessage>(asked(m_ask, QStringLiteral("thread"), std::nullopt, std::move(query)));
}

Task<void> PhoneRemote::send(QString to, QString text, std::optional<qint64> sim) const {
    QJsonObject body{{QStringLiteral("to"), to}, {QStringLiteral("text"), text}};
    // Without a chosen card the key is left out, not sent as null. The double holds each id that
    // `isInteger` accepts exactly, so an id read from a `PhoneSim` goes back unchanged.
    if (sim)
        body.insert(QStringLiteral("sim"), double(*sim));
    return done(asked(m_ask, QStringLiteral("send"), std::move(body), QUrlQuery()));
}

Task<QList<CallEntry>> PhoneRemote::calls() const {
    return listOf<CallEntry>(asked(m_ask, QStringLiteral("calls"), std::nullopt, limitQuery(kCallsLimit)));
}

Task<QList<PhoneContact>> PhoneRemote::contacts(QString q, int limit) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), q);
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    return listOf<PhoneContact>(asked(m_ask, QStringLiteral("contacts"), std::nullopt, std::move(query)));
}

Task<QJsonObject> PhoneRemote::state() const {
    return mapOf(asked(m_ask, QStringLiteral("state"), std::nullopt, QUrlQuery()));
}

Task<void> PhoneRemote::dial(QString number, std::optional<qint64> sim) const {
    QJsonObject body{{QStringLiteral("number"), number}};
    if (sim)
        body.insert(QStringLiteral("sim"), double(*sim));
    return done(asked(m_ask, QStringLiteral("dial"), std::move(body), QUrlQuery()));
}

Task<QString> PhoneRemote::whatsapp(QString number, bool video) const {
    QJsonObject body{{QStringLiteral("number"), number}, {QStringLiteral("video"), video}};
    return startedOf(asked(m_ask, QStringLiteral("whatsapp"), std::move(body), QUrlQuery()));
}

// "on" is sent with every command, so "answer" and "end" carry it too, true by default.
Task<void> PhoneRemote::callDo(QString what, bool on) const {
    QJsonObject body{{QStringLiteral("do"), what}, {QStringLiteral("on"), on}};
    return done(asked(m_ask, QStringLiteral("call"), std::move(body), QUrlQuery()));
}

// A state map without "sims", such as the empty one `state()` gives for an odd answer, yields an
// empty list.
QList<PhoneSim> PhoneRemote::simsOf(const QJsonObject& state) {
    return recordsOf<PhoneSim>(state.value(u"sims"));
}

} // namespace parvolan
