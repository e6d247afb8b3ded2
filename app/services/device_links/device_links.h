#pragma once
// What the interface may know of and do with other devices, through the hub: the devices as
// plain rows, this device's own facts the connect views show, and the link operations, each
// with a typed result. A failure carries its reason as a value; the interface words it.

#include "app/core/async/task.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/hub/hub_types.h"
#include "app/services/pairing_flows/pairing_flows.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "app/services/peer/server/peer_relay.h"
#include "app/services/peer/server/peer_relay_gate.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

class DeviceHub;
class KnownDevices;
class LocalNetworkAccess;
class PeerSends;

// Why talking to another device did not work.
enum class LinkFailure {
    unknown,        // nothing more is known: the interface says something generic
    notALink,       // what was given is not a pairing link
    ended,          // the link to the device has ended
    networkBlocked, // this program is kept off the local network
    unreachable,    // the device could not be reached, or did not answer
    sameId,         // both devices have the same id
    said,           // the device (or the file system) said why, in its own sentence
    // Pairing.
    expired,      // the request ran out on the other device
    tooManyTries, // the other device asks to wait
    refused,      // its owner did not allow the connection
    hidden,       // it does not show itself to nearby devices now
    ownCode,      // the code is this device's own
    // Sending files.
    notConnected, // the device is not connected
    stopped,      // the owner stopped the send
    unanswered,   // the other device did not answer the offer
    declined,     // its owner said no
    needsUpdate,  // it cannot take files before an update
    partial,      // only some of the files arrived
};

struct LinkError {
    LinkError() = default;
    LinkError(LinkFailure reason, QString said = {}, int saved = 0, int offered = 0)
        : reason(reason)
        , said(std::move(said))
        , saved(saved)
        , offered(offered) {}

    LinkFailure reason = LinkFailure::unknown;
    // The device's own sentence, for `said`.
    QString said;
    // For `partial`: the files saved of those offered.
    int saved = 0;
    int offered = 0;

    bool operator==(const LinkError&) const = default;
};

// One device of the hub's list: connected from here, connected to here, or both.
struct LinkedDevice {
    // The device id, "fp:<fingerprint>" or "session:<digest>".
    QString key;
    QString name;
    std::optional<QString> platform;
    PeerHealth health = PeerHealth::online;
    // A device that connected here has not called in for a while.
    bool away = false;
    bool cabled = false;
    bool direct = false;
    // This device holds a link to it: its files can be opened.
    bool open = false;
    // The certificate fingerprint of that link; empty without one.
    QString fingerprint;
    // The id the device goes by here: the one its link told (else part of its fingerprint), or
    // the one its session told.
    std::optional<QString> deviceId;
    // The key under which this device's server holds its session (a bearer token: never shown),
    // and the id the session told.
    std::optional<QString> sessionKey;
    std::optional<QString> sessionDeviceId;
    // What this device may do with its files, and it with this device's.
    std::optional<PeerPermission> mine;
    std::optional<PeerPermission> theirs;
    // How many items it was shared, when it was given a part of the storage only.
    std::optional<int> sharedCount;
    bool hasSession = false;
};

// A device the beacon heard.
struct HeardDevice {
    QString id;
    QString name;
    QString fingerprint;
    QString address;
    int port = 0;
    QDateTime lastSeen;
    bool cabled = false;
    std::optional<QString> platform;

    bool operator==(const HeardDevice&) const = default;
};

// A device this one paired with before and remembers.
struct RememberedDevice {
    QString id;
    QString name;
    QDateTime last;
    std::optional<QString> fp;
    std::optional<QString> address;
    std::optional<int> port;
    // The standing permission, "read" or "edit".
    std::optional<QString> allow;
    std::optional<QStringList> allowScope;

    bool operator==(const RememberedDevice&) const = default;
};

// The link this device holds to one other device.
struct OpenLink {
    std::optional<QString> name;
    bool reconnecting = false;
};

// How a pairing ended: connected (the new link's fingerprint and the id the device told), or
// failed.
struct PairingOutcome {
    std::optional<LinkError> failure;
    QString fingerprint;
    std::optional<QString> deviceId;
};

// A pairing running in the background. `code` is the short check code both owners compare
// (empty when it could not be had; a pairing by link has none); `result` always completes.
struct DevicePairing {
    toolkit::Completer<QString> code;
    toolkit::Completer<PairingOutcome> result;
    std::function<void()> cancel;
};

// A device files can go to: connected, or only heard nearby.
struct SendChoice {
    QString id;
    QString name;
    VelkDeviceKind kind = VelkDeviceKind::phone;
    bool connected = false;
    bool canReceive = false;
    // The fingerprint of the link it is connected by; empty when none.
    QString fingerprint;
    std::optional<NearbyTarget> nearby;
};

