#include "app/presentation/pairing/velk_approval_desk.h"

#include "app/presentation/context/desktop_registry.h"

#include "app/presentation/theme/velk_icons.h"

#include "app/presentation/pairing/pairing_context.h"
#include "app/platform/velk_window.h"
#include "app/services/connect/device_uses.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/web_access.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QMetaMethod>
#include <QTimer>

namespace parvolan {

namespace {

const QString kVelkApprovalDeskTag = ApprovalQueue::kTag;
// The received kind's glyph, the same the file-kind tiles show.
const QString& kReceivedIcon = icons::callReceived;

// The run's web file server's gate, when the run made one.
WebAccess* runWebAccess() {
    FileServerService* const server = PairingContext::current().fileServer;
    return server ? &server->access() : nullptr;
}

VelkApprovalDesk*& currentDesk() {
    static VelkApprovalDesk* desk = nullptr;
    return desk;
}

// Active is in front; Inactive (another window has the focus) and Hidden (minimised or on
// another workspace) are the background, where the window asks for attention and the sheet
// shows at once; Suspended is put away: nothing can be shown until the application returns.
AppPresence applicationPresence() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return AppPresence::unknown;
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        return AppPresence::front;
    case Qt::ApplicationInactive:
    case Qt::ApplicationHidden:
        return AppPresence::background;
    case Qt::ApplicationSuspended:
        return AppPresence::away;
    }
    return AppPresence::unknown;
}

Task<void> attentionQuietly() {
    try {
        co_await VelkWindow::attention();
    } catch (...) {
        // The question is shown anyway; the window just did not draw the eye.
        LoggingService::info(QStringLiteral("The window could not ask for attention"), kVelkApprovalDeskTag);
    }
}

void windowAttention() {
    startDetached(attentionQuietly(), kVelkApprovalDeskTag);
}

// Closes `close` once `giveUp` has completed; stops looking once `close` has.
void closeOnGiveUp(toolkit::Completer<void> close, toolkit::Completer<void> giveUp) {
    auto* timer = new QTimer();
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, close, giveUp]() mutable {
        if (giveUp.isCompleted())
            close.complete();
        if (close.isCompleted()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

ConnectGrant grantOf(const QVariantMap& answer, bool canRemember) {
    ConnectGrant grant;
    grant.permission = answer.value(QStringLiteral("access")).toString() == QLatin1String("edit") ? PeerPermission::edit
                                                                                                   : PeerPermission::read;
    grant.always = canRemember && answer.value(QStringLiteral("always")).toBool();
    QSet<QString> uses;
    for (const QVariant& use : answer.value(QStringLiteral("uses")).toList())
        uses.insert(use.toString());
    grant.uses = uses;
    return grant;
}

} // namespace

VelkApprovalDesk* VelkApprovalDesk::current() {
    return currentDesk();
}

VelkApprovalDesk::VelkApprovalDesk(QObject* parent)
    : VelkApprovalDesk(Setup{std::make_shared<SystemApprovalClock>(), applicationPresence, windowAttention,
                             PairingContext::current().links, runWebAccess(), PairingContext::current().toasts, {}},
                       parent) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this] { presenceChanged(); });
}

VelkApprovalDesk::VelkApprovalDesk(Setup setup, QObject* parent)
    : QObject(parent)
    , m_queue(ApprovalQueue::Environment{
          std::move(setup.clock), std::move(setup.presence), std::move(setup.attention),
          [self = QPointer<VelkApprovalDesk>(this)]() { return leftScreen(self); }})
    , m_presenter(std::move(setup.presenter))
    , m_links(setup.links)
    , m_access(setup.access)
    , m_toasts(setup.toasts) {
    if (!m_presenter) {
        m_presenter = [self = QPointer<VelkApprovalDesk>(this)](ApprovalQuestion question) -> Task<QVariant> {
            return self ? self->showOnScreen(std::move(question)) : nothingShown();
        };
    }
    start();
}

VelkApprovalDesk::~VelkApprovalDesk() {
    if (currentDesk() == this)
        currentDesk() = nullptr;
    m_queue.dispose();
    if (m_links)
        m_links->stopAnswering(this);
    // Whatever is still on screen or in line ends unanswered; each asker takes its refusal.
    const QList<Shown> shown = m_shown.values();
    m_shown.clear();
    for (Shown one : shown) {
        one.answer.complete(QVariant());
        one.gone.complete();
    }
    const QList<toolkit::Completer<void>> closed = m_closedAsks.values();
    m_closedAsks.clear();
    for (toolkit::Completer<void> one : closed)
        one.complete();
}

