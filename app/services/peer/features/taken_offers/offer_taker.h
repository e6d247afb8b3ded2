#pragma once

#include "app/core/async/serial_queue.h"
#include "app/core/async/task.h"
#include "app/services/files/disk_room.h"
#include "app/services/peer/common/inbox_reports.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/features/inbox/inbox_types.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// How offers from other devices wait; tests shorten them.
struct OfferTakerOptions {
    // How long the owner has to answer, from the moment the offer arrived (its time in the
    // queue behind other questions included).
    std::chrono::milliseconds ownerWait{120'000};
};

// What the taker works with, handed over when it is made and fixed from then on.
struct OfferTakerDeps {
    // The name the hub shows for a client it still holds; none once the hub let it go.
    std::function<std::optional<QString>(const SecurePeerClient*)> nameOf;
    // Where received files are saved.
    std::function<QString()> receivedFolder;
    // The host's storage facts, for the free-space check.
    DiskRoom::StorageReader storage;
    // Where the owner is asked, on whose clock the owner's deadline is kept; the same question
    // as the inbox's. Null, or nobody showing it: nothing is taken.
    std::shared_ptr<OwnerDesk> owner;
    // Told of the files that landed, under the device's shown name; null: nobody is told.
    std::shared_ptr<InboxReports> reports;
};

// Files a device this one joined offers it. That device cannot reach this one, so it queues the
// offer for this device's next poll; this side asks the owner, fetches each file itself, says
// how it went and announces what landed. Owner questions about such offers run one at a time.
//
// Its work keeps a shared hold on the taker, so dropping the hub's hold while an offer runs is safe.
class OfferTaker : public std::enable_shared_from_this<OfferTaker> {
public:
    using Options = OfferTakerOptions;
    using Deps = OfferTakerDeps;

    static constexpr int kItemLimit = 500;
    // Names taken by something else while a file was fetched are tried again this many times.
    static constexpr int kNameRetries = 10;
    static inline const QString kWrongSize = QStringLiteral("The file was not the approved size");

    explicit OfferTaker(Options options = {}, Deps deps = {});

    // Takes an offer event polled from `client` in the background.
    void take(std::shared_ptr<SecurePeerClient> client, QJsonObject event);
    // Takes an offer event polled from `client`: asks, fetches, answers and announces. Fails only
    // for what is none of the offer's own outcomes.
    static Task<void> takeOffer(std::shared_ptr<OfferTaker> self, std::shared_ptr<SecurePeerClient> client,
                                QJsonObject event);
    // The owner's answer about `items` offered by the device `name`; fails with InboxUnanswered
    // when the owner's time ran out.
    static Task<InboxDecision> askInbox(std::shared_ptr<OfferTaker> self, QString name, QList<InboxItem> items);
    // Downloads the other device's `path` into the new `file`, which must end up `size` bytes.
    static Task<void> fetchOffered(std::shared_ptr<SecurePeerClient> client, QString path, QString file, qint64 size);

    // Whether offers from `client` are taken without asking (the owner said always).
    bool alwaysTakes(const SecurePeerClient* client) const;

private:
    struct Offered {
        QString path;
        InboxItem item;
    };
    static QList<Offered> itemsOf(const QJsonObject& event);
    static Task<QStringList> fetchAll(std::shared_ptr<OfferTaker> self, std::shared_ptr<SecurePeerClient> client,
                                      QList<Offered> offered);
    bool stillHeld(const SecurePeerClient* client) const;

    const Options m_options;
    const Deps m_deps;
    SerialQueue m_questions;
    QList<std::weak_ptr<SecurePeerClient>> m_always;
};

} // namespace parvolan
