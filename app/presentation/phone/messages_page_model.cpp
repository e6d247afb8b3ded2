/*
 * Runs the messages page: a list of threads with a filter, one open conversation at most, and a
 * contact search for starting a new one. m_state tells when the phone was read or sent an event;
 * phoneRead then loads the threads, and an sms event reloads both them and the open conversation
 * after a short wait. Changes of conversation go through openThread, which makes and discards the
 * ConversationModel. Answers that arrive after stop() are dropped by testing m_running, and
 * QPointers cover the case that the page itself is gone.
 */
#include "app/presentation/phone/messages_page_model.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/phone/phone_labels.h"
#include "app/services/phone_link/remote/phone_failures.h"

namespace parvolan {

namespace {

// Only a JSON boolean true counts. A missing state, a missing key, the number 1 or the string
// "true" all give false, so a feature the phone does not clearly report stays off.
bool isTrue(const std::optional<QJsonObject>& state, const char16_t* key) {
    if (!state)
        return false;
    const QJsonValue value = state->value(QStringView(key));
    return value.isBool() && value.toBool();
}

// The SIM a page starts on: the one the phone names under `key` when it has it, else its first.
std::optional<qint64> startingSim(const QJsonObject& state, const QList<PhoneSim>& sims, const char16_t* key) {
    // With SIMs 1 and 2, a named 2 gives 2, while a named 5 or a value that is not an integer
    // falls back to the first, 1. Without SIMs there is no value.
    const QJsonValue named = state.value(QStringView(key));
    if (phone_records::isInteger(named))
        for (const PhoneSim& sim : sims)
            if (sim.id == qint64(named.toDouble()))
                return sim.id;
    return sims.isEmpty() ? std::nullopt : std::optional<qint64>(sims.first().id);
}

} // namespace

MessagesPageModel::MessagesPageModel(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<PhonePageState>()) {
    connect(m_state.get(), &PhonePageState::phoneRead, this, &MessagesPageModel::phoneRead);
    connect(m_state.get(), &PhonePageState::phoneTold, this, &MessagesPageModel::phoneTold);
    connect(m_state.get(), &PhonePageState::changed, this, &MessagesPageModel::changed);
    m_state->setNeed(QStringLiteral("texts"));
    m_state->setNeedLabel(QStringLiteral("SMS"));
}

// m_state copies options.timers and m_options then takes the rest by move. Members are initialised
// in the order the class declares them, so m_state has to be declared before m_options or it would
// read moved-from timers.
MessagesPageModel::MessagesPageModel(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<PhonePageState>(std::move(remote), hub, PhonePageState::Options{.timers = options.timers}))
    , m_options(std::move(options)) {
    connect(m_state.get(), &PhonePageState::phoneRead, this, &MessagesPageModel::phoneRead);
    connect(m_state.get(), &PhonePageState::phoneTold, this, &MessagesPageModel::phoneTold);
    connect(m_state.get(), &PhonePageState::changed, this, &MessagesPageModel::changed);
    m_state->setNeed(QStringLiteral("texts"));
    m_state->setNeedLabel(QStringLiteral("SMS"));
}

MessagesPageModel::~MessagesPageModel() {
    stop();
}

void MessagesPageModel::setDeviceId(const QString& id) {
    m_state->setDeviceId(id);
    emit setupChanged();
}

void MessagesPageModel::setDeviceName(const QString& name) {
    m_state->setDeviceName(name);
    emit setupChanged();
}

void MessagesPageModel::start() {
    // A second start does nothing, so the state is not started twice.
    if (m_running)
        return;
    m_running = true;
    m_state->start();
}

void MessagesPageModel::stop() {
    // Cleared first, so an answer still on its way finds the page stopped and is dropped. Threads
    // and the open conversation are kept for the next start.
    m_running = false;
    m_events.reset();
    m_search.reset();
    m_state->stop();
}

void MessagesPageModel::phoneRead() {
    if (!m_running || !m_state->state())
        return;
    // The phone's SIM is taken only while none is set, so later reads do not undo what the person
    // chose with pickSim.
    if (!m_sim)
        m_sim = startingSim(*m_state->state(), m_state->sims(), u"sms");
    // Threads are asked for only when the phone reports that it can give texts.
    if (isTrue(m_state->state(), u"texts"))
        loadThreads();
    emit changed();
}

void MessagesPageModel::phoneTold(const QVariantMap& message) {
    if (message.value(QStringLiteral("event")).toString() != QLatin1String("sms"))
        return;
    // A new timer takes the place of the last one, so several sms events close together lead to
    // one reload, kEventsWait after the last of them.
    m_events = deadlineTimer(m_options.timers);
    const QPointer<MessagesPageModel> self = this;
    m_events->start(kEventsWait, [self] {
        if (!self || !self->m_running)
            return;
        self->loadThreads();
        // The event is not matched to a thread, so the open conversation is loaded again as well;
        // the new text may belong to it.
        self->bump();
    });
}

void MessagesPageModel::loadThreads() {
    // Without a remote nothing is asked, and the threads and error stay as they are.
    if (m_state->remote())
        startDetached(fetchThreads(this, *m_state->remote()), QStringLiteral("Messages page"));
}

Task<void> MessagesPageModel::fetchThreads(QPointer<MessagesPageModel> self, PhoneRemote remote) {
    try {
        QList<SmsThread> threads = co_await remote.threads();
        // The page may have been destroyed or stopped during the wait; either way the answer is
        // not used.
        if (!self || !self->m_running)
            co_return;
        self->m_threads = std::move(threads);
        self->m_threadsError.reset();
        // A conversation started to a number becomes the phone's thread once the phone has it.
        if (self->m_open && !self->m_open->id)
            for (const SmsThread& thread : *self->m_threads)
                if (PhoneLabels::sameNumber(self->m_open->address, thread.address)) {
                    // Say a conversation was started to a number with no thread, and the phone now
                    // lists thread 7 for it. The ids differ, so openThread builds a new
                    // conversation that loads thread 7. A conversation that already has an id is
                    // left alone.
                    self->openThread(Open{thread.id, thread.address, thread.who()});
                    break;
                }
        emit self->changed();
    } catch (...) {
        if (!self || !self->m_running)
            co_return;
        self->m_threadsError = phone_failures::why(std::current_exception(), self->deviceName());
        emit self->changed();
    }
}

QString MessagesPageModel::threadsError() const {
    // A failed refresh stays quiet while there are threads to show. The words appear when the list
    // is empty or was never loaded.
    return m_threads && !m_threads->isEmpty() ? QString() : m_threadsError.value_or(QString());
}

void MessagesPageModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    emit changed();
}

