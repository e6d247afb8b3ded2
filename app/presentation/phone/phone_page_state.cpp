/*
 * Keeps the last state or failure read from one phone and derives from the two what its page
 * shows. A read begins in `readPhone`, runs detached in `read` and ends in `took` or `failed`;
 * both emit `changed`, on which QML asks for the blocking texts again. Messages of the hub come in
 * through `told`, which may schedule a further read and passes them on to the page. The device id
 * has to be set before `start`, where the remote is looked up by it, and `m_running` keeps late
 * answers out after `stop`.
 */
#include "app/presentation/phone/phone_page_state.h"

#include "app/core/log/logging_service.h"
#include "app/presentation/phone/phone_context.h"
#include "app/services/phone_link/remote/phone_failures.h"
#include "app/services/phone_link/notice_hub.h"

namespace parvolan {

namespace {

// A key that is missing or holds anything but a boolean counts as false, so the page blocks rather
// than shows what the phone never confirmed.
bool isTrue(const QJsonObject& state, const QString& key) {
    const QJsonValue value = state.value(key);
    return value.isBool() && value.toBool();
}

} // namespace

PhonePageState::PhonePageState(QObject* parent)
    : QObject(parent)
    , m_options{}
    , m_fromContext(true) {}

PhonePageState::PhonePageState(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent)
    : QObject(parent)
    , m_remote(std::move(remote))
    , m_hub(hub)
    , m_options(std::move(options))
    , m_fromContext(false) {}

PhonePageState::~PhonePageState() {
    stop();
}

void PhonePageState::setDeviceId(const QString& id) {
    if (id == m_deviceId)
        return;
    m_deviceId = id;
    // The blocking texts name the device by its name, not its id, so `changed` is not needed here
    // as it is in the other setters.
    emit settingsChanged();
}

void PhonePageState::setDeviceName(const QString& name) {
    if (name == m_deviceName)
        return;
    m_deviceName = name;
    emit settingsChanged();
    emit changed();
}

void PhonePageState::setNeed(const QString& key) {
    if (key == m_need)
        return;
    m_need = key;
    emit settingsChanged();
    emit changed();
}

void PhonePageState::setNeedLabel(const QString& label) {
    if (label == m_needLabel)
        return;
    m_needLabel = label;
    emit settingsChanged();
    emit changed();
}

void PhonePageState::start() {
    if (m_running)
        return;
    m_running = true;
    // Objects made by QML look both up at each start; those made with the other constructor keep
    // the remote and hub they were given.
    if (m_fromContext) {
        m_remote = PhoneContext::current().remoteOf(m_deviceId);
        m_hub = PhoneContext::current().hub;
    }
    readPhone();
    if (m_hub)
        m_subscription = connect(m_hub, &NoticeHub::phoneTold, this, &PhonePageState::told);
}

// The last state and error stay, so a page started again shows them until its new read answers. A
// read still under way is ignored once the flag is down.
void PhonePageState::stop() {
    m_running = false;
    m_refresh.reset();
    disconnect(m_subscription);
}

void PhonePageState::readPhone() {
    if (!m_remote) {
        // The phone went before the page could ask it anything.
        failed(nullptr);
        return;
    }
    startDetached(read(this, *m_remote), QStringLiteral("Phone state"));
}

// Static and holding its own copy of the remote, because the read may outlive the page; `self` is
// looked at again after the wait.
Task<void> PhonePageState::read(QPointer<PhonePageState> self, PhoneRemote remote) {
    try {
        QJsonObject state = co_await remote.state();
        if (self && self->m_running)
            self->took(std::move(state));
    } catch (...) {
        if (self && self->m_running)
            self->failed(std::current_exception());
        else
            LoggingService::warning(QStringLiteral("Phone state read after its page went"),
                                    QStringLiteral("PhonePages"), std::current_exception());
    }
}

void PhonePageState::took(QJsonObject state) {
    m_state = std::move(state);
    m_error.reset();
    emit changed();
    emit phoneRead();
}

// A null `failure` stands for having no remote to ask. The last good state is kept, but `blocked`
// puts the error before it.
void PhonePageState::failed(std::exception_ptr failure) {
    m_error = failure ? phone_failures::why(failure, m_deviceName) : QStringLiteral("Could not reach ") + m_deviceName;
    emit changed();
}

void PhonePageState::told(const QString& linkId, const QJsonObject& message) {
    if (!m_running || linkId != m_deviceId)
        return;
    if (message.value(u"event").toString() == QLatin1String("call") || message.contains(u"enabled")) {
        // A burst of changes gives one read.
        m_refresh = deadlineTimer(m_options.timers);
        const QPointer<PhonePageState> self = this;
        // The wait starts over with each such message: changes at 0, 100 and 200 ms lead to one
        // read at about 500 ms.
        m_refresh->start(kRefreshDelay, [self] {
            if (self && self->m_running)
                self->readPhone();
        });
    }
    emit phoneTold(message.toVariantMap());
}

// The order matters: an error outranks a state kept from an earlier read, and "off" outranks a
// missing permission. With `need` at "texts", a state of enabled true and texts false gives
// "permission"; with enabled false as well it gives "off".
QString PhonePageState::blocked() const {
    if (m_error)
        return QStringLiteral("error");
    if (!m_state)
        return QStringLiteral("loading");
    if (!isTrue(*m_state, QStringLiteral("enabled")))
        return QStringLiteral("off");
    if (!isTrue(*m_state, m_need))
        return QStringLiteral("permission");
    return {};
}

// While loading, the title is empty, as are the text and the button below.
QString PhonePageState::blockTitle() const {
    const QString kind = blocked();
    if (kind == QLatin1String("error"))
        return QStringLiteral("Can't reach ") + m_deviceName;
    if (kind == QLatin1String("off"))
        return QStringLiteral("Turn on Messages and calls");
    if (kind == QLatin1String("permission"))
        return QStringLiteral("Allow ") + m_needLabel + QStringLiteral(" on ") + m_deviceName;
    return {};
}

QString PhonePageState::blockText() const {
    const QString kind = blocked();
    // `blocked` answers "error" only while `m_error` holds a value, so it can be read here
    // unchecked.
    if (kind == QLatin1String("error"))
        return *m_error;
    if (kind == QLatin1String("off"))
        return QStringLiteral("On ") + m_deviceName +
               QStringLiteral(": open Parvolan, Settings, Connection, and turn on \"Messages and calls\". This page "
                              "fills in at once.");
    if (kind == QLatin1String("permission"))
        return QStringLiteral("Parvolan on ") + m_deviceName +
               QStringLiteral(" asks for it when you open \"Messages and calls\" there.");
    return {};
}

QString PhonePageState::blockButton() const {
    const QString kind = blocked();
    if (kind == QLatin1String("error"))
        return QStringLiteral("Try again");
    if (kind == QLatin1String("off") || kind == QLatin1String("permission"))
        return QStringLiteral("Check again");
    return {};
}

QVariantMap PhonePageState::phoneMap() const {
    return m_state ? m_state->toVariantMap() : QVariantMap();
}

QList<PhoneSim> PhonePageState::sims() const {
    return m_state ? PhoneRemote::simsOf(*m_state) : QList<PhoneSim>();
}

QVariantList PhonePageState::simRows() const {
    QVariantList rows;
    for (const PhoneSim& sim : sims())
        rows.append(QVariantMap{{QStringLiteral("id"), sim.id}, {QStringLiteral("label"), sim.label()}});
    return rows;
}

} // namespace parvolan