// A file another device offers to send here.
struct OfferedFile {
    QString name;
    qint64 size = 0;
};

enum class FilesAnswer { accept, acceptAlways, decline };

// A browser that reaches this device through a paired device.
struct RelayQuestion {
    // The paired device: its id (or "name:" and its name), and its shown name.
    QString device;
    QString deviceName;
    QString browserId;
    QString browserName;
};

// A device that asks to connect.
struct ConnectAsk {
    QString name;
    std::optional<QString> deviceId;
    // It lets this device see its files too.
    bool offersBack = false;
    // The short check code of a nearby pairing.
    std::optional<QString> code;
    // This device remembers it, and what it may use here without asking.
    bool remembered = false;
    QSet<QString> standingUses;
    // Completes when the device gives up.
    toolkit::Completer<void> abandoned;
};

// What the owner lets a device that asks to connect do.
struct ConnectGrant {
    PeerPermission permission = PeerPermission::read;
    // Let in without asking from now on.
    bool always = false;
    QSet<QString> uses;
};

class DeviceLinks : public QObject {
    Q_OBJECT
public:
    // The owner's questions come through `questions`, the features' desk; null: a desk of its own,
    // where only the hub's own questions arrive.
    DeviceLinks(DeviceHub& hub, DeviceAlerts& alerts, PairingFlows& pairing, DeviceSends& sending, KnownDevices& known,
                LocalNetworkAccess* network, PeerSends& sends, std::shared_ptr<OwnerQuestions> questions,
                QObject* parent = nullptr);
    ~DeviceLinks() override;

    // The reasons of a failed pairing and of a failed send.
    static LinkError pairingFailureOf(std::exception_ptr error);
    static LinkError sendFailureOf(std::exception_ptr error);

    // --- Devices (`changed`) -------------------------------------------------------------
    QList<LinkedDevice> devices() const;
    QList<DeviceAlert> alerts() const;
    QList<LostDevice> lost() const;
    // The open link to the device of this fingerprint (any case), if there is one.
    std::optional<OpenLink> openLink(const QString& fingerprint) const;
    // Hides the alert until the device's state changes again.
    void dismiss(const DeviceAlert& alert);
    // Tries the link of this fingerprint again now.
    void retryNow(const QString& fingerprint);
    // Keeps the device of `fingerprint` out of the alerts while `owner` covers it; nothing
    // uncovers.
    void cover(const void* owner, std::optional<QString> fingerprint);
    // Whether a device's files can be opened in this program: the page that shows them set its
    // opener. Until then nothing offers to open them.
    bool opensFiles() const;
    // Opens the device's files in the window; nothing for a device without a link.
    void open(const QString& key);
    // Opens a connected device's files through `opener` (the page that shows them); empty when
    // that page goes.
    void setDeviceOpener(std::function<void(std::shared_ptr<SecurePeerClient>)> opener);
    // Asks the window to pair with a lost device again (`reconnectWanted`); ignored while a
    // pairing asked for that device still runs. With no window to pair in, the Connect page is
    // asked for instead.
    void reconnect(const LostDevice& lost);
    // Whether a pairing asked for by `reconnect` still runs for the device of `fingerprint`:
    // its card and curtain show a spinner on "Reconnect" meanwhile.
    bool isReconnecting(const QString& fingerprint) const;
    // The window's pairing asked for by `reconnect` ended, however it ended.
    void reconnectEnded(const QString& fingerprint);
    // Where the window pairs with a lost device again.
    NearbyTarget reconnectTarget(const LostDevice& lost) const;
    // The window paired again with the device of `fingerprint`, whose link was lost: its lost
    // alert goes, and its files open in the window on the new link.
    void reconnected(const QString& fingerprint);
    // Asks the window to show its Connect page (`connectPageWanted`).
    void openConnect();
    void disconnect(const QString& key);
    bool isTrusted(const QString& key) const;
    // Changes what the device may do with this device's files; nothing for a device that left.
    Task<void> setAccess(QString key, PeerPermission permission);
    // Whether the device is let in without asking from now on; false when it could not be saved.
    Task<bool> setTrusted(QString key, bool always);

    // --- Devices heard nearby (`heardChanged`) -------------------------------------------
    // Every device heard lately, and those on the network this device is on now.
    QList<HeardDevice> heard() const;
    QList<HeardDevice> heardOnNetwork() const;
    // The beacon is listening.
    bool listening() const;

    // --- Remembered devices (`rememberedChanged`) ----------------------------------------
    QList<RememberedDevice> remembered() const;
    Task<void> loadRemembered();
    Task<void> forget(QString id);
    // The device asks its owner again from now on.
    Task<void> stopAllowing(QString id);