QList<SmsThread> MessagesPageModel::shown() const {
    if (!m_threads)
        return {};
    // The filter ignores spaces around the query, and a blank one lets the whole list through. A
    // thread stays if its name, address or snippet contains the query.
    const QString q = m_query.trimmed().toLower();
    if (q.isEmpty())
        return *m_threads;
    QList<SmsThread> shown;
    for (const SmsThread& thread : *m_threads)
        if (thread.who().toLower().contains(q) || thread.address.contains(q) || thread.snippet.toLower().contains(q))
            shown.append(thread);
    return shown;
}

// `open` compares an optional id with the thread's, so a conversation that has no thread yet marks
// no row.
QVariantList MessagesPageModel::shownThreads() const {
    const QDateTime now = QDateTime::currentDateTime();
    QVariantList rows;
    for (const SmsThread& thread : shown())
        rows.append(QVariantMap{{QStringLiteral("id"), thread.id},
                                {QStringLiteral("address"), thread.address},
                                {QStringLiteral("who"), thread.who()},
                                {QStringLiteral("snippet"), thread.mine ? QStringLiteral("You: ") + thread.snippet
                                                                        : thread.snippet},
                                {QStringLiteral("ago"), PhoneLabels::ago(thread.date, now)},
                                {QStringLiteral("unread"), thread.unread > 0},
                                {QStringLiteral("open"), m_open && m_open->id == thread.id}});
    return rows;
}

QString MessagesPageModel::emptyTitle() const {
    // Before the first load this is empty, so the page does not claim there are no texts while it
    // does not know.
    if (!m_threads || !shown().isEmpty())
        return {};
    return m_query.trimmed().isEmpty() ? QStringLiteral("No texts yet") : QStringLiteral("Nothing found");
}

QString MessagesPageModel::emptyText() const {
    if (!m_threads || !shown().isEmpty())
        return {};
    return m_query.trimmed().isEmpty() ? QStringLiteral("Texts on ") + deviceName() + QStringLiteral(" show here.")
                                       : QStringLiteral("No conversation has \"") + m_query + QStringLiteral("\".");
}

void MessagesPageModel::setComposing(bool on) {
    if (on == m_composing)
        return;
    m_composing = on;
    // Writing a new text closes the open conversation; turning it off again does not bring that
    // one back.
    if (on)
        openThread(std::nullopt);
    emit changed();
}

bool MessagesPageModel::canSend() const {
    return isTrue(m_state->state(), u"send");
}

bool MessagesPageModel::canSearch() const {
    return isTrue(m_state->state(), u"contacts");
}

void MessagesPageModel::choose(int index) {
    // The index counts rows of the filtered list, not of m_threads. It is checked because the list
    // may have changed since the row was drawn.
    const QList<SmsThread> threads = shown();
    if (index < 0 || index >= threads.size())
        return;
    m_composing = false;
    openThread(Open{threads[index].id, threads[index].address, threads[index].who()});
    emit changed();
}

void MessagesPageModel::closePane() {
    m_composing = false;
    openThread(std::nullopt);
    emit changed();
}

void MessagesPageModel::pickSim(qint64 id) {
    m_sim = id;
    emit changed();
}