void VelkApprovalDesk::start() {
    currentDesk() = this;
    if (m_access) {
        connect(m_access, &WebAccess::asked, this, [this](const WebAccessAsk& ask) { askBrowser(ask); });
        connect(m_access, &WebAccess::askClosed, this, [this](const QString& id) {
            if (auto found = m_closedAsks.find(id); found != m_closedAsks.end())
                found->complete();
        });
    }
    if (m_links) {
        connect(m_links, &DeviceLinks::received, this,
                [this](const QString& device, const QStringList& paths) { toastReceived(device, paths); });
        answerForOwner();
    }
    // An ask that was pending before the interface started is asked once the first frame is up.
    QTimer::singleShot(0, this, [this] { askPendingBrowser(); });
}

void VelkApprovalDesk::answerForOwner() {
    const QPointer<VelkApprovalDesk> self(this);
    QStringList kinds{OwnerQuestion::kFiles, OwnerQuestion::kRelay, OwnerQuestion::kConnect,
                      OwnerQuestion::kPreview};
    // The kinds features brought sheets for are shown here too, in line with the others.
    for (const QString& kind : DesktopRegistry::current().questionKinds())
        if (!kinds.contains(kind))
            kinds.append(kind);
    m_links->answerWith(this, kinds, [self](OwnerQuestion question) { return showQuestion(self, std::move(question)); });
}

Task<std::optional<QVariant>> VelkApprovalDesk::showQuestion(QPointer<VelkApprovalDesk> self, OwnerQuestion question) {
    if (!self)
        co_return std::nullopt;
    if (question.kind == OwnerQuestion::kFiles) {
        Task<std::optional<FilesAnswer>> asking =
            self->filesAnswer(question.device, DeviceLinks::offeredFilesOf(question), question.deadline);
        const std::optional<FilesAnswer> answer = co_await std::move(asking);
        co_return answer ? std::optional<QVariant>(DeviceLinks::answerOf(*answer)) : std::nullopt;
    }
    if (question.kind == OwnerQuestion::kRelay) {
        Task<PeerRelayAnswer> asking = self->askRelay(DeviceLinks::relayQuestionOf(question));
        const PeerRelayAnswer answer = co_await std::move(asking);
        co_return DeviceLinks::answerOf(answer);
    }
    if (question.kind == OwnerQuestion::kConnect) {
        Task<std::optional<ConnectGrant>> asking = self->askConnect(DeviceLinks::connectAskOf(question));
        const std::optional<ConnectGrant> grant = co_await std::move(asking);
        co_return DeviceLinks::answerOf(grant);
    }
    if (question.kind == OwnerQuestion::kPreview) {
        Task<bool> asking = self->askPreview(question.device, question.what.value(owner_words::kName).toString());
        const bool yes = co_await std::move(asking);
        co_return QVariant(yes);
    }
    if (DesktopRegistry::current().questionSheetUrl(question.kind).isEmpty())
        co_return std::nullopt;
    // A feature's own kind: its sheet reads the question's words and the asking device's name,
    // and its answer is the feature's to read; closed unanswered, the question's default stands.
    QVariantMap words = question.what;
    words.insert(QStringLiteral("device"), question.device);
    ApprovalQuestion shown{question.kind, words, true, {}};
    const std::function<bool()> anyTime;
    Task<std::optional<QVariant>> asking = self->ask(question.deadline, std::move(shown), question.withdrawn, anyTime);
    std::optional<QVariant> answer = co_await std::move(asking);
    if (answer && answer->isNull())
        answer.reset();
    co_return answer;
}

void VelkApprovalDesk::presenceChanged() {
    m_queue.presenceChanged();
    if (applicationPresence() == AppPresence::front)
        askPendingBrowser();
}

// --- The questions -----------------------------------------------------------------------------

Task<FilesAnswer> VelkApprovalDesk::askFiles(QString device, QList<OfferedFile> items,
                                             std::optional<QDateTime> deadline) {
    const QDateTime until = deadline.value_or(m_queue.clock().now().addSecs(kFilesWait.count()));
    const std::optional<FilesAnswer> answer = co_await filesAnswer(std::move(device), std::move(items), until);
    co_return answer.value_or(FilesAnswer::decline);
}

Task<std::optional<FilesAnswer>> VelkApprovalDesk::filesAnswer(QString device, QList<OfferedFile> items,
                                                               QDateTime deadline) {
    const QPointer<VelkApprovalDesk> self(this);
    ApprovalQuestion question{QStringLiteral("files"), ApprovalWords::files(device, items), true, {}};
    const std::optional<toolkit::Completer<void>> noGiveUp;
    const std::function<bool()> anyTime;
    const std::optional<QVariant> answer = co_await ask(deadline, std::move(question), noGiveUp, anyTime);
    const QString choice = answer ? answer->toString() : QString();
    if (choice == QLatin1String("acceptAlways"))
        co_return FilesAnswer::acceptAlways;
    if (choice == QLatin1String("accept"))
        co_return FilesAnswer::accept;
    // Run out is no answer at all, which the asking side words itself; sent away is a no.
    if (!answer && (!self || self->m_queue.clock().now() >= deadline))
        co_return std::nullopt;
    co_return FilesAnswer::decline;
}