    // --- This device ---------------------------------------------------------------------
    // The certificate fingerprint this device shows, once its server ran.
    std::optional<QString> ownFingerprint() const;
    bool isOwnCode(const QString& fingerprint) const;
    // When the pairing code this device shows runs out; invalid without one.
    QDateTime codeExpires() const;
    // The link another device scans or opens to pair with this one (see the hub's).
    Task<QString> myCodeLink(std::optional<QString> webAddress);
    bool visible() const;
    // Saves and applies; on failure the previous visibility stays and the failure is passed on.
    Task<void> setVisible(bool visible);
    std::optional<QString> root() const;
    // Whether this program is kept off the local network (`networkChanged`).
    bool networkBlocked() const;
    Task<void> openNetworkSettings();

    // --- Pairing --------------------------------------------------------------------------
    // Both invite the device to connect back and view this one.
    DevicePairing pair(NearbyTarget target);
    DevicePairing pairByLink(QString link);

    // --- Sending files (`changed`, `sendsChanged`) ---------------------------------------
    QList<SendChoice> sendTargets() const;
    // Sends the files to the device; nothing on success.
    Task<std::optional<LinkError>> send(QString targetId, QStringList paths);
    // The send of the file `name` to the device shown as `device` that is running now.
    bool canStopSend(const QString& device, const QString& name) const;
    bool stopSend(const QString& device, const QString& name);

    // --- The owner's answers --------------------------------------------------------------
    // How long a device that asks to connect, and a browser relayed through a paired device,
    // wait for the owner.
    static constexpr std::chrono::seconds kConnectWait{210};
    static constexpr std::chrono::seconds kRelayWait = PeerRelayGate::kOwnerWait;
    // Makes `shower` the one that shows the owner's questions of `kinds` (OwnerQuestion's kinds)
    // from now on, replacing any earlier one of each kind; `owner` says whose. Unanswered, offers
    // of files are declined, previews, casts and relayed browsers refused, devices asking to
    // connect turned away.
    void answerWith(const void* owner, const QStringList& kinds, OwnerQuestions::Shower shower);
    // Takes back the kinds `owner` still shows; those another owner replaced meanwhile stay.
    void stopAnswering(const void* owner);
    // The one desk every question passes.
    const std::shared_ptr<OwnerQuestions>& questions() const { return m_questions; }

    // What the sheets read of a question, and their answers in the question's words.
    static QList<OfferedFile> offeredFilesOf(const OwnerQuestion& question);
    static QVariant answerOf(FilesAnswer answer);
    static RelayQuestion relayQuestionOf(const OwnerQuestion& question);
    static QVariant answerOf(PeerRelayAnswer answer);
    static ConnectAsk connectAskOf(const OwnerQuestion& question);
    static QVariant answerOf(const std::optional<ConnectGrant>& grant);

    // --- Files other devices show here ----------------------------------------------------
    // Makes `viewer` the one that shows such files from now on; `owner` says whose.
    void showPreviewsWith(const void* owner, std::function<PreviewLaunch(QString file, QJsonObject playback)> viewer);
    // Takes it back, unless another owner's replaced it meanwhile.
    void stopShowingPreviews(const void* owner);
    // Shows the received `file` in the viewer; without one it never comes up.
    PreviewLaunch showPreview(QString file, QJsonObject playback) const;

signals:
    void changed();
    void heardChanged();
    void rememberedChanged();
    void networkChanged();
    void sendsChanged();
    // Files another device delivered: its shown name and the saved paths.
    void received(QString device, QStringList paths);
    // The window pairs with the lost device again, through its pairing sheet.
    void reconnectWanted(parvolan::LostDevice lost);
    // The window shows its Connect page.
    void connectPageWanted();

private:
    std::optional<ConnectedDevice> deviceOf(const QString& key) const;

    DeviceHub& m_hub;
    DeviceAlerts& m_alerts;
    PairingFlows& m_pairing;
    DeviceSends& m_sending;
    KnownDevices& m_known;
    LocalNetworkAccess* m_network;
    PeerSends& m_sends;
    // Lower-case fingerprints of the devices a pairing asked for by `reconnect` still runs for.
    QSet<QString> m_reconnecting;
    std::shared_ptr<OwnerQuestions> m_questions;
    // Who shows the connect question, whose hook the hub holds.
    const void* m_answerer = nullptr;
    // Marks the hub's hook as the one installed for that answerer.
    std::shared_ptr<const int> m_answerToken;
    const void* m_previewViewer = nullptr;
    std::function<PreviewLaunch(QString, QJsonObject)> m_showPreview;
    std::function<void(std::shared_ptr<SecurePeerClient>)> m_openDevice;
};

} // namespace parvolan
