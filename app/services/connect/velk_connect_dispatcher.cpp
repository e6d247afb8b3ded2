/*
 * Carries out a connect code that has already been read and words the result for the owner.
 * `handle` starts handleWith, which logs the code and awaits dispatch; dispatch goes by the code's
 * kind to an installed handler, to pairing through the hooks, to the share-address sheet or to a
 * refusal. An exception on any of these ways rises to handleWith and becomes a failed outcome
 * there. Tasks share one State with the dispatcher and watch the context through a QPointer, since
 * either may go during a wait. Showing the outcome is a separate step, done by `report`.
 */
#include "app/services/connect/velk_connect_dispatcher.h"

#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_error_text.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace parvolan {

using namespace std::chrono_literals;

struct VelkConnectDispatcher::State {
    VelkConnectHooks hooks;
    // Empty: invitations are paired through hooks.connect.
    PeerHandler peerHandler;
    // Empty: a browser code ends in a failed outcome that asks for an update.
    BrowserHandler browserHandler;
};

namespace {

using State = VelkConnectDispatcher::State;
using Outcome = VelkConnectOutcome;

const QString kSomethingWrong = QStringLiteral("Something went wrong. Try again.");

// A destroyed context reads as null through the QPointer and counts as not shown, so the hook is
// not called for an object that is gone.
bool isShown(const State& state, const QPointer<QObject>& context) {
    if (!context)
        return false;
    return state.hooks.isShown ? state.hooks.isShown(context.data()) : true;
}

void toast(const State& state, QObject* context, const QString& message, VelkToastTone tone,
           std::optional<std::chrono::milliseconds> duration = std::nullopt) {
    if (state.hooks.toast)
        state.hooks.toast(context, message, tone, duration);
}

// An error's text as it may go to the log: links keep no query or fragment (tokens, codes and
// grants travel there), and long hexadecimal runs (fingerprints, codes) only their start.
QString redacted(const QString& text) {
    static const QRegularExpression linkSecrets(QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    // Six digits kept and at least 26 more make 32 the shortest run that is cut; a 64-digit
    // fingerprint keeps its first six.
    static const QRegularExpression longHex(QStringLiteral("\\b([0-9a-fA-F]{6})[0-9a-fA-F]{26,}\\b"));
    QString result = text;
    result.replace(linkSecrets, QStringLiteral("\\1?…"));
    result.replace(longHex, QStringLiteral("\\1…"));
    return result;
}

// A name from another device inside a sentence: isolated, so its own writing direction never
// reorders the words around it.
QString isolated(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

// A coroutine although it waits for nothing: it gives the same Task<bool> as the launch hook, so
// the caller awaits either one alike.
Task<bool> launchWithDesktop(QString uri) {
    co_return QDesktopServices::openUrl(QUrl(uri));
}

// Pairs without an installed handler. Errors are not caught here: they reach handleWith, which
// words them with peerErrorText because the code is an invitation.
Task<Outcome> pairByDefault(std::shared_ptr<State> state, QPointer<QObject> context, PeerInviteCode code) {
    if (isShown(*state, context))
        toast(*state, context.data(), QStringLiteral("Connecting. The other device may ask its owner to allow it."),
              VelkToastTone::neutral, 4s);
    if (!state->hooks.connect)
        throw std::logic_error("no pairing is installed");
    const QString link = code.link();
    const QString deviceId = co_await state->hooks.connect(link);
    // The hub's name comes first. When it is absent or blank the invitation's own name is used,
    // and without that the sentence is just "Connected".
    std::optional<QString> name = state->hooks.nameOf ? state->hooks.nameOf(deviceId) : std::nullopt;
    if (!name || name->trimmed().isEmpty())
        name = code.name;
    co_return name ? Outcome::done(QStringLiteral("Connected to ") + isolated(*name))
                   : Outcome::done(QStringLiteral("Connected"));
}

Task<Outcome> openShareAddress(std::shared_ptr<State> state, QPointer<QObject> context, ShareAddressCode code) {
    // With nowhere to ask, the address is not opened. The outcome is cancelled, which has no
    // message, so `report` stays silent.
    if (!isShown(*state, context) || !state->hooks.askToOpen)
        co_return Outcome::cancelled();
    const QUrl url(code.uri);
    const QString authority = url.host() + QLatin1Char(':') + QString::number(url.port());
    VelkShareAddressSheet sheet;
    sheet.title = QStringLiteral("Parvolan share address");
    sheet.glyph = 0xF83F;
    sheet.authority = authority;
    sheet.question = QStringLiteral("This is a Parvolan share address. Open it in your browser?");
    sheet.cancelLabel = QStringLiteral("Cancel");
    sheet.openLabel = QStringLiteral("Open");
    sheet.openIcon = 0xF0034;
    const bool open = co_await state->hooks.askToOpen(context.data(), sheet);
    if (!open)
        co_return Outcome::cancelled();
    bool launched = false;
    // Caught here and not left to handleWith, so that a launcher that throws ends like one that
    // answers false: in the sentence that names the address.
    try {
        const QString uri = code.uri;
        if (state->hooks.launch)
            launched = co_await state->hooks.launch(uri);
        else
            launched = co_await launchWithDesktop(uri);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not open the browser"), VelkConnectDispatcher::kTag,
                                redacted(QString::fromUtf8(e.what())));
    }
    if (launched)
        co_return Outcome::done();
    co_return Outcome::failed(QStringLiteral("Couldn't open your browser. Type %1 into it instead.").arg(authority));
}

// Stands in for an absent status callback, so a browser handler can call the one it gets without
// testing it.
void ignoreStatus(QString) {}

Task<Outcome> dispatch(std::shared_ptr<State> state, QPointer<QObject> context, VelkConnectCode code,
                       VelkConnectSource source, VelkConnectDispatcher::StatusCallback onStatus) {
    if (const auto* invite = code.as<PeerInviteCode>()) {
        if (state->peerHandler) {
            // A copy, because setPeerHandler may replace the stored function while this coroutine
            // waits, and a handler that is a lambda coroutine needs its captures alive until it
            // ends. The browser handler below is copied for the same reason.
            const VelkConnectDispatcher::PeerHandler handler = state->peerHandler;
            co_return co_await handler(context.data(), *invite);
        }
        co_return co_await pairByDefault(state, context, *invite);
    }
    if (const auto* browser = code.as<BrowserSessionCode>()) {
        if (!state->browserHandler)
            co_return Outcome::failed(QStringLiteral("Update Parvolan to connect a browser."));
        const VelkConnectDispatcher::BrowserHandler handler = state->browserHandler;
        const VelkConnectDispatcher::StatusCallback status = onStatus ? onStatus : ignoreStatus;
        co_return co_await handler(context.data(), *browser, status);
    }
    if (const auto* share = code.as<ShareAddressCode>())
        co_return co_await openShareAddress(state, context, *share);
    if (code.as<OldReceiverCode>())
        co_return Outcome::needsUpdate(
            QStringLiteral("This code is from an older Parvolan. Update it on the other device, then use My code."));
    // The four other kinds have returned above, so the code holds an UnknownCode here and the
    // pointer is not null.
    co_return VelkConnectDispatcher::refusal(code.as<UnknownCode>()->reason, source);
}

Task<Outcome> handleWith(std::shared_ptr<State> state, QPointer<QObject> context, VelkConnectCode code,
                         VelkConnectSource source, VelkConnectDispatcher::StatusCallback onStatus) {
    LoggingService::info(QStringLiteral("Handling %1 from %2").arg(code.logForm(), toString(source)),
                         VelkConnectDispatcher::kTag);
    // Keeps the exception beyond the catch block, so the log entry and the owner's sentence are
    // both made from it.
    std::exception_ptr failure;
    try {
        // Awaited inside the try: a Task merely handed on would throw outside it. `code` is
        // copied, not moved, because the lines after a failure still read it.
        co_return co_await dispatch(state, context, code, source, std::move(onStatus));
    } catch (...) {
        failure = std::current_exception();
    }
    LoggingService::warning(QStringLiteral("Could not handle %1").arg(code.logForm()), VelkConnectDispatcher::kTag,
                            redacted(LogError(failure).text));
    // Only pairing errors have sentences of their own; a failure with another kind of code gets
    // the general one.
    co_return Outcome::failed(code.as<PeerInviteCode>() ? peerErrorText(failure) : kSomethingWrong);
}

} // namespace

QString toString(VelkConnectSource source) {
    return source == VelkConnectSource::scan ? QStringLiteral("scan") : QStringLiteral("paste");
}

VelkConnectDispatcher::VelkConnectDispatcher(VelkConnectHooks hooks)
    : m_state(std::make_shared<State>()) {
    m_state->hooks = std::move(hooks);
}

VelkConnectDispatcher::~VelkConnectDispatcher() = default;

// Affects codes dispatched from now on; one already with a handler stays with the copy it took.
void VelkConnectDispatcher::setPeerHandler(PeerHandler handler) {
    m_state->peerHandler = std::move(handler);
}

void VelkConnectDispatcher::setBrowserHandler(BrowserHandler handler) {
    m_state->browserHandler = std::move(handler);
}

// Not a coroutine itself: it hands over the shared state and returns the task, so nothing in the
// task refers to `this`.
Task<VelkConnectOutcome> VelkConnectDispatcher::handle(QObject* context, VelkConnectCode code,
                                                       VelkConnectSource source, StatusCallback onStatus) {
    return handleWith(m_state, QPointer<QObject>(context), std::move(code), source, std::move(onStatus));
}

void VelkConnectDispatcher::report(QObject* context, const VelkConnectOutcome& outcome) const {
    // The context is checked again because it may have gone while the code was handled. Cancelled
    // outcomes stop here too, as their message is empty.
    if (!isShown(*m_state, QPointer<QObject>(context)) || outcome.message.isEmpty())
        return;
    switch (outcome.kind) {
    case Outcome::Kind::done:
        toast(*m_state, context, outcome.message, VelkToastTone::success);
        return;
    case Outcome::Kind::failed:
        toast(*m_state, context, outcome.message, VelkToastTone::danger);
        return;
    case Outcome::Kind::needsUpdate:
        toast(*m_state, context, outcome.message, VelkToastTone::warning);
        return;
    case Outcome::Kind::cancelled:
        return;
    }
}

VelkConnectOutcome VelkConnectDispatcher::refusal(UnknownReason reason, VelkConnectSource source) {
    const bool scanned = source == VelkConnectSource::scan;
    const QString noun = scanned ? QStringLiteral("code") : QStringLiteral("link");
    switch (reason) {
    case UnknownReason::empty:
        // Only pasting can be answered with a request to paste. An empty scan goes on to the last
        // sentence: "That is not a Parvolan code".
        if (!scanned)
            return Outcome::failed(QStringLiteral("Paste a Parvolan link first."));
        break;
    case UnknownReason::tooLong:
    case UnknownReason::notParvolan:
        break;
    case UnknownReason::brokenParvolan:
        return Outcome::failed(QStringLiteral("That Parvolan %1 is incomplete. %2 on the other device.")
                                   .arg(noun, scanned ? QStringLiteral("Show it again") : QStringLiteral("Copy it again")));
    case UnknownReason::newerVersion:
        // needsUpdate and not failed, so `report` shows it in the warning tone.
        return Outcome::needsUpdate(
            QStringLiteral("That %1 is from a newer Parvolan. Update Parvolan on this device to use it.").arg(noun));
    }
    return Outcome::failed(QStringLiteral("That is not a Parvolan %1").arg(noun));
}

} // namespace parvolan
