/*
 * Queues open-file commands for browser desktops that poll, and lets an open with playback wait
 * for the desktop's answer. An open resolves the file in a worker, appends a command to the
 * desktop's queue, and the next poll hands the queue over and empties it. With playback the open
 * then sleeps on a waiter that an acknowledgement, the answer timer or the desktop's removal
 * completes. All of it shares one State held by a shared pointer, so a suspended open can outlive
 * the DesktopCommands object. Silent desktops are dropped when poll, open or connected is called;
 * no timer does it.
 */
#include "app/services/file_server/desktop_commands.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/services/file_server/web_access_records.h"
#include "toolkit/completer.h"

#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

namespace parvolan {

namespace {

using Reason = DesktopCommandError::Reason;
using Waiter = toolkit::Completer<void>;

// One polling desktop. The address is the one its first poll came from, and later polls and
// acknowledgements must match it. The waiters are keyed by request id, one for each open with
// playback that is still under way.
struct DesktopClient {
    QString address;
    QDateTime lastSeen;
    QList<QJsonObject> pending;
    QHash<QString, Waiter> waiters;
    // Tells a desktop from a later one under the same id.
    quint64 generation = 0;
};

struct ResolvedOpen {
    std::optional<QString> file;
    std::optional<QString> root;
};

// Works on waiters already taken out of the table. Each is copied because completing needs a
// non-const object; a copy completes the same wait as the original.
void failAll(const QList<Waiter>& waiters) {
    for (Waiter waiter : waiters)
        waiter.completeError(std::make_exception_ptr(DesktopCommandError(Reason::disconnected)));
}

} // namespace

namespace {

QString reasonText(Reason reason) {
    switch (reason) {
    case Reason::invalidSession:
        return QStringLiteral("Invalid desktop session");
    case Reason::sessionMismatch:
        return QStringLiteral("Session mismatch");
    case Reason::tooManyDesktops:
        return QStringLiteral("Too many desktop tabs");
    case Reason::invalidAcknowledgement:
        return QStringLiteral("Invalid playback acknowledgement");
    case Reason::notConnected:
        return QStringLiteral("Desktop disconnected. Reconnect and try again.");
    case Reason::disconnected:
        return QStringLiteral("Desktop disconnected");
    case Reason::queueFull:
        return QStringLiteral("Wait for the desktop to finish opening files");
    case Reason::autoplayRefused:
        return QStringLiteral("Browser could not autoplay. Allow playback and try again.");
    case Reason::noAnswer:
        return QStringLiteral("The desktop did not answer. Try again.");
    }
    // Reached only by a value outside the enum, since each named reason returns above.
    return {};
}

} // namespace

DesktopCommandError::DesktopCommandError(Reason reason)
    : std::runtime_error(reasonText(reason).toStdString())
    , m_reason(reason) {}

QString DesktopCommandError::message() const {
    return reasonText(m_reason);
}

struct DesktopCommands::State {
    DesktopCommandsOptions options;
    QHash<QString, DesktopClient> clients;
    QStringList order; // by first poll
    // Only ever grows. A desktop dropped as generation 1 that polls again under the same id
    // becomes, say, 2, so an open that noted 1 sees that its desktop is gone.
    quint64 generations = 0;

    QDateTime now() const { return options.now ? options.now() : QDateTime::currentDateTime(); }

    // Removes the desktops `gone` picks and hands back their waiters, failed by the caller once
    // the table is consistent again (a failed waiter resumes its open at once).
    QList<Waiter> remove(const std::function<bool(const DesktopClient&)>& gone) {
        QList<Waiter> waiters;
        for (auto it = order.begin(); it != order.end();) {
            const auto client = clients.constFind(*it);
            if (client != clients.cend() && gone(*client)) {
                // The waiters are copied out before the erase below destroys the entry that holds
                // them.
                for (const Waiter& waiter : client->waiters)
                    waiters << waiter;
                clients.erase(client);
                it = order.erase(it);
            } else {
                ++it;
            }
        }
        return waiters;
    }

    void dropSilent() {
        const QDateTime at = now();
        // Whole seconds are compared: 20 seconds of silence keeps a desktop, 21 drops it.
        failAll(remove([&](const DesktopClient& client) { return client.lastSeen.secsTo(at) > kSilentAfterSeconds; }));
    }
};

DesktopCommands::DesktopCommands(DesktopCommandsOptions options)
    : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
}

// Fails the opens still waiting, so none stays suspended; they tidy up through their own pointer
// to the State.
DesktopCommands::~DesktopCommands() {
    clear();
}

QJsonArray DesktopCommands::poll(const QString& id, const QString& address) {
    // Runs before the limit check, so slots of silent desktops are free again. A desktop that was
    // itself silent too long starts anew with an empty queue.
    m_state->dropSilent();
    static const QRegularExpression valid(QStringLiteral("^[a-f0-9]{64}$"));
    if (!valid.match(id).hasMatch())
        throw DesktopCommandError(Reason::invalidSession);
    auto client = m_state->clients.find(id);
    if (client != m_state->clients.end() && client->address != address)
        throw DesktopCommandError(Reason::sessionMismatch);
    if (client == m_state->clients.end()) {
        // Only a new id is counted against the limit; the 16 known desktops keep polling when the
        // table is full.
        if (m_state->clients.size() >= kMaxDesktops)
            throw DesktopCommandError(Reason::tooManyDesktops);
        DesktopClient fresh;
        fresh.address = address;
        fresh.generation = ++m_state->generations;
        client = m_state->clients.insert(id, fresh);
        m_state->order.append(id);
    }
    // Set only after the checks, so a refused poll does not keep a desktop alive.
    client->lastSeen = m_state->now();
    QJsonArray commands;
    for (const QJsonObject& command : std::as_const(client->pending))
        commands.append(command);
    // Nothing puts a command back, so each is handed out once.
    client->pending.clear();
    return commands;
}

