// The sound engine as the composition root wires it: the sound sockets a device that joined
// this one opens become links of the engine under the key the device list shows, and only once
// the engine takes them; a device that asks is put to the owner at the owner desk.

#include "app/main/sound_engine_wiring.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/sound_sharing/audio_link.h"
#include "tests/app/services/sound_engine/sound_engine_fakes.h"
#include "tests/support/paired_hubs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class SoundEngineWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(devices.connect(PeerPermission::edit));
        auto io = std::make_unique<FakeAudioIO>();
        io->hardware.mic = QStringLiteral("granted");
        parts = startSoundEngine(*devices.b->hub, *devices.b->settings, *devices.b->known,
                                 devices.b->features->questions(), devices.b->features->soundTaker(), std::move(io));
    }
    void TearDown() override {
        mine.reset();
        parts.reset();
    }

    QTemporaryDir dir;
    PairedHubs devices{dir.path()};
    std::unique_ptr<SoundEngineParts> parts;
    std::unique_ptr<AudioLink> mine;
};

TEST_F(SoundEngineWiringTest, ASoundSocketBecomesALinkOnlyOnceTheEngineTakesThem) {
    const std::shared_ptr<SecurePeerClient> client = devices.a->hub->clients().value(0);
    ASSERT_TRUE(client);
    EXPECT_THROW(await(client->openAudio()), std::exception);

    parts->takeSockets();
    mine = std::make_unique<AudioLink>(await(client->openAudio()), true);
    mine->start({QStringLiteral("speaker"), QStringLiteral("hush")}, QStringLiteral("a-id"), QStringLiteral("A"));
    const QList<ConnectedDevice> rows = devices.b->hub->devices();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(runUntil([&] { return parts->engine().links().live(rows.first().key) != nullptr; }));
    const SoundLinks::LinkPtr link = parts->engine().links().live(rows.first().key);
    EXPECT_EQ(link->name(), QStringLiteral("A"));
    EXPECT_FALSE(link->key()->contains(client->token()));
    // This computer said hello with its words.
    ASSERT_TRUE(runUntil([&] { return mine->has().contains(QStringLiteral("hush")); }));

    // Nobody shows the sound question: the device is not let in.
    EXPECT_FALSE(await(parts->engine().allowed(link, QStringLiteral("mic"))));
    devices.b->features->questions()->answerWith(this, kSoundQuestion, [](OwnerQuestion question) -> Task<std::optional<QVariant>> {
        EXPECT_EQ(question.what.value(QStringLiteral("text")).toString(), QStringLiteral("A wants to use this computer's microphone"));
        co_return QVariant(QStringLiteral("always"));
    });
    EXPECT_TRUE(await(parts->engine().allowed(link, QStringLiteral("mic"))));
    EXPECT_EQ(parts->engine().alwaysFor(rows.first().key), (QSet<QString>{"mic"}));
    devices.b->features->questions()->stopAnswering(this);
}

} // namespace
