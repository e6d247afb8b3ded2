/*
 * Feeds the phone's calls page with call history, contact search, a dial pad and the call in
 * progress. Between start and stop, each phone read from PhonePageState picks a SIM, reloads the
 * history and fetches the first contacts, while NoticeHub reports live calls that a one-second
 * tick keeps current. Requests run as detached coroutines on their own copy of the remote. Those
 * that fill the page hold it by QPointer and drop answers that arrive after stop; those that act
 * on the phone need no page and report through toasts.
 */
#include "app/presentation/phone/calls_page_model.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/phone/phone_context.h"
#include "app/presentation/phone/phone_labels.h"
#include "app/services/phone_link/notice_hub.h"
#include "app/services/phone_link/remote/phone_failures.h"

namespace parvolan {

namespace {

using namespace std::chrono_literals;

// A missing state, a missing key and a value that is not a JSON boolean all count as no, so 1 or
// "true" does not switch a feature on.
bool stateSays(const std::optional<QJsonObject>& state, const char16_t* key) {
    if (!state)
        return false;
    const QJsonValue value = state->value(QStringView(key));
    return value.isBool() && value.toBool();
}

} // namespace

// No hub is taken here: with m_fromContext set, start looks it up in PhoneContext each time it
// runs.
CallsPageModel::CallsPageModel(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<PhonePageState>())
    , m_fromContext(true) {
    connect(m_state.get(), &PhonePageState::phoneRead, this, &CallsPageModel::phoneRead);
    connect(m_state.get(), &PhonePageState::phoneTold, this, &CallsPageModel::phoneTold);
    connect(m_state.get(), &PhonePageState::changed, this, &CallsPageModel::changed);
    m_state->setNeed(QStringLiteral("call"));
    m_state->setNeedLabel(QStringLiteral("phone calls"));
}

// m_state copies options.timers while options is moved into m_options, so m_state has to be
// declared ahead of m_options; members are initialised in declaration order, whatever this list
// says.
CallsPageModel::CallsPageModel(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<PhonePageState>(std::move(remote), hub, PhonePageState::Options{.timers = options.timers}))
    , m_hub(hub)
    , m_options(std::move(options))
    , m_fromContext(false) {
    connect(m_state.get(), &PhonePageState::phoneRead, this, &CallsPageModel::phoneRead);
    connect(m_state.get(), &PhonePageState::phoneTold, this, &CallsPageModel::phoneTold);
    connect(m_state.get(), &PhonePageState::changed, this, &CallsPageModel::changed);
    m_state->setNeed(QStringLiteral("call"));
    m_state->setNeedLabel(QStringLiteral("phone calls"));
}

CallsPageModel::~CallsPageModel() {
    stop();
}

void CallsPageModel::setDeviceId(const QString& id) {
    m_state->setDeviceId(id);
    emit setupChanged();
    // The call in progress is looked up by device id, so a new id can change what the call bar
    // shows.
    emit callChanged();
}

void CallsPageModel::setDeviceName(const QString& name) {
    m_state->setDeviceName(name);
    emit setupChanged();
}

void CallsPageModel::start() {
    if (m_running)
        return;
    // Set before anything below runs, because phoneRead and tick do nothing useful while the page
    // is not running.
    m_running = true;
    if (m_fromContext)
        m_hub = PhoneContext::current().hub;
    if (m_hub)
        connect(m_hub, &NoticeHub::callsChanged, this, &CallsPageModel::callsChanged);
    m_state->start();
    // Run once by hand to pick up a call that began before the signal was connected.
    callsChanged();
}

// Clearing m_running makes answers still on their way get dropped when they arrive. The history
// and contacts already read are kept for the next start. Disconnecting the hub keeps a later start
// from connecting the same slot twice.
void CallsPageModel::stop() {
    m_running = false;
    m_searchTimer.reset();
    m_reloadTimer.reset();
    m_tick.reset();
    if (m_hub)
        disconnect(m_hub, &NoticeHub::callsChanged, this, &CallsPageModel::callsChanged);
    m_state->stop();
}

void CallsPageModel::phoneRead() {
    if (!m_running || !m_state->state())
        return;
    const QJsonObject& state = *m_state->state();
    const QList<PhoneSim> sims = m_state->sims();
    // Chosen only while nothing is set, so a SIM the user picked survives later reads. The phone's
    // voice SIM wins when it is in the list, otherwise the first one does: with SIMs 1 and 2, a
    // voice value of 2 picks 2, and a value of 7 picks 1.
    if (!m_sim) {
        const QJsonValue voice = state.value(u"voice");
        if (phone_records::isInteger(voice))
            for (const PhoneSim& sim : sims)
                if (sim.id == qint64(voice.toDouble()))
                    m_sim = sim.id;
        if (!m_sim && !sims.isEmpty())
            m_sim = sims.first().id;
    }
    // The history is fetched again on every read. Without access to it, and with none loaded
    // earlier, the page moves from the recent tab to the contacts.
    if (hasLog())
        loadCalls();
    else if (m_tab == QLatin1String("recent") && !m_log)
        m_tab = QStringLiteral("contacts");
    // An empty search fills the list before anything is typed. Once any list has arrived, later
    // reads leave it alone.
    if (hasContacts() && !m_contacts)
        searchNow(QString());
    emit changed();
}

// Only the end of a call matters here; other messages are ignored. A second call ending during the
// wait replaces the timer, so the wait counts from the latest one.
void CallsPageModel::phoneTold(const QVariantMap& message) {
    if (message.value(QStringLiteral("event")).toString() != QLatin1String("call") ||
        message.value(QStringLiteral("state")).toString() != QLatin1String("idle"))
        return;
    // The phone writes its history a moment after the call ends.
    m_reloadTimer = deadlineTimer(m_options.timers);
    const QPointer<CallsPageModel> self = this;
    m_reloadTimer->start(kReloadWait, [self] {
        if (self && self->m_running)
            self->loadCalls();
    });
}

void CallsPageModel::setTab(const QString& tab) {
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit changed();
}

bool CallsPageModel::hasLog() const {
    return stateSays(m_state->state(), u"log");
}

bool CallsPageModel::hasContacts() const {
    return stateSays(m_state->state(), u"contacts");
}

bool CallsPageModel::whatsapp() const {
    return stateSays(m_state->state(), u"whatsapp");
}

bool CallsPageModel::canAnswer() const {
    return stateSays(m_state->state(), u"answer");
}

// Reached from phone reads and from the delayed reload, so access and remote are checked here for
// both.
void CallsPageModel::loadCalls() {
    if (hasLog() && m_state->remote())
        startDetached(fetchCalls(this, *m_state->remote()), QStringLiteral("Calls page"));
}

// The page may be destroyed or stopped during the wait, so it is reached through the QPointer and
// tested again after it, on the failure path too.
Task<void> CallsPageModel::fetchCalls(QPointer<CallsPageModel> self, PhoneRemote remote) {
    try {
        QList<CallEntry> log = co_await remote.calls();
        if (!self || !self->m_running)
            co_return;
        self->m_log = std::move(log);
        self->m_logError.reset();
        emit self->changed();
    } catch (...) {
        if (!self || !self->m_running)
            co_return;
        // m_log is left as it was, so a failed reload keeps the older history on screen; the error
        // text shows only when no history was ever read.
        self->m_logError = phone_failures::why(std::current_exception(), self->deviceName());
        emit self->changed();
    }
}

QVariantList CallsPageModel::logRows() const {
    QVariantList rows;
    if (!m_log)
        return rows;
    // Taken once, so that the ages in all rows are measured from the same moment.
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
    for (const CallEntry& entry : *m_log) {
        // The line joins kind, age and length with dots; a call whose duration text is empty gets
        // only the first two parts. Rejected calls are flagged as missed as well.
        QStringList parts{PhoneLabels::kindLabel(entry.kind), PhoneLabels::ago(entry.date, now)};
        const QString length = PhoneLabels::duration(entry.seconds);
        if (!length.isEmpty())
            parts.append(length);
        rows.append(QVariantMap{{QStringLiteral("who"), entry.who()},
                                {QStringLiteral("number"), entry.number},
                                {QStringLiteral("kind"), entry.kind},
                                {QStringLiteral("missed"), entry.kind == QLatin1String("missed") ||
                                                               entry.kind == QLatin1String("rejected")},
                                {QStringLiteral("line"), parts.join(QStringLiteral("  ·  "))}});
    }
    return rows;
}

QString CallsPageModel::recentTitle() const {
    // The order of the checks matters: no access comes first, then not read yet, then read but
    // empty. While the first read is under way the title is empty, so the page does not claim that
    // there are no calls.
    if (!hasLog())
        return QStringLiteral("No call history here");
    if (!m_log)
        return m_logError ? QStringLiteral("Can't read the calls") : QString();
    return m_log->isEmpty() ? QStringLiteral("No calls yet") : QString();
}

QString CallsPageModel::recentText() const {
    const QString& name = deviceName();
    // The canText flag decides the advice: with it the owner is asked to allow call history,
    // without it the text says this build does not share it.
    if (!hasLog())
        return stateSays(m_state->state(), u"canText")
                   ? QStringLiteral("Allow call history on ") + name + QStringLiteral(" to see who called.")
                   : QStringLiteral("This build of Parvolan on ") + name + QStringLiteral(" keeps call history to itself.");
    if (!m_log)
        return m_logError.value_or(QString());
    return m_log->isEmpty() ? QStringLiteral("Calls on ") + name + QStringLiteral(" show here.") : QString();
}

void CallsPageModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    emit changed();
    // Each change replaces the timer, so typing "ann" quickly sends one search, for "ann", after
    // the last letter. The query is captured by value and so matches the text that started the
    // wait.
    m_searchTimer = deadlineTimer(m_options.timers);
    const QPointer<CallsPageModel> self = this;
    m_searchTimer->start(kSearchWait, [self, query] {
        if (self && self->m_running)
            self->searchNow(query);
    });
}