Task<PeerRelayAnswer> VelkApprovalDesk::askRelay(RelayQuestion relayAsk) {
    const QDateTime deadline = m_queue.clock().now().addSecs(kRelayWait.count());
    ApprovalQuestion question{QStringLiteral("relay"), ApprovalWords::relay(relayAsk), true, {}};
    const std::optional<toolkit::Completer<void>> noGiveUp;
    const std::function<bool()> anyTime;
    const std::optional<QVariant> answer = co_await ask(deadline, std::move(question), noGiveUp, anyTime);
    const QString choice = answer ? answer->toString() : QString();
    if (choice == QLatin1String("always"))
        co_return PeerRelayAnswer::always;
    if (choice == QLatin1String("once"))
        co_return PeerRelayAnswer::once;
    // Closed, timed out or refused: the gate turns the browser away for a while.
    co_return PeerRelayAnswer::no;
}

Task<std::optional<ConnectGrant>> VelkApprovalDesk::askConnect(ConnectAsk request) {
    ConnectQuestion words;
    words.name = request.name;
    words.hasDeviceId = request.deviceId.has_value();
    words.known = request.remembered;
    words.offersBack = request.offersBack;
    words.code = request.code;
    // In the sheet's own order, so the switches read the same every time.
    for (const QString& use : {DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles})
        if (request.standingUses.contains(use))
            words.usesOn.append(use);
    const QDateTime deadline = m_queue.clock().now().addSecs(kConnectWait.count());
    ApprovalQuestion question{QStringLiteral("connect"), ApprovalWords::connect(words), true, {}};
    const bool canRemember = words.hasDeviceId;
    const std::optional<toolkit::Completer<void>> giveUp = request.abandoned;
    const std::function<bool()> anyTime;
    const std::optional<QVariant> answer = co_await ask(deadline, std::move(question), giveUp, anyTime);
    if (!answer || answer->typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return grantOf(answer->toMap(), canRemember);
}

Task<bool> VelkApprovalDesk::askPreview(QString device, QString file) {
    const QDateTime deadline = m_queue.clock().now().addSecs(kPreviewWait.count());
    ApprovalQuestion question{QStringLiteral("preview"), ApprovalWords::preview(device, file), true, {}};
    const std::optional<toolkit::Completer<void>> noGiveUp;
    const std::function<bool()> anyTime;
    const std::optional<QVariant> answer = co_await ask(deadline, std::move(question), noGiveUp, anyTime);
    // Only "Receive and open" is a yes; sent away or run out is a no.
    co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

void VelkApprovalDesk::askBrowser(const WebAccessAsk& browserAsk) {
    if (!m_access || !m_queue.mounted() || m_browserAsks.contains(browserAsk.id))
        return;
    m_browserAsks.insert(browserAsk.id);
    startDetached(askBrowserInLine(QPointer<VelkApprovalDesk>(this), browserAsk), kVelkApprovalDeskTag);
}

Task<void> VelkApprovalDesk::askBrowserInLine(QPointer<VelkApprovalDesk> self, WebAccessAsk browserAsk) {
    if (!self)
        co_return;
    const QString id = browserAsk.id;
    const QPointer<WebAccess> access = self->m_access;
    ApprovalQuestion question{QStringLiteral("browser"), ApprovalWords::browser(browserAsk), false, {}};
    // Closed when the gate settles or drops the ask elsewhere.
    self->m_closedAsks.insert(id, question.close);
    // Settled or dropped while it waited in line: nothing to ask any more.
    const std::function<bool()> stillPending = [access, id] {
        const std::optional<WebAccessAsk> pending = access ? access->currentAsk() : std::nullopt;
        return pending && pending->id == id;
    };
    const std::optional<toolkit::Completer<void>> noGiveUp;
    const std::optional<QVariant> answer = co_await self->ask(browserAsk.expiresAt, question, noGiveUp, stillPending);
    if (answer && access) {
        const QString choice = answer->toString();
        const WebAccessDecision decision = choice == QLatin1String("allowEdit")   ? WebAccessDecision::allowEdit
                                           : choice == QLatin1String("allowView") ? WebAccessDecision::allowView
                                                                                  : WebAccessDecision::deny;
        // The gate refuses an answer to an ask it no longer holds; nothing more to do then.
        access->answer(id, decision);
    }
    if (!self)
        co_return;
    self->m_closedAsks.remove(id);
    self->m_browserAsks.remove(id);
    // Only the next browser: an ask that ended here unanswered (its deadline, no screen) is put
    // in line again when the owner comes back, never at once, or a question that ends without
    // waiting would start itself again and again on one stack.
    if (self->m_access) {
        const std::optional<WebAccessAsk> next = self->m_access->currentAsk();
        if (next && next->id != id)
            self->askBrowser(*next);
    }
}

void VelkApprovalDesk::askPendingBrowser() {
    if (!m_access || !m_queue.mounted())
        return;
    if (const std::optional<WebAccessAsk> pending = m_access->currentAsk())
        askBrowser(*pending);
}

void VelkApprovalDesk::toastReceived(const QString& device, const QStringList& paths) {
    if (paths.isEmpty() || !m_toasts)
        return;
    m_toasts->show(ApprovalWords::received(device, int(paths.size())), VelkToasts::Tone::Success,
                   VelkToasts::kDefaultDurationMs, kReceivedIcon);
}

// --- Asking ------------------------------------------------------------------------------------

Task<std::optional<QVariant>> VelkApprovalDesk::ask(QDateTime deadline, ApprovalQuestion question,
                                                    std::optional<toolkit::Completer<void>> giveUp,
                                                    std::function<bool()> stillWanted) {
    const QPointer<VelkApprovalDesk> self(this);
    question.deadline = deadline;
    ApprovalQueue::Ask<QVariant> step = [self, deadline, question, giveUp, stillWanted]() {
        return present(self, deadline, question, giveUp, stillWanted);
    };
    std::optional<QVariant> answer = co_await m_queue.queue<QVariant>(deadline, std::move(step), giveUp);
    co_return answer;
}

Task<std::optional<QVariant>> VelkApprovalDesk::present(QPointer<VelkApprovalDesk> self, QDateTime deadline,
                                                        ApprovalQuestion question,
                                                        std::optional<toolkit::Completer<void>> giveUp,
                                                        std::function<bool()> stillWanted) {
    if (!self || question.close.isCompleted() || (stillWanted && !stillWanted()))
        co_return std::nullopt;
    if (self->m_queue.clock().now() >= deadline)
        co_return std::nullopt;
    toolkit::Completer<void> close = question.close;
    // The sheet closes itself at the deadline, and when its asker gives up.
    const ApprovalClock::Alarm alarm = self->m_queue.clock().at(deadline, [close]() mutable { close.complete(); });
    if (giveUp)
        closeOnGiveUp(close, *giveUp);
    const Presenter presenter = self->m_presenter;
    QVariant answer;
    try {
        answer = co_await presenter(question);
    } catch (...) {
        close.complete();
        throw;
    }
    close.complete();
    if (answer.isNull() || !answer.isValid())
        co_return std::nullopt;
    co_return answer;
}

// --- The screen --------------------------------------------------------------------------------

Task<QVariant> VelkApprovalDesk::showOnScreen(ApprovalQuestion question) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&VelkApprovalDesk::showRequested)))
        co_return QVariant(); // no screen to ask on
    const int id = ++m_lastId;
    Shown shown;
    m_shown.insert(id, shown);
    m_leaving = shown.gone;
    startDetached(closeWhen(QPointer<VelkApprovalDesk>(this), id, question.close), kVelkApprovalDeskTag);
    emit showRequested(id, question.kind, question.content, question.dismissible);
    // This desk may be gone once the answer is in; nothing of it is touched after.
    const toolkit::Completer<QVariant> answer = shown.answer;
    QVariant result = co_await answer;
    co_return result;
}

