#pragma once

#include "app/core/async/task.h"
#include "app/services/phone_link/remote/phone_remote.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace parvolan {

// One open conversation of the messages page: its pages of texts, newest first, loaded from the
// phone and paged into older ones as the person scrolls, and the texts sent from here that the
// phone has not listed yet (shown "Sending…", or "Not sent" when the phone refused them).
class ConversationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the messages page")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // The failure's words while nothing is loaded; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // {id, text, mine, state, meta, day}: newest first, the unsent ones first of all; `day`
    // heads the text when the next older one lies on another day or there is none.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(bool exists READ exists CONSTANT)

public:
    struct Setup {
        PhoneRemote remote;
        std::optional<qint64> threadId;
        QString address;
        QString deviceName;
        // The SIM a text goes out on, asked when it is sent.
        std::function<std::optional<qint64>()> sim;
        // Run after a text went out (the page reloads its threads).
        std::function<void()> sent;
        std::function<QDateTime()> now;
    };

    explicit ConversationModel(Setup setup, QObject* parent = nullptr);

    bool loaded() const { return m_messages.has_value(); }
    QString errorText() const { return loaded() ? QString() : m_error.value_or(QString()); }
    QVariantList items() const;
    bool hasMore() const { return m_hasMore; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool sending() const { return m_sending; }
    QString address() const { return m_setup.address; }
    bool exists() const { return m_setup.threadId.has_value(); }
    const QList<SmsMessage>& pending() const { return m_pending; }
    const QList<SmsMessage>& messages() const { return m_messages ? *m_messages : kNone; }

    Q_INVOKABLE void reload();
    // Asks for older texts when fewer than 300 pixels remain to scroll towards them.
    Q_INVOKABLE void maybeOlder(qreal remaining);
    // Sends the text; false when nothing went (blank, already sending, or sending not allowed).
    Q_INVOKABLE bool send(const QString& text, bool canSend);

signals:
    void changed();
    // The texts shown changed (not merely whether more are loading).
    void itemsChanged();
    // A text was refused: the words for the danger toast.
    void failed(const QString& why);

private:
    static inline const QList<SmsMessage> kNone{};
    static Task<void> load(QPointer<ConversationModel> self, PhoneRemote remote, qint64 id);
    static Task<void> older(QPointer<ConversationModel> self, PhoneRemote remote, qint64 id, QDateTime before);
    static Task<void> deliver(QPointer<ConversationModel> self, PhoneRemote remote, QString to, QString text,
                              std::optional<qint64> sim, qint64 pendingId);

    Setup m_setup;
    std::optional<QList<SmsMessage>> m_messages;
    std::optional<QString> m_error;
    bool m_hasMore = true;
    bool m_loadingOlder = false;
    bool m_sending = false;
    QList<SmsMessage> m_pending;
};

} // namespace parvolan