// The text is passed in rather than read from m_query, so the answer can later be compared with
// what the box holds by then.
void CallsPageModel::searchNow(const QString& q) {
    if (m_state->remote())
        startDetached(fetchContacts(this, *m_state->remote(), q), QStringLiteral("Calls page"));
}

Task<void> CallsPageModel::fetchContacts(QPointer<CallsPageModel> self, PhoneRemote remote, QString q) {
    try {
        QList<PhoneContact> found = co_await remote.contacts(q, kContactsLimit);
        // An answer for an older search never replaces a newer one.
        if (!self || !self->m_running || self->m_query != q)
            co_return;
        self->m_contacts = std::move(found);
        emit self->changed();
    } catch (...) {
        // A failed search goes only to the log, and the list already on screen stays.
        LoggingService::warning(QStringLiteral("Contact search failed"), QStringLiteral("PhonePages"),
                                std::current_exception());
    }
}

QVariantList CallsPageModel::contactRows() const {
    QVariantList rows;
    if (!m_contacts)
        return rows;
    for (const PhoneContact& contact : *m_contacts)
        rows.append(QVariantMap{{QStringLiteral("name"), contact.name.isEmpty() ? contact.number : contact.name},
                                {QStringLiteral("number"), contact.number},
                                {QStringLiteral("face"), contact.name},
                                {QStringLiteral("whatsapp"), whatsapp() && contact.whatsapp}});
    return rows;
}

