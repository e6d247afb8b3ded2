#pragma once

#include "app/core/async/task.h"
#include "app/services/connect/velk_connect_code.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Where a connect code came from; the refusal texts name a "code" or a "link" after it.
enum class VelkConnectSource { scan, paste };

QString toString(VelkConnectSource source);

// What acting on a code came to; `report` shows it as a toast.
struct VelkConnectOutcome {
    enum class Kind { done, failed, needsUpdate, cancelled };
    Kind kind = Kind::cancelled;
    QString message; // may be empty for done; always empty for cancelled

    static VelkConnectOutcome done(QString message = {}) { return {Kind::done, std::move(message)}; }
    static VelkConnectOutcome failed(QString message) { return {Kind::failed, std::move(message)}; }
    static VelkConnectOutcome needsUpdate(QString message) { return {Kind::needsUpdate, std::move(message)}; }
    static VelkConnectOutcome cancelled() { return {Kind::cancelled, {}}; }
    bool operator==(const VelkConnectOutcome&) const = default;
};

enum class VelkToastTone { neutral, success, danger, warning };

// The bottom sheet that asks whether to open another device's share address.
struct VelkShareAddressSheet {
    QString title;       // "Parvolan share address"
    char32_t glyph = 0;  // Material Icons code point
    QString authority;   // "<host>:<port>", shown as body text
    QString question;
    QString cancelLabel; // secondary tone; closes with false
    QString openLabel;   // primary tone; closes with true
    char32_t openIcon = 0;
};

// What the dispatcher needs from the interface and the connected-devices hub, installed by the
// composition root. The interface context is the item the code was scanned or pasted in.
struct VelkConnectHooks {
    // Pairs with the device of an invitation link through the hub; gives the device's id.
    std::function<Task<QString>(QString link)> connect;
    // The name the hub knows for a connected device, if any.
    std::function<std::optional<QString>(QString deviceId)> nameOf;
    // Opens a URI in the system's default browser; false when it could not. Empty: the
    // desktop's URL handler.
    std::function<Task<bool>(QString uri)> launch;
    // Whether the context is still shown. Empty: as long as it exists.
    std::function<bool(QObject* context)> isShown;
    // Shows a toast in the context; no duration means the toast's usual one.
    std::function<void(QObject* context, QString message, VelkToastTone tone,
                       std::optional<std::chrono::milliseconds> duration)>
        toast;
    // Shows the share-address sheet; true when the owner chose to open. Empty: never opened.
    std::function<Task<bool>(QObject* context, VelkShareAddressSheet sheet)> askToOpen;
};

// Acts on a connect code the owner scanned or pasted: pairs with an invited device through the
// hub, hands a browser session to the desktop shell's handler, offers to open another device's
// share address in the browser, and turns every refusal into a sentence. `handle` never fails.
//
// Its work holds the dispatcher's state, not the dispatcher, so the object may go while a
// code is being handled.
class VelkConnectDispatcher {
public:
    using PeerHandler = std::function<Task<VelkConnectOutcome>(QObject* context, PeerInviteCode code)>;
    using StatusCallback = std::function<void(QString status)>;
    using BrowserHandler =
        std::function<Task<VelkConnectOutcome>(QObject* context, BrowserSessionCode code, StatusCallback onStatus)>;

    static inline const QString kTag = QStringLiteral("VelkConnect");

    explicit VelkConnectDispatcher(VelkConnectHooks hooks = {});
    ~VelkConnectDispatcher();

    // The desktop shell installs its own pairing and browser linking while it is shown; an
    // empty function removes them (pairing then falls back to the hub's).
    void setPeerHandler(PeerHandler handler);
    void setBrowserHandler(BrowserHandler handler);

    // The outcome of acting on `code`; every failure becomes a failed outcome with a sentence.
    Task<VelkConnectOutcome> handle(QObject* context, VelkConnectCode code, VelkConnectSource source,
                                    StatusCallback onStatus = {});

    // Shows the outcome as a toast in its tone; nothing for an empty message or a context no
    // longer shown.
    void report(QObject* context, const VelkConnectOutcome& outcome) const;

    // The sentence for a refused code.
    static VelkConnectOutcome refusal(UnknownReason reason, VelkConnectSource source);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
