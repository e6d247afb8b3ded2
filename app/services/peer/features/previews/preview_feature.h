#pragma once

#include "app/core/async/task.h"
#include "app/services/files/disk_room.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/server/peer_feature.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

class PeerServerState;
class SecurePeerClient;

// What the viewer gives back when it shows a received preview: when it is up, and when it
// was closed (the received copy goes then).
struct PreviewLaunch {
    toolkit::Completer<void> opened;
    toolkit::Completer<void> closed;
};

// A launch that never comes up and is over at once, failing with `why`: the received copy goes
// and the sender hears the file was not shown.
PreviewLaunch previewNotShown(const QString& why);

// Whether the viewer came up within `wait`; a failed open counts as not up.
Task<bool> openedWithin(toolkit::Completer<void> opened, std::chrono::milliseconds wait);

// The owner's question about the device `device` showing its file `name` here, open until
// `deadline`; answered true or false, no by default.
OwnerQuestion previewQuestion(QString device, QString name, QDateTime deadline);

// How previews wait; tests shorten them.
struct PreviewOptions {
    std::chrono::milliseconds ownerWait{60'000}; // for the owner's yes
    std::chrono::seconds ticketLife{60};         // for the upload after the yes
    std::chrono::milliseconds idle{60'000};      // between two pieces of an upload
    std::chrono::milliseconds openWait{30'000};  // for the viewer to come up
};

// What previews work with, handed over when they are made and fixed from then on.
struct PreviewDeps {
    // Where the owner is asked; null, or nobody showing such questions: no.
    std::shared_ptr<OwnerDesk> owner;
    // Shows the received file in the viewer, with the playback the sender handed over; unset:
    // nothing is shown.
    std::function<PreviewLaunch(QString file, QJsonObject playback)> showPreview;
    // The host's storage facts, for the free-space check.
    DiskRoom::StorageReader storage;
};

// Another device shows a file of its own in this device's viewer: it asks first
// ("/preview-request"); after the owner's yes it gets a one-time ticket that lets exactly one
// upload of exactly that size through ("/preview-file") for a short while. The file lands in a
// private folder of this device's identity and goes when the viewer closes it.
class PreviewFeature : public PeerFeature, public std::enable_shared_from_this<PreviewFeature> {
public:
    using Options = PreviewOptions;
    using Deps = PreviewDeps;

    static constexpr int kRequestsPerMinute = 3;
    static constexpr int kNameLimit = 200;
    static inline const QString kNotReady = QStringLiteral("Receiving device is not ready for a preview");
    static inline const QString kTooOften = QStringLiteral("Please wait before sending another preview");
    static inline const QString kDeclined = QStringLiteral("Receiving device declined the file");
    static inline const QString kTicketRefused = QStringLiteral("Preview permission expired or invalid");
    // This device shows no window that could open the file.
    static inline const QString kNotInFront = QStringLiteral("Receiving app is not in the foreground");

    PreviewFeature(std::weak_ptr<PeerServerState> server, Options options = {}, Deps deps = {});

    // Whether a name another device gives a preview may be a file name here.
    static bool previewNameOk(const QString& name);
    // Tickets waiting for their upload (tests).
    int tickets() const { return int(m_tickets.size()); }

    QList<PeerRouteRow> routes() override;
    void sessionEnded(const QString& token) override;
    void stop() override;

private:
    struct Ticket {
        QDateTime expires;
        QString name;
        QJsonObject playback;
        qint64 size = 0;
        QString token;
    };
    using Self = std::shared_ptr<PreviewFeature>;

    static Task<void> request(Self self, PeerCall call);
    static Task<void> receive(Self self, PeerCall call);
    static Task<bool> ask(Self self, QString device, QString name);
    static Task<void> show(Self self, PeerCall call, QString folder, QString file, QJsonObject playback);

    std::weak_ptr<PeerServerState> m_server;
    const Options m_options;
    const Deps m_deps;
    bool m_pending = false;
    QHash<QString, Ticket> m_tickets;             // by grant
    QHash<QString, QList<QDateTime>> m_asked;     // the times each session asked lately
};

// Shows the local `file` in the viewer of the device behind `client`: asks that device, then
// sends the file once it said yes. `playback` goes along for media.
Task<void> sendPreview(std::shared_ptr<SecurePeerClient> client, QString file, QJsonObject playback = {});

} // namespace parvolan
