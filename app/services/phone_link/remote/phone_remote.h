#pragma once

#include "app/core/async/task.h"
#include "app/services/phone_link/remote/phone_records.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// This computer's client for a paired phone's texts, calls, contacts and SIM cards. Each
// operation is one call of "/phone/<op>" on that phone's peer server; only phones answer them.
// Failures (no road, a time-out, the phone's refusal with its sentence) reach the caller as the
// peer client raised them; answers of unexpected shapes give empty lists or an empty state.
// A plain value: copies share the one transport, and no operation needs the remote to outlive it.
class PhoneRemote {
public:
    // The peer client's phone operation: (op, body, query) to the answer's "data".
    using Ask = std::function<Task<QJsonValue>(QString op, std::optional<QJsonObject> body, QUrlQuery query)>;

    static constexpr int kThreadsLimit = 80;
    static constexpr int kPageLimit = 80;
    static constexpr int kCallsLimit = 100;

    explicit PhoneRemote(Ask ask);

    Task<QList<SmsThread>> threads() const;
    // A page of a conversation, newest first, older than `before` when given.
    Task<QList<SmsMessage>> thread(qint64 id, std::optional<QDateTime> before = std::nullopt) const;
    Task<void> send(QString to, QString text, std::optional<qint64> sim = std::nullopt) const;
    Task<QList<CallEntry>> calls() const;
    Task<QList<PhoneContact>> contacts(QString q, int limit) const;
    // The phone's answer map; empty when it answered something else.
    Task<QJsonObject> state() const;
    Task<void> dial(QString number, std::optional<qint64> sim = std::nullopt) const;
    // What WhatsApp started: "video", "call" or "chat" (it only opened the chat).
    Task<QString> whatsapp(QString number, bool video) const;
    // The call in progress: "answer", "end", "mute" or "speaker", with `on` for the two switches.
    Task<void> callDo(QString what, bool on = true) const;

    // The SIM cards listed under "sims" of a state map.
    static QList<PhoneSim> simsOf(const QJsonObject& state);

private:
    std::shared_ptr<const Ask> m_ask;
};

// Finds the remote of a connected phone by its link key; nothing when no such phone is
// connected with an open client. Installed by the phone link at start-up.
using PhoneRemoteLookup = std::function<std::optional<PhoneRemote>(const QString& linkKey)>;

} // namespace parvolan
