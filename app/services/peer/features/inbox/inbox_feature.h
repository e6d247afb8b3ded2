#pragma once

#include "app/services/files/disk_room.h"
#include "app/services/peer/common/inbox_reports.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/features/inbox/inbox_types.h"
#include "app/services/peer/features/inbox/part_records.h"
#include "app/services/peer/features/inbox/receive_parts.h"
#include "app/services/peer/server/peer_feature.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace parvolan {

class PeerServerState;
class SecurePeerService;

// How the inbox behaves; tests shorten the waits.
struct InboxOptions {
    std::chrono::milliseconds ownerWait{120'000}; // how long the owner may take to answer
    std::chrono::seconds grantLife{600};          // a grant ends this long after its last activity
    ReceiveLimits parts;
    // Where half-received files are noted so a send can go on after a restart; empty: the
    // folder "inbox-parts" in this user's private temporary folder.
    QString recordFolder;
};

// What the inbox works with, handed over when it is made and fixed from then on.
struct InboxDeps {
    // Where the owner is asked about offers; null, or nobody showing such questions: every offer
    // that needs the owner is declined.
    std::shared_ptr<OwnerDesk> owner;
    // The name the owner knows the session's device by; unset: the name the session told.
    std::function<QString(const PeerSession& session)> shownName;
    // Whether files from the device of this id (none when the session told none) are always
    // taken without asking; unset: never.
    std::function<bool(const std::optional<QString>& deviceId)> takesFiles;
    // Told of the final paths saved under one grant, in completion order, and how each incoming
    // file stands: when its bytes start or go on arriving, as they arrive, once it is saved, and
    // once it is given up (then for no session). Null: nobody is told.
    std::shared_ptr<InboxReports> reports;
    // The host's storage facts for the free-space check; unset: the check asks the file system.
    DiskRoom::StorageReader storage;
    // Whether this server holds a send for a resume, or serves a stripe, under a part key
    // ("<token>:<id>"); with `end` that send stops. "/part" answers for those too, as the
    // device that reads a file asks the same route. Unset: there are none.
    std::function<bool(const QString& key, bool end)> servedUnder;
    // The table of receive parts, shared with the uploads so that "/part" answers for both;
    // null: the inbox makes its own.
    std::shared_ptr<ReceiveParts> parts;
};

// The receiving side of files another device sends: the offer ("/inbox-request"), each file's
// bytes ("/inbox-file", resumable through "/part") and the close ("/inbox-done"). A file is
// written to "<free name>.part", which alone holds the name, and takes its final name only
// when complete; received files are never opened or run.
class InboxFeature : public PeerFeature, public std::enable_shared_from_this<InboxFeature> {
public:
    using Options = InboxOptions;
    using Deps = InboxDeps;

    static inline const QString kUnanswered =
        PeerRequestException::sentenceOf(PeerRequestException::Reason::unanswered);
    static inline const QString kDeclined = QStringLiteral("Receiving device declined the files");

    // Makes the feature and registers it with the server.
    static std::shared_ptr<InboxFeature> joining(SecurePeerService& server, Options options = {}, Deps deps = {});
    InboxFeature(std::weak_ptr<PeerServerState> server, Options options, Deps deps = {});
    ~InboxFeature() override;

    // The folder received files land in.
    QString receivedFolder() const;
    int grantCount() const { return int(m_grants.size()); }
    // The table of receive parts; uploads keep theirs here too, so "/part" answers for both.
    std::shared_ptr<ReceiveParts> receiveParts() const { return m_parts; }

