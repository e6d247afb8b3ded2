/*
 * Offers the calls page to QML as properties and invokable methods, and keeps their values in
 * members here while the device id and name live in m_state. An optional member means "nothing
 * yet" while it is unset, which keeps an empty list apart from one that never came. Requests to
 * the phone are static coroutines that get what they need by value, and the two that fetch lists
 * also get a QPointer back to the model. Property changes are told through setupChanged, changed
 * and callChanged, so a method that alters a member has to emit the signal its property names.
 */
#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/presentation/phone/phone_page_state.h"
#include "app/services/phone_link/remote/phone_remote.h"
#include "app/services/phone_link/velk_notice.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// A forward declaration is enough while the hub is used here by pointer and QPointer alone; code
// that calls into it needs the full type.
class NoticeHub;

// The calls page of one phone: its call history, a search of its contacts, the dial pad, calls
// and WhatsApp calls started on the phone, and the bar of the call in progress as the phone
// reports it over its notice link. The phone does the calling; the page only asks it.
class CallsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY setupChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY setupChanged)
    Q_PROPERTY(parvolan::PhonePageState* phone READ phone CONSTANT)
    // "recent", "contacts" or "keypad".
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY changed)
    Q_PROPERTY(bool hasLog READ hasLog NOTIFY changed)
    Q_PROPERTY(bool logLoaded READ logLoaded NOTIFY changed)
    Q_PROPERTY(QString logError READ logError NOTIFY changed)
    // {who, number, kind, missed, line} per entry, in the phone's order.
    Q_PROPERTY(QVariantList log READ logRows NOTIFY changed)
    Q_PROPERTY(QString recentTitle READ recentTitle NOTIFY changed)
    Q_PROPERTY(QString recentText READ recentText NOTIFY changed)
    Q_PROPERTY(bool hasContacts READ hasContacts NOTIFY changed)
    Q_PROPERTY(bool contactsLoaded READ contactsLoaded NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // {name, number, face, whatsapp}.
    Q_PROPERTY(QVariantList contacts READ contactRows NOTIFY changed)
    Q_PROPERTY(QString contactsText READ contactsText NOTIFY changed)
    Q_PROPERTY(bool whatsapp READ whatsapp NOTIFY changed)
    Q_PROPERTY(QString typed READ typed NOTIFY changed)
    Q_PROPERTY(bool canCall READ canCall NOTIFY changed)
    Q_PROPERTY(QVariant sim READ simValue NOTIFY changed)
    // The call bar: shown while the phone reports a call.
    Q_PROPERTY(bool inCall READ inCall NOTIFY callChanged)
    Q_PROPERTY(bool ringing READ ringing NOTIFY callChanged)
    Q_PROPERTY(QString callWho READ callWho NOTIFY callChanged)
    Q_PROPERTY(QString callLine READ callLine NOTIFY callChanged)
    Q_PROPERTY(bool canAnswer READ canAnswer NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY callChanged)
    Q_PROPERTY(bool speaker READ speaker NOTIFY callChanged)

public:
    static constexpr std::chrono::milliseconds kSearchWait{220};
    static constexpr std::chrono::milliseconds kReloadWait{2'000};
    static constexpr int kContactsLimit = 100;
    static constexpr int kTypedLimit = 24;

    // The page's sources of time. `now` may be an empty function, and calling an empty
    // std::function throws, so it has to be tested or filled before use.
    struct Options {
        DeadlineTimers timers;
        std::function<QDateTime()> now;
    };

    // QML makes an element through a constructor that needs no arguments, so this one must stay
    // callable that way.
    explicit CallsPageModel(QObject* parent = nullptr);
    CallsPageModel(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent = nullptr);
    ~CallsPageModel() override;

    // Reads through m_state without a null test, so each constructor has to fill m_state before
    // anything asks for the id or name.
    QString deviceId() const { return m_state->deviceId(); }
    QString deviceName() const { return m_state->deviceName(); }
    void setDeviceId(const QString& id);
    void setDeviceName(const QString& name);
    // The model keeps ownership. The property is CONSTANT, so QML does not read it again: m_state
    // must not be replaced once the model is built.
    PhonePageState* phone() const { return m_state.get(); }
    QString tab() const { return m_tab; }
    void setTab(const QString& tab);
    bool hasLog() const;
    bool logLoaded() const { return m_log.has_value(); }
    // A loaded log, even an empty one, hides the error; the words show only while m_log is unset.
    QString logError() const { return m_log ? QString() : m_logError.value_or(QString()); }
    QVariantList logRows() const;
    QString recentTitle() const;
    QString recentText() const;
    bool hasContacts() const;
    bool contactsLoaded() const { return m_contacts.has_value(); }
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList contactRows() const;
    QString contactsText() const;
    bool whatsapp() const;
    QString typed() const { return m_typed; }
    bool canCall() const;
    // An unset SIM becomes an invalid QVariant, which QML sees as undefined. A SIM with id 0 is
    // still a value, so QML must test for undefined and not for zero.
    QVariant simValue() const { return m_sim ? QVariant(*m_sim) : QVariant(); }
    std::optional<qint64> sim() const { return m_sim; }
    bool inCall() const;
    bool ringing() const;
    QString callWho() const;
    QString callLine() const;
    bool canAnswer() const;
    bool muted() const { return m_muted; }
    bool speaker() const { return m_speaker; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void pickSim(qint64 id);
    Q_INVOKABLE void press(const QString& key);
    Q_INVOKABLE void deleteLast();
    Q_INVOKABLE void dial(const QString& number, const QString& label);
    Q_INVOKABLE void callWhatsapp(const QString& number, const QString& label, bool video);
    Q_INVOKABLE void callDo(const QString& what);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleSpeaker();
    // This and searchNow are neither invokable nor slots, so QML cannot call them; they are for
    // C++ callers.
    void loadCalls();
    void searchNow(const QString& q);

signals:
    void setupChanged();
    void changed();
    // Kept apart from changed so that call bar updates do not make QML build the log and contact
    // rows again. canAnswer is the exception: it is tied to changed, so a new value there needs
    // that signal.
    void callChanged();

private:
    void phoneRead();
    void phoneTold(const QVariantMap& message);
    void callsChanged();
    std::optional<PhoneCall> call() const;
    // Static with a QPointer, because the page may be destroyed while the coroutine waits; self
    // has to be tested after each co_await before it is used.
    static Task<void> fetchCalls(QPointer<CallsPageModel> self, PhoneRemote remote);
    static Task<void> fetchContacts(QPointer<CallsPageModel> self, PhoneRemote remote, QString q);
    // Takes no pointer to the model, so it can run on after the page is gone. Number, SIM, label
    // and device are copies made when the call is asked for, and later changes on the page do not
    // reach it.
    static Task<void> placeCall(PhoneRemote remote, QString number, std::optional<qint64> sim, QString label,
                                QString device);
    static Task<void> placeWhatsapp(PhoneRemote remote, QString number, bool video, QString label, QString device);
    static Task<void> control(PhoneRemote remote, QString what, bool on, QString device);

    std::unique_ptr<PhonePageState> m_state;
    // Not owned. The QPointer turns null when the hub is destroyed, so test it before use.
    QPointer<NoticeHub> m_hub;
    // Const, so an empty `now` has to be dealt with while constructing or at the call; it cannot
    // be filled in later.
    const Options m_options;
    const bool m_fromContext;
    bool m_running = false;
    QString m_tab = QStringLiteral("recent");
    // Unset until a log is there; an empty list counts as loaded.
    std::optional<QList<CallEntry>> m_log;
    std::optional<QString> m_logError;
    std::optional<QList<PhoneContact>> m_contacts;
    QString m_query;
    QString m_typed;
    std::optional<qint64> m_sim;
    bool m_muted = false;
    bool m_speaker = false;
    // The timers are declared after m_state and members are destroyed in reverse order, so they
    // are gone before the state is.
    std::unique_ptr<DeadlineTimer> m_searchTimer;
    std::unique_ptr<DeadlineTimer> m_reloadTimer;
    // While a call is talking the bar's running time is redrawn each second.
    std::unique_ptr<DeadlineTimer> m_tick;
    void tick();
};

} // namespace parvolan
