#pragma once

// This device's secure peer server on loopback and the devices paired with it, both ends in one
// process: the set-up the tests of the peer features share. A test's SetUp calls the fixture's
// first, makes the server with `makeServer`, joins the features it tests and starts it.

#include "app/core/store/settings_store.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace parvolan::test {

class PeerServerTest : public ::testing::Test {
protected:
    static inline const QString kOwnId = QStringLiteral("0123456789abcdef0123456789abcdef");

    // The folders (`m_root` is what the server serves), the server's identity and a settings
    // store of this test's own, so no test sees the devices another paired.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_base = QDir(m_dir.path()).canonicalPath();
        m_root = m_base + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(m_root));
        ASSERT_TRUE(writePeerIdentity(m_base + QStringLiteral("/secure-peer")));
        m_settings = std::make_unique<SettingsStore>(m_base + QStringLiteral("/settings.json"));
        m_known = std::make_unique<KnownDevices>(*m_settings);
    }
    void TearDown() override {
        drainEvents();
        if (m_service)
            await(m_service->dispose());
        drainEvents();
        // The saves end before the store goes: one left running would write into the next
        // test's store.
        if (m_transfers)
            await(m_transfers->flush());
        if (m_settings)
            await(m_settings->flush());
        m_transfers.reset();
    }

    // Options for a server on loopback that saves what it receives under `m_base`/received.
    SecurePeerOptions loopbackOptions() const {
        SecurePeerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.receivedFolder = m_base + QStringLiteral("/received");
        return options;
    }

    // The server of this device, not started; pairing is answered with `m_grant`. With
    // `keepsTransfers` it keeps the transfer list, which only the server of this device's own
    // identity does.
    void makeServer(const SecurePeerOptions& options, bool keepsTransfers) {
        if (keepsTransfers) {
            m_transfers = std::make_unique<TransferCenter>(*m_settings);
            await(m_known->useSelfId(kOwnId));
        }
        m_service = std::make_unique<SecurePeerService>(m_base + QStringLiteral("/secure-peer"), m_root, kOwnId,
                                                        *m_known, m_transfers.get(), options);
        PairingDeps pairing;
        pairing.askPairing = [this](std::shared_ptr<PeerRequest>) -> QCoro::Task<std::optional<PeerGrant>> {
            co_return m_grant;
        };
        m_pairing = PairingFeature::joining(*m_service, std::move(pairing));
    }

    // A client paired under the given grant, through the server's port or `through` (a relay
    // in front of it).
    std::shared_ptr<SecurePeerClient> paired(PeerPermission permission,
                                             std::optional<QStringList> scope = std::nullopt,
                                             std::optional<quint16> through = std::nullopt) {
        m_grant = PeerGrant{permission, scope, false, std::nullopt};
        const QString link = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                                 .arg(through.value_or(m_service->boundPort()))
                                 .arg(m_service->fingerprint(), m_service->code());
        // The phone takes files, as a device with an inbox says.
        const auto words = std::make_shared<PeerWords>();
        words->declare(nullptr, {QStringLiteral("inbox")});
        SecurePeerClient::Options options;
        options.words = words;
        auto client = std::make_shared<SecurePeerClient>(link, options);
        await(client->pair(QStringLiteral("Phone"), SecurePeerClient::newId()));
        return client;
    }

    QTemporaryDir m_dir;
    QString m_base;
    QString m_root;
    PeerGrant m_grant;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<KnownDevices> m_known;
    std::unique_ptr<TransferCenter> m_transfers;
    std::unique_ptr<SecurePeerService> m_service;
    std::shared_ptr<PairingFeature> m_pairing;
};

} // namespace parvolan::test