void DesktopCommands::acknowledge(const QString& id, const QString& address, const QString& requestId, bool ready) {
    const auto client = m_state->clients.constFind(id);
    if (client == m_state->clients.cend() || client->address != address || !client->waiters.contains(requestId))
        throw DesktopCommandError(Reason::invalidAcknowledgement);
    // Taken as a copy first: completing it resumes the open, which removes this entry from the
    // table.
    Waiter waiter = client->waiters.value(requestId);
    // The open resumes inside these calls and tidies the table itself.
    if (ready)
        waiter.complete();
    else
        waiter.completeError(std::make_exception_ptr(DesktopCommandError(Reason::autoplayRefused)));
}

// The texts come by value because they must live across the suspensions below.
Task<void> DesktopCommands::open(QString id, QString file, QString root, std::optional<DesktopPlayback> playback) {
    // After the first suspension only this pointer is used, never the object itself, which may be
    // gone by then.
    const std::shared_ptr<State> state = m_state;
    state->dropSilent();
    const auto known = state->clients.constFind(id);
    if (known == state->clients.cend())
        throw DesktopCommandError(Reason::notConnected);
    const quint64 generation = known->generation;

    std::function<ResolvedOpen()> resolve = [file, root] {
        return ResolvedOpen{paths::realPath(file), paths::realPath(root)};
    };
    const ResolvedOpen resolved = co_await inWorker(std::move(resolve));
    // Both paths have their links followed before they are compared, so a link inside the root
    // that leads outside it is refused.
    if (!resolved.file || !resolved.root || !paths::isWithin(*resolved.file, *resolved.root))
        throw FileSystemException(QStringLiteral("This file is outside shared storage"), file);
    if (paths::hasHiddenStep(*resolved.file, *resolved.root))
        throw FileSystemException(QStringLiteral("Private files cannot be opened on desktop"), file);

    // Looked up again, since polls, disconnects or a clear may have changed the table while the
    // worker ran.
    const auto client = state->clients.find(id);
    if (client == state->clients.end() || client->generation != generation)
        throw DesktopCommandError(Reason::disconnected);
    // There is no suspension between this check and the append, so another open cannot take the
    // last of the 8 places in between.
    if (client->pending.size() >= kMaxPending)
        throw DesktopCommandError(Reason::queueFull);
    const QString requestId = webaccess::randomHex(16);
    QJsonObject command{{QStringLiteral("type"), QStringLiteral("open-file")},
                        {QStringLiteral("path"), *resolved.file},
                        {QStringLiteral("name"), QFileInfo(*resolved.file).fileName()}};
    Waiter waiter;
    // Only a command with a request id can be acknowledged. The values travel as text: position
    // 90000, speed 1.5 and autoplay on become "90000", "1.5" and "true".
    if (playback) {
        command.insert(QStringLiteral("requestId"), requestId);
        command.insert(QStringLiteral("positionMs"), QString::number(playback->positionMs));
        command.insert(QStringLiteral("speed"), QString::number(playback->speed));
        command.insert(QStringLiteral("autoplay"), playback->autoplay ? QStringLiteral("true") : QStringLiteral("false"));
        client->waiters.insert(requestId, waiter);
    }
    client->pending.append(command);
    // Without playback the open ends once the command is queued, whether or not the desktop has
    // fetched it.
    if (!playback)
        co_return;

    // Deleted later, never inside its own timer's call.
    const std::shared_ptr<QObject> timerContext(new QObject, [](QObject* object) { object->deleteLater(); });
    // Tied to the context object: when the open ends and lets go of it, a timer still running goes
    // with it.
    QTimer::singleShot(state->options.answerWait, timerContext.get(), [waiter]() mutable {
        waiter.completeError(std::make_exception_ptr(DesktopCommandError(Reason::noAnswer)));
    });
    std::exception_ptr failure;
    try {
        co_await waiter;
    } catch (const std::exception&) {
        failure = std::current_exception(); // passed on below, after the table is tidied
    }
    const auto after = state->clients.find(id);
    if (after != state->clients.end() && after->generation == generation) {
        after->waiters.remove(requestId);
        // After a timeout the command may still be queued. It is withdrawn, so the desktop does
        // not later play a file whose open has already failed.
        after->pending.removeIf(
            [&](const QJsonObject& queued) { return queued.value(QStringLiteral("requestId")).toString() == requestId; });
    }
    if (failure)
        std::rethrow_exception(failure);
}

QList<QJsonObject> DesktopCommands::connected() {
    m_state->dropSilent();
    QList<QJsonObject> out;
    for (const QString& id : std::as_const(m_state->order))
        out.append({{QStringLiteral("id"), id}, {QStringLiteral("address"), m_state->clients.value(id).address}});
    return out;
}

// Drops every desktop that polls from this address, whatever its id.
void DesktopCommands::disconnect(const QString& address) {
    failAll(m_state->remove([&](const DesktopClient& client) { return client.address == address; }));
}

void DesktopCommands::clear() {
    failAll(m_state->remove([](const DesktopClient&) { return true; }));
}

} // namespace parvolan
