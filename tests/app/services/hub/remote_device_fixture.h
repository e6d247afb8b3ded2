/*
 * Builds both ends of a connection anew for each test: the files are written, the server gets its
 * identity and starts, and the client pairs with it through a link. The order matters, because the
 * link carries the port of the running server. The server's identity and the pull target lie
 * beside the served root, not inside it. Teardown closes the client before the server and drains
 * events after each.
 */
#pragma once

// Another device in the same process on loopback: a peer server serving the storage root
// "<temp>/home" with a few files and folders, a client paired with it for reading, and a
// local folder to pull into.

#include "app/core/store/settings_store.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan::test {

// A failed ASSERT_TRUE leaves just this function, so the caller goes on with the failure recorded.
// The file closes on return, which writes its bytes out before the next step reads them.
inline void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Folders and hidden items are listed as well. The iterator promises no order, so the list is
// sorted to compare with a fixed one.
inline QStringList treeOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

class RemoteDeviceTest : public ::testing::Test {
protected:
    static inline const QString kOwnId = QStringLiteral("fedcba9876543210fedcba9876543210");

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The temporary folder may be reached through a link; the resolved path keeps later path
        // comparisons exact.
        m_base = QDir(m_dir.path()).canonicalPath();
        m_root = m_base + QStringLiteral("/home");
        // The visible files of Trip add up to 70,000 + 3 + 1 + 1 + 1 = 70,006 bytes, the total the
        // pull tests expect. A change here changes that number.
        put(m_root + "/Trip/a.jpg", QByteArray(70'000, 'a'));
        put(m_root + "/Trip/day 2/b.jpg", "bee");
        // More files than a pull runs at once, so a stop meets files not yet started.
        for (const char* name : {"c", "d", "e"})
            put(m_root + "/Trip/day 2/" + name + ".jpg", name);
        // Three hidden cases: a hidden file, a plain file inside a hidden folder, and a folder
        // whose one file is hidden.
        put(m_root + "/Trip/.DS_Store", "hidden");
        put(m_root + "/Trip/.git/config", "hidden");
        put(m_root + "/Trip/empty/.keep", "");
        put(m_root + "/report.pdf", "pdf");
        ASSERT_TRUE(writePeerIdentity(m_base + QStringLiteral("/secure-peer")));
        SecurePeerOptions options;
        // Port 0 lets the system pick a free one, so the real port is known once the server has
        // started.
        options.port = 0;
        m_service = std::make_unique<SecurePeerService>(m_base + QStringLiteral("/secure-peer"), m_root,
                                                        kOwnId, KnownDevices::instance(), nullptr, options);
        m_pairing = PairingFeature::joining(*m_service);
        // Grants reading at once, with nobody to ask, so that pair() below can finish.
        m_pairing->askPairing = [](std::shared_ptr<PeerRequest>) -> QCoro::Task<std::optional<PeerGrant>> {
            co_return PeerGrant{PeerPermission::read, std::nullopt, false, std::nullopt};
        };
        m_files = RemoteFilesFeature::joining(*m_service);
        await(m_service->start());
        const QString link = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                                 .arg(m_service->boundPort())
                                 .arg(m_service->fingerprint(), m_service->code());
        m_client = std::make_shared<SecurePeerClient>(link);
        await(m_client->pair(QStringLiteral("Phone"), SecurePeerClient::newId()));
        m_local = m_base + "/local";
        QDir().mkpath(m_local);
    }
    void TearDown() override {
        m_client->close();
        drainEvents();
        await(m_service->dispose());
        drainEvents();
    }

    QTemporaryDir m_dir;
    QString m_base;
    QString m_root;
    QString m_local;
    // Built from the path of m_dir and used by m_transfers, so these three must stay declared in
    // this order.
    SettingsStore m_settings{m_dir.path() + QStringLiteral("/settings.json")};
    TransferCenter m_transfers{m_settings};
    std::unique_ptr<SecurePeerService> m_service;
    std::shared_ptr<PairingFeature> m_pairing;
    std::shared_ptr<RemoteFilesFeature> m_files;
    std::shared_ptr<SecurePeerClient> m_client;
};

} // namespace parvolan::test