void MessagesPageModel::openThread(std::optional<Open> open) {
    // Id and address decide, not the name. Choosing the open thread again keeps its model, with
    // its loaded pages and pending texts, and only stores the new name.
    const bool same = m_open && open && m_open->id == open->id && m_open->address == open->address;
    m_open = std::move(open);
    if (same && m_conversation)
        return;
    if (m_conversation)
        m_conversation->deleteLater();
    m_conversation = nullptr;
    // With nothing open, or no remote to ask, m_conversation stays null, and users of it have to
    // test for that.
    if (m_open && m_state->remote()) {
        const QPointer<MessagesPageModel> self = this;
        // The page is the parent, so the conversation goes with it at the latest. The callbacks
        // hold a QPointer, and the SIM is read at sending time, so pickSim also affects a
        // conversation already open. The empty `now` makes the model use the system clock.
        m_conversation = new ConversationModel(
            ConversationModel::Setup{.remote = *m_state->remote(),
                                     .threadId = m_open->id,
                                     .address = m_open->address,
                                     .deviceName = deviceName(),
                                     .sim = [self] { return self ? self->m_sim : std::nullopt; },
                                     .sent = [self] {
                                         if (self)
                                             self->loadThreads();
                                     },
                                     .now = {}},
            this);
        connect(m_conversation, &ConversationModel::failed, this, &MessagesPageModel::sendFailed);
        m_conversation->reload();
    }
    emit conversationChanged();
}

void MessagesPageModel::bump() {
    if (m_conversation)
        m_conversation->reload();
}

void MessagesPageModel::search(const QString& text) {
    // Dropped before the checks below, so emptying the field also calls off a search that is still
    // waiting.
    m_search.reset();
    // Kept untrimmed, because fetchContacts compares it with the exact text it was started for.
    m_typed = text;
    const QString trimmed = text.trimmed();
    if (!canSearch() || trimmed.isEmpty() || !m_state->remote()) {
        m_found.clear();
        emit foundChanged();
        return;
    }
    // typedRow already follows the new text, so it is announced now. The earlier results stay in
    // m_found until an answer replaces them.
    emit foundChanged();
    m_search = deadlineTimer(m_options.timers);
    const QPointer<MessagesPageModel> self = this;
    // Typing "an" and then "ann" within kSearchWait replaces the first timer, so the phone is
    // asked for "ann".
    m_search->start(kSearchWait, [self, text] {
        if (self && self->m_running && self->m_state->remote())
            startDetached(fetchContacts(self, *self->m_state->remote(), text), QStringLiteral("Messages page"));
    });
}

Task<void> MessagesPageModel::fetchContacts(QPointer<MessagesPageModel> self, PhoneRemote remote, QString text) {
    try {
        QList<PhoneContact> found = co_await remote.contacts(text.trimmed(), kSearchLimit);
        // Only the answer for what the field still holds replaces the list.
        if (!self || !self->m_running || self->m_typed != text)
            co_return;
        self->m_found = std::move(found);
        emit self->foundChanged();
    } catch (...) {
        // The results shown before stay; a failed search is logged and not shown to the person.
        LoggingService::warning(QStringLiteral("Contact search failed"), QStringLiteral("PhonePages"),
                                std::current_exception());
    }
}

QString MessagesPageModel::typedRow() const {
    const QString trimmed = m_typed.trimmed();
    // Empty when the text does not look like a number, so there is no row offering to text it.
    return PhoneLabels::looksLikeNumber(trimmed) ? QStringLiteral("Text ") + trimmed : QString();
}

QVariantList MessagesPageModel::found() const {
    QVariantList rows;
    // A contact without a name is listed under its number, while `face` keeps the empty name, so
    // the view can tell the two cases apart.
    for (const PhoneContact& contact : m_found)
        rows.append(QVariantMap{{QStringLiteral("name"), contact.name.isEmpty() ? contact.number : contact.name},
                                {QStringLiteral("number"), contact.number},
                                {QStringLiteral("face"), contact.name}});
    return rows;
}

void MessagesPageModel::useTyped(const QString& text) {
    const QString trimmed = text.trimmed();
    // The bare number becomes the address, and the text as typed stays as the name shown. Anything
    // that does not look like a number is ignored.
    if (PhoneLabels::looksLikeNumber(trimmed))
        startNew(PhoneLabels::bareNumber(trimmed), trimmed);
}

void MessagesPageModel::startNew(const QString& address, const QString& name) {
    m_composing = false;
    std::optional<Open> open = Open{std::nullopt, address, name};
    // If the phone already has a thread with this number, that one is opened under its own address
    // and name, so its history shows. Otherwise the id stays unset until fetchThreads finds a
    // thread for the number.
    if (m_threads)
        for (const SmsThread& thread : *m_threads)
            if (PhoneLabels::sameNumber(thread.address, address)) {
                open = Open{thread.id, thread.address, thread.who()};
                break;
            }
    openThread(std::move(open));
    emit changed();
}

} // namespace parvolan