    QList<PeerRouteRow> routes() override;
    // Other devices may send files here.
    QStringList words() const override { return {QStringLiteral("inbox")}; }
    // Takes back the parts an earlier run left half received, for their senders to go on. Called
    // before the server starts listening, so that no sender asks before they are back.
    Task<void> start();
    Task<void> prepare() override { return start(); }
    void sessionEnded(const QString& token) override;
    void stop() override;

private:
    using NoteIds = QList<std::pair<QString, QString>>;
    struct Grant {
        QString token; // empty for a grant kept from an earlier run until its device is back
        std::optional<QString> device; // the sending device's id, when its session has one
        PeerSession session;
        QMap<int, InboxItem> files;
        QDateTime expires;
        QList<std::pair<int, QString>> saved; // position and final path, in completion order
        qsizetype announced = 0;              // how many of `saved` the owner was told of
        QSet<int> done;
        // The notes of its saved files (device id and part id): each stays on disk until the offer
        // ends, so that a restart still counts the file, whenever the program ended.
        NoteIds savedNotes;
        QSet<int> active;
        // Made again from the notes of an earlier run: a file of it that has no part, neither
        // kept from that run nor begun in this one, goes again from its first byte.
        bool fromEarlierRun = false;
        QSet<int> begun;
        std::unique_ptr<QTimer> timer;
    };
    using GrantPtr = std::shared_ptr<Grant>;
    using Self = std::shared_ptr<InboxFeature>;

    static Task<void> offer(Self self, PeerCall call);
    static Task<void> receive(Self self, PeerCall call);
    static Task<void> done(Self self, PeerCall call);
    static Task<void> part(Self self, PeerCall call);
    static Task<std::optional<InboxDecision>> ask(Self self, PeerSession session, QList<InboxItem> items);
    static Task<bool> fillPart(Self self, PeerCall call, GrantPtr grant, InboxItem item, ReceiveParts::Pointer part);
    static Task<void> receiveInto(Self self, PeerCall call, GrantPtr grant, QString grantId, int index,
                                  QString partId, std::optional<QString> key, ReceiveParts::Pointer part);
    static Task<void> notePart(Self self, GrantPtr grant, ReceiveParts::Pointer part);
    static PartRecord recordOf(const Grant& grant, const InboxHold& hold);
    static void tell(const Self& self, const PeerSession& session, const QString& file, qint64 received, qint64 total,
                     PeerArrival::State state);

    std::shared_ptr<PeerServerState> server() const { return m_server.lock(); }
    QString shownName(const PeerSession& session) const;
    // Tells of files saved under `session`'s grant; none are never told of.
    void report(const PeerSession& session, const QStringList& paths) const;
    QDateTime now() const;
    void armExpiry(const QString& id, const GrantPtr& grant);
    // Ends the grant and tells of what it saved that nobody was told of yet. Answers the notes of
    // its saved files, which the caller lets go (forgetNotes) once no sender may still ask after
    // them in a later run, or keeps for that run when the server stops.
    [[nodiscard]] NoteIds finishGrant(const QString& id);
    void forgetNotes(NoteIds notes) const;
    // Whether the caller may use the grant; a kept grant becomes the session's of its device.
    bool ownedBy(Grant& grant, const PeerCall& call);
    // The part the caller holds under `partId`, taking over one its device left in an earlier run.
    ReceiveParts::Pointer heldPart(const PeerCall& call, const QString& partId);
    // The offer and position the call's "grant" and "i" name, when they are the caller's and the
    // offer has that file.
    std::optional<std::pair<GrantPtr, int>> askedFile(const PeerCall& call);
    // The size of the file the call's "grant" and "i" name when that offer already saved it.
    std::optional<qint64> savedSize(const PeerCall& call);
    // Whether the file the query names belongs to an offer made again after a restart and has no
    // part, kept from that run or begun in this one: nothing of it is held here.
    bool unbegunSinceRestart(const PeerCall& call);
    std::function<Task<void>()> dropAction(const InboxHold& hold);
    void keepFromEarlierRun(const KeptPartRecord& kept);
    // A file an earlier run saved counts as done for the offer it belongs to.
    void keepSavedFromEarlierRun(const KeptPartRecord& kept, Grant& grant);

    std::weak_ptr<PeerServerState> m_server;
    const Options m_options;
    const Deps m_deps;
    QHash<QString, GrantPtr> m_grants;
    std::shared_ptr<ReceiveParts> m_parts;
    std::shared_ptr<const PartRecords> m_records; // none until started
    int m_run = 0; // raised by each stop: noted parts of an earlier run stay on disk
};

} // namespace parvolan