Task<void> VelkApprovalDesk::closeWhen(QPointer<VelkApprovalDesk> self, int id, toolkit::Completer<void> close) {
    co_await close;
    if (!self)
        co_return;
    const auto found = self->m_shown.constFind(id);
    if (found != self->m_shown.constEnd() && !found->answer.isCompleted())
        emit self->closeRequested(id);
}

void VelkApprovalDesk::settled(int id, const QVariant& answer) {
    // An object a sheet answers with arrives from QML as a script value: the questions read
    // plain maps, lists and values.
    const QVariant plain =
        answer.metaType() == QMetaType::fromType<QJSValue>() ? answer.value<QJSValue>().toVariant() : answer;
    if (auto found = m_shown.find(id); found != m_shown.end())
        found->answer.complete(plain);
}

void VelkApprovalDesk::gone(int id) {
    Shown shown = m_shown.take(id);
    shown.answer.complete(QVariant());
    shown.gone.complete();
}

Task<QVariant> VelkApprovalDesk::nothingShown() {
    co_return QVariant();
}

Task<void> VelkApprovalDesk::leftScreen(QPointer<VelkApprovalDesk> self) {
    if (!self || !self->m_leaving)
        co_return;
    const toolkit::Completer<void> leaving = *self->m_leaving;
    co_await leaving;
}

} // namespace parvolan
