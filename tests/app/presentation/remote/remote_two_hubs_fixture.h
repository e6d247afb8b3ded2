#pragma once

// Two devices on loopback for the remote pages: A connected to B by B's code, both with quick
// link waits. B lets every device in and keeps its identity and settings in its folder, so that
// `makeB` with B's old port starts the same device anew after it went away.

#include "app/services/remote_files/remote_devices.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan::test {

class RemoteTwoHubsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pa = freeUdpPort();
        m_pb = freeUdpPort();
        a = std::make_unique<Device>(m_dir.path() + "/A", "A", m_pa, m_pb, quickLinkWaits);
        b = makeB(0);
        await(a->hub->startNearby());
        await(b->hub->startNearby());
        const auto joined = a->pairing->connect(b->codeLink());
        m_client = await(joined.future());
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(runUntil([this] { return b->hub->devices().size() == 1; }));
    }
    void TearDown() override {
        m_client.reset();
        a.reset();
        b.reset();
        drainEvents();
    }
    std::unique_ptr<Device> makeB(quint16 port) { return grantingDevice(m_dir.path() + "/B", "B", m_pb, m_pa, port); }
    // What A's remote pages are given, as the composition root gives it: B's name, client and
    // way back through A's hub.
    RemoteDevicesOptions devicesOfA() const {
        RemoteDevicesOptions options;
        DeviceHub* const hub = a->hub.get();
        options.nameOf = [hub](const std::shared_ptr<SecurePeerClient>& client) { return hub->nameOf(client.get()); };
        options.clientOf = [hub](const QString& fingerprint) -> std::shared_ptr<SecurePeerClient> {
            for (const ConnectedDevice& device : hub->devices()) {
                if (device.client && device.client->fingerprint().compare(fingerprint, Qt::CaseInsensitive) == 0)
                    return device.client;
            }
            return nullptr;
        };
        options.wayBack = [hub](const QString& fingerprint) { return hub->wayBackTo(fingerprint); };
        return options;
    }

    QTemporaryDir m_dir;
    quint16 m_pa = 0;
    quint16 m_pb = 0;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
    // A's client of B as the first connection made it.
    std::shared_ptr<SecurePeerClient> m_client;
};

} // namespace parvolan::test
