#pragma once

// Another device in the same process on loopback: the shared peer server set-up serving the
// storage root "<temp>/home" with a few files and folders, a client paired with it for reading,
// a local folder to pull into and the transfer list the pulls report to.

#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/peer_server_fixture.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan::test {

inline void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(writeFile(path, bytes)) << path.toStdString();
}

inline QStringList treeOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

class RemoteDeviceTest : public PeerServerTest {
protected:
    void SetUp() override {
        PeerServerTest::SetUp();
        if (HasFatalFailure())
            return;
        put(m_root + "/Trip/a.jpg", QByteArray(70'000, 'a'));
        put(m_root + "/Trip/day 2/b.jpg", "bee");
        // More files than a pull runs at once, so a stop meets files not yet started.
        for (const char* name : {"c", "d", "e"})
            put(m_root + "/Trip/day 2/" + name + ".jpg", name);
        put(m_root + "/Trip/.DS_Store", "hidden");
        put(m_root + "/Trip/.git/config", "hidden");
        put(m_root + "/Trip/empty/.keep", "");
        put(m_root + "/report.pdf", "pdf");
        makeServer(loopbackOptions(), false);
        m_files = RemoteFilesFeature::joining(*m_service, *m_thumbnails);
        joinFeatures();
        await(m_service->start());
        m_client = paired(PeerPermission::read);
        m_local = m_base + "/local";
        QDir().mkpath(m_local);
        m_pulls = std::make_unique<TransferCenter>(*m_settings);
    }
    void TearDown() override {
        if (m_client)
            m_client->close();
        drainEvents();
        // The list's saves end before the test's settings store goes.
        if (m_pulls)
            await(m_pulls->flush());
        m_pulls.reset();
        PeerServerTest::TearDown();
    }

    // Joins further features of the device before its server starts.
    virtual void joinFeatures() {}

    QString m_local;
    std::unique_ptr<TransferCenter> m_pulls;
    std::unique_ptr<Thumbnails> m_thumbnails = Thumbnails::overHostChannels();
    std::shared_ptr<RemoteFilesFeature> m_files;
    std::shared_ptr<SecurePeerClient> m_client;
};

} // namespace parvolan::test
