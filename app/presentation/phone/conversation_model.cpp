/*
 * Keeps the texts of one thread and turns them into rows, with texts the phone has not listed yet
 * ahead of the loaded ones. load replaces the loaded texts with the first page, older appends the
 * page before the oldest one, and send puts up a pending row that deliver then hands to the phone,
 * followed by a reload. The coroutines hold the model by QPointer because it may be deleted while
 * they wait, so each tests self after its co_await. m_sending and m_loadingOlder are set before
 * the coroutine starts and cleared when it ends, which holds sending and paging to one request at
 * a time.
 */
#include "app/presentation/phone/conversation_model.h"

#include "app/core/async/detached.h"
#include "app/presentation/phone/phone_labels.h"
#include "app/services/phone_link/remote/phone_failures.h"

namespace parvolan {

namespace {

// Older texts are asked for this close to the end of what is loaded.
constexpr qreal kOlderReach = 300;

} // namespace

ConversationModel::ConversationModel(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup)) {
    // items and send call `now` without a test, so an empty one is replaced by the system clock
    // here.
    if (!m_setup.now)
        m_setup.now = [] { return QDateTime::currentDateTime(); };
}

QVariantList ConversationModel::items() const {
    QList<SmsMessage> all = m_pending;
    all.append(messages());
    const QDateTime now = m_setup.now();
    QVariantList rows;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const SmsMessage& message = all[i];
        // The list runs from new to old, so a day's heading sits on its oldest text. With texts
        // from today 10:00, today 9:00 and yesterday, the 9:00 one and yesterday's one get a
        // heading. Days are compared in local time, since a date in UTC could change at another
        // hour than the person's midnight.
        const bool headed = i + 1 == all.size() ||
                            all[i + 1].date.toLocalTime().date() != message.date.toLocalTime().date();
        QString meta = PhoneLabels::clock(message.date);
        if (message.state == QLatin1String("failed"))
            meta = QStringLiteral("Not sent");
        else if (message.state == QLatin1String("sending"))
            meta = QStringLiteral("Sending…");
        rows.append(QVariantMap{{QStringLiteral("id"), message.id},
                                {QStringLiteral("text"), message.text},
                                {QStringLiteral("mine"), message.mine},
                                {QStringLiteral("state"), message.state},
                                {QStringLiteral("meta"), meta},
                                {QStringLiteral("day"), headed ? PhoneLabels::day(message.date, now) : QString()}});
    }
    return rows;
}

void ConversationModel::reload() {
    // A conversation with a new number has no thread to ask for. Setting an empty list, not
    // leaving it unset, makes loaded() true.
    if (!m_setup.threadId) {
        m_messages = QList<SmsMessage>();
        emit changed();
    emit itemsChanged();
        return;
    }
    startDetached(load(this, m_setup.remote, *m_setup.threadId), QStringLiteral("Conversation"));
}

Task<void> ConversationModel::load(QPointer<ConversationModel> self, PhoneRemote remote, qint64 id) {
    try {
        QList<SmsMessage> page = co_await remote.thread(id);
        if (!self)
            co_return;
        // A text sent from here is no longer pending once the phone lists it as its own.
        self->m_pending.removeIf([&page](const SmsMessage& pending) {
            return std::any_of(page.begin(), page.end(), [&pending](const SmsMessage& listed) {
                return listed.mine && listed.text == pending.text;
            });
        });
        // A full page means there may be more; a shorter one is taken as the end.
        self->m_hasMore = page.size() >= PhoneRemote::kPageLimit;
        // This drops older pages loaded before, so scrolling has to ask for them again.
        self->m_messages = std::move(page);
        self->m_error.reset();
        emit self->changed();
        emit self->itemsChanged();
    } catch (...) {
        if (!self)
            co_return;
        // Texts loaded earlier stay, and errorText stays empty while they do; the words show only
        // if nothing was ever loaded.
        self->m_error = phone_failures::why(std::current_exception(), self->m_setup.deviceName);
        emit self->changed();
        emit self->itemsChanged();
    }
}

void ConversationModel::maybeOlder(qreal remaining) {
    // With 299 pixels left older texts are asked for, with 300 they are not. The test for an empty
    // list also guards the back() below.
    if (!m_setup.threadId || messages().isEmpty() || !m_hasMore || m_loadingOlder || remaining >= kOlderReach)
        return;
    // Set before the request starts, because scrolling calls this again and again while the answer
    // is on its way.
    m_loadingOlder = true;
    emit changed();
    startDetached(older(this, m_setup.remote, *m_setup.threadId, messages().back().date), QStringLiteral("Conversation"));
}

Task<void> ConversationModel::older(QPointer<ConversationModel> self, PhoneRemote remote, qint64 id, QDateTime before) {
    std::optional<QList<SmsMessage>> page;
    try {
        page = co_await remote.thread(id, before);
    } catch (...) {
        // Scrolling there again asks once more.
        LoggingService::warning(QStringLiteral("Older texts did not load"), QStringLiteral("PhonePages"),
                                std::current_exception());
    }
    if (!self)
        co_return;
    if (page) {
        self->m_hasMore = page->size() >= PhoneRemote::kPageLimit;
        if (self->m_messages)
            self->m_messages->append(*page);
    }
    // Cleared after a failure too, or no older text could be asked for again.
    self->m_loadingOlder = false;
    emit self->changed();
    emit self->itemsChanged();
}

bool ConversationModel::send(const QString& text, bool canSend) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || m_sending || !canSend)
        return false;
    const QDateTime now = m_setup.now();
    SmsMessage pending;
    pending.id = -(now.toMSecsSinceEpoch() * 1000);
    pending.text = trimmed;
    pending.date = now;
    pending.mine = true;
    pending.state = QStringLiteral("sending");
    m_pending.prepend(pending);
    m_sending = true;
    emit changed();
    emit itemsChanged();
    // The SIM is asked for now, so a choice made after the conversation was opened counts.
    const std::optional<qint64> sim = m_setup.sim ? m_setup.sim() : std::nullopt;
    startDetached(deliver(this, m_setup.remote, m_setup.address, trimmed, sim, pending.id), QStringLiteral("Conversation"));
    return true;
}

Task<void> ConversationModel::deliver(QPointer<ConversationModel> self, PhoneRemote remote, QString to, QString text,
                                      std::optional<qint64> sim, qint64 pendingId) {
    std::exception_ptr failure;
    try {
        co_await remote.send(to, text, sim);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // With the conversation gone nobody can be shown the failure, so it goes to the log.
        if (failure)
            LoggingService::warning(QStringLiteral("A text was not sent"), QStringLiteral("PhonePages"), failure);
        co_return;
    }
    self->m_sending = false;
    if (failure) {
        // The row stays in m_pending and reads "Not sent"; its text is not sent again from here.
        for (SmsMessage& pending : self->m_pending)
            if (pending.id == pendingId)
                pending.state = QStringLiteral("failed");
        emit self->changed();
        emit self->itemsChanged();
        emit self->failed(phone_failures::why(failure, self->m_setup.deviceName));
        co_return;
    }
    emit self->changed();
        emit self->itemsChanged();
    // The callback is the owner's code and may end this conversation, so self is tested again
    // before the reload.
    if (self->m_setup.sent)
        self->m_setup.sent();
    if (self)
        self->reload();
}

} // namespace parvolan