QString CallsPageModel::contactsText() const {
    // Silent both before the first answer and when there are matches; only a list that was read
    // and came back empty gets a sentence.
    if (!m_contacts || !m_contacts->isEmpty())
        return {};
    return m_query.isEmpty() ? deviceName() + QStringLiteral(" has no contacts with a number.")
                             : QStringLiteral("No contact matches \"") + m_query + QStringLiteral("\".");
}

void CallsPageModel::pickSim(qint64 id) {
    m_sim = id;
    emit changed();
}

void CallsPageModel::press(const QString& key) {
    // The length is tested before the key is added, so presses at the limit are ignored without a
    // signal.
    if (m_typed.size() >= kTypedLimit)
        return;
    m_typed += key;
    emit changed();
}

void CallsPageModel::deleteLast() {
    if (m_typed.isEmpty())
        return;
    m_typed.chop(1);
    emit changed();
}

// Only digits, +, * and # count towards the three needed: "+12" can be called, "1-2" cannot.
bool CallsPageModel::canCall() const {
    int kept = 0;
    for (const QChar c : m_typed)
        if (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#'))
            ++kept;
    return kept >= 3;
}

// An unset m_sim is passed on as it is, so the call can be placed before any SIM is known.
void CallsPageModel::dial(const QString& number, const QString& label) {
    if (m_state->remote())
        startDetached(placeCall(*m_state->remote(), number, m_sim, label, deviceName()), QStringLiteral("Calls page"));
}

// Everything it needs is passed by value, so the call and its toast go on even if the page closes
// meanwhile.
Task<void> CallsPageModel::placeCall(PhoneRemote remote, QString number, std::optional<qint64> sim, QString label,
                                     QString device) {
    try {
        co_await remote.dial(number, sim);
        VelkToasts::showInRun(QStringLiteral("Calling ") + label + QStringLiteral(" on ") + device,
                              VelkToasts::Tone::Success);
    } catch (...) {
        VelkToasts::showInRun(phone_failures::why(std::current_exception(), device), VelkToasts::Tone::Danger);
    }
}

void CallsPageModel::callWhatsapp(const QString& number, const QString& label, bool video) {
    if (m_state->remote())
        startDetached(placeWhatsapp(*m_state->remote(), number, video, label, deviceName()), QStringLiteral("Calls page"));
}

Task<void> CallsPageModel::placeWhatsapp(PhoneRemote remote, QString number, bool video, QString label, QString device) {
    try {
        const QString started = co_await remote.whatsapp(number, video);
        // The phone answers "chat" when only the chat was opened and the user still has to tap
        // call; any other answer is reported as a call being placed.
        VelkToasts::showInRun(started == QLatin1String("chat")
                                  ? QStringLiteral("WhatsApp opened the chat on ") + device + QStringLiteral(": tap call there")
                                  : QStringLiteral("WhatsApp is calling ") + label + QStringLiteral(" on ") + device,
                              VelkToasts::Tone::Success);
    } catch (...) {
        VelkToasts::showInRun(phone_failures::why(std::current_exception(), device), VelkToasts::Tone::Danger);
    }
}

void CallsPageModel::callDo(const QString& what) {
    // Sent with on set to true; only the mute and speaker switches below pass a state that can be
    // false.
    if (m_state->remote())
        startDetached(control(*m_state->remote(), what, true, deviceName()), QStringLiteral("Calls page"));
}

void CallsPageModel::toggleMute() {
    // The switch flips on screen at once, ahead of the phone's answer, and the new state is what
    // gets sent.
    m_muted = !m_muted;
    emit callChanged();
    if (m_state->remote())
        startDetached(control(*m_state->remote(), QStringLiteral("mute"), m_muted, deviceName()),
                      QStringLiteral("Calls page"));
}

void CallsPageModel::toggleSpeaker() {
    m_speaker = !m_speaker;
    emit callChanged();
    if (m_state->remote())
        startDetached(control(*m_state->remote(), QStringLiteral("speaker"), m_speaker, deviceName()),
                      QStringLiteral("Calls page"));
}

// Success shows nothing; only a failure raises a toast.
Task<void> CallsPageModel::control(PhoneRemote remote, QString what, bool on, QString device) {
    try {
        co_await remote.callDo(what, on);
    } catch (...) {
        VelkToasts::showInRun(phone_failures::why(std::current_exception(), device), VelkToasts::Tone::Danger);
    }
}

// Gives a copy of this device's entry, or nothing when there is no hub or no call, so callers do
// not hold a reference into the hub's map.
std::optional<PhoneCall> CallsPageModel::call() const {
    if (!m_hub || !m_hub->calls().contains(deviceId()))
        return std::nullopt;
    return m_hub->calls().value(deviceId());
}

void CallsPageModel::callsChanged() {
    const std::optional<PhoneCall> current = call();
    // Muting one call must not carry over to the next, so both switches return to off once no call
    // is left.
    if (!current) {
        // The bar goes with the call, and its switches with it.
        m_muted = false;
        m_speaker = false;
    }
    tick();
}

// The signal goes out first, so the final state is shown even when the ticking ends here. Each
// pass arms just one more second, and only while the page runs and the call is being talked on; a
// ringing call shows no time and needs no tick.
void CallsPageModel::tick() {
    emit callChanged();
    const std::optional<PhoneCall> current = call();
    if (!m_running || !current || !current->talking()) {
        m_tick.reset();
        return;
    }
    m_tick = deadlineTimer(m_options.timers);
    const QPointer<CallsPageModel> self = this;
    m_tick->start(1s, [self] {
        if (self)
            self->tick();
    });
}

bool CallsPageModel::inCall() const {
    return call().has_value();
}

bool CallsPageModel::ringing() const {
    const std::optional<PhoneCall> current = call();
    return current && current->ringing();
}

QString CallsPageModel::callWho() const {
    const std::optional<PhoneCall> current = call();
    return current ? current->who() : QString();
}

QString CallsPageModel::callLine() const {
    const std::optional<PhoneCall> current = call();
    if (!current)
        return {};
    if (current->ringing())
        return QStringLiteral("Incoming call on ") + deviceName();
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
    // A start time ahead of this computer's clock would give a negative length, so it is held at
    // 0:00. Minutes are not split into hours: 125 seconds read 2:05 and 3725 seconds read 62:05.
    const qint64 seconds = std::max<qint64>(0, current->since.secsTo(now));
    return QStringLiteral("On ") + deviceName() + QStringLiteral("  ·  ") +
           QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace parvolan
