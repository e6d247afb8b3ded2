/*
 * Holds the state behind one phone's messages page and offers it to QML as properties and
 * invokable calls. The device id and name live in the owned page state, while the threads, search
 * text, open conversation and chosen SIM are members here. Threads and contacts are fetched by
 * static coroutines that get a guarded pointer to the model, so a fetch does not keep the page
 * alive. Optionals tell "not there yet" from "there but empty".
 */
#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/presentation/phone/conversation_model.h"
#include "app/presentation/phone/phone_page_state.h"
#include "app/services/phone_link/remote/phone_remote.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan {

// The messages page of one phone: its threads (searchable), the one open conversation, the
// SIM card texts go out on, and the new-message pane's search for a contact or a typed number.
// Everything comes from the phone; the page keeps nothing between openings.
class MessagesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY setupChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY setupChanged)
    Q_PROPERTY(parvolan::PhonePageState* phone READ phone CONSTANT)
    Q_PROPERTY(bool threadsLoaded READ threadsLoaded NOTIFY changed)
    // The last load's failure while no threads are loaded; empty otherwise.
    Q_PROPERTY(QString threadsError READ threadsError NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // {id, address, who, snippet, ago, unread, open} of the threads the search shows.
    Q_PROPERTY(QVariantList threads READ shownThreads NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool composing READ composing WRITE setComposing NOTIFY changed)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(QString openName READ openName NOTIFY changed)
    Q_PROPERTY(QString openAddress READ openAddress NOTIFY changed)
    Q_PROPERTY(parvolan::ConversationModel* conversation READ conversation NOTIFY conversationChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)
    Q_PROPERTY(QVariant sim READ simValue NOTIFY changed)
    // The new-message pane: "Text <number>" when the typed text reads as a number, and the
    // contacts found for it.
    Q_PROPERTY(QString typedRow READ typedRow NOTIFY foundChanged)
    Q_PROPERTY(QVariantList found READ found NOTIFY foundChanged)

public:
    static constexpr std::chrono::milliseconds kEventsWait{500};
    static constexpr std::chrono::milliseconds kSearchWait{250};
    static constexpr int kSearchLimit = 15;

    // Handed over once at construction and kept const, so the timers stay the same for the life of
    // the model.
    struct Options {
        DeadlineTimers timers;
    };

    // QML creates the element through this constructor, as it can pass no further arguments; the
    // other one takes the remote, hub and options from its caller.
    explicit MessagesPageModel(QObject* parent = nullptr);
    MessagesPageModel(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent = nullptr);
    ~MessagesPageModel() override;

    // Id and name are read through m_state without a null check, so every constructor must set it
    // before a getter can run.
    QString deviceId() const { return m_state->deviceId(); }
    QString deviceName() const { return m_state->deviceName(); }
    void setDeviceId(const QString& id);
    void setDeviceName(const QString& name);
    // The model keeps ownership. The property is CONSTANT, so QML does not look for a different
    // pointer later.
    PhonePageState* phone() const { return m_state.get(); }
    // True for a loaded but empty list as well; only an unset optional counts as not loaded.
    bool threadsLoaded() const { return m_threads.has_value(); }
    QString threadsError() const;
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList shownThreads() const;
    QString emptyTitle() const;
    QString emptyText() const;
    bool composing() const { return m_composing; }
    void setComposing(bool on);
    bool isOpen() const { return m_open.has_value(); }
    QString openName() const { return m_open ? m_open->name : QString(); }
    QString openAddress() const { return m_open ? m_open->address : QString(); }
    // Empty in two cases: nothing is open, or the open conversation has no thread id. Use isOpen()
    // to tell them apart.
    std::optional<qint64> openId() const { return m_open ? m_open->id : std::nullopt; }
    ConversationModel* conversation() const { return m_conversation; }
    bool canSend() const;
    bool canSearch() const;
    std::optional<qint64> sim() const { return m_sim; }
    // An unset SIM becomes an invalid QVariant, which QML sees as undefined, so an id of 0 still
    // differs from no SIM.
    QVariant simValue() const { return m_sim ? QVariant(*m_sim) : QVariant(); }
    QString typedRow() const;
    QVariantList found() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void loadThreads();
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void closePane();
    Q_INVOKABLE void pickSim(qint64 id);
    Q_INVOKABLE void search(const QString& text);
    Q_INVOKABLE void useTyped(const QString& text);
    Q_INVOKABLE void startNew(const QString& address, const QString& name);

signals:
    void setupChanged();
    // Shared by the list, search, open thread and SIM properties, so one emission makes QML read
    // all of them again.
    void changed();
    void conversationChanged();
    void foundChanged();
    // A text was refused: the words for the danger toast.
    void sendFailed(const QString& why);

private:
    // The id is optional because a conversation can be opened by address alone: startNew() is
    // given an address and a name, but no id.
    struct Open {
        std::optional<qint64> id;
        QString address;
        QString name;
    };

    void phoneRead();
    void phoneTold(const QVariantMap& message);
    void openThread(std::optional<Open> open);
    void bump();
    QList<SmsThread> shown() const;
    // Static, with arguments by value, so the coroutine frame holds its own remote and guarded
    // pointer. The pointer turns null if the model is destroyed during a wait, so it has to be
    // checked again after each one.
    static Task<void> fetchThreads(QPointer<MessagesPageModel> self, PhoneRemote remote);
    static Task<void> fetchContacts(QPointer<MessagesPageModel> self, PhoneRemote remote, QString text);

    std::unique_ptr<PhonePageState> m_state;
    const Options m_options;
    bool m_running = false;
    std::optional<QList<SmsThread>> m_threads;
    std::optional<QString> m_threadsError;
    QString m_query;
    std::optional<Open> m_open;
    bool m_composing = false;
    std::optional<qint64> m_sim;
    // Does not own the conversation; it reads as null once that object is deleted.
    QPointer<ConversationModel> m_conversation;
    // Both timers are declared after m_state and m_options, so they are destroyed before them.
    std::unique_ptr<DeadlineTimer> m_events;
    std::unique_ptr<DeadlineTimer> m_search;
    QString m_typed;
    QList<PhoneContact> m_found;
};

} // namespace parvolan
