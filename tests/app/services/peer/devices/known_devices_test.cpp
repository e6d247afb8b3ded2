/*
 * Checks the record kept for each known device and the saved list around it: JSON form, merging,
 * ordering, the size limit, standing permissions and this device's own id. The record tests work
 * on plain values. The list tests run a KnownDevices over a SettingsStore in a temporary folder,
 * change it through remember, allowAlways and forget, and compare the list in memory with the text
 * saved under its key. Calling reopen plays a restart, so whatever passes after it must have
 * reached the file.
 */
#include "app/core/store/settings_store.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/devices/known_devices.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace parvolan;
using parvolan::test::await;

namespace {

// A full-length fingerprint of 64 equal characters; a test picks a different letter to mean a
// different certificate.
QString fingerprint(char c) {
    return QString(64, QLatin1Char(c));
}

// Without a fingerprint by default, and with address, port, permission and scope unset, so a test
// sets just the fields it is about.
KnownDevice device(const QString& id, qint64 lastMs, std::optional<QString> fp = std::nullopt) {
    return KnownDevice{id, QStringLiteral("Name ") + id, QDateTime::fromMSecsSinceEpoch(lastMs), fp, {}, {}, {}, {}};
}

std::optional<KnownDevice> fromText(const char* text) {
    // The text is wrapped in an array so that a bare string or a nested array can also be tried as
    // a record. Text that does not parse leaves the array empty, and at(0) then gives an undefined
    // value.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return KnownDevice::fromJson(document.array().at(0));
}

TEST(KnownDeviceTest, SavedFormKeepsTheFieldOrderAndRoundTrips) {
    // The name holds quotes and a non-ASCII letter, so both escaping and UTF-8 output are covered.
    const KnownDevice full{QStringLiteral("0123456789abcdef0123456789abcdef"),
                           QStringLiteral("Ann's \"laptop\" \u00e9"),
                           QDateTime::fromMSecsSinceEpoch(1700000000123),
                           fingerprint('a'),
                           QStringLiteral("192.168.1.20"),
                           45678,
                           QStringLiteral("edit"),
                           QStringList{QStringLiteral("/Documents"), QStringLiteral("/Music")}};
    // Compared byte by byte, because the field order is part of the saved form. QJsonObject keeps
    // its keys sorted, so writing one out could not give id, name, last in this order.
    EXPECT_EQ(full.toJson(),
              QByteArray("{\"id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"Ann's \\\"laptop\\\" \xc3\xa9\","
                         "\"last\":1700000000123,\"fp\":\"") +
                  fingerprint('a').toLatin1() +
                  "\",\"address\":\"192.168.1.20\",\"port\":45678,\"allow\":\"edit\","
                  "\"allowScope\":[\"/Documents\",\"/Music\"]}");

    // Unset fields are left out rather than written as null, and a time before 1970 is valid.
    const KnownDevice bare = device(QStringLiteral("b"), -5);
    EXPECT_EQ(bare.toJson(), QByteArray("{\"id\":\"b\",\"name\":\"Name b\",\"last\":-5}"));

    KnownDevice emptyScope = full;
    // An empty scope is not the same as no scope, and the round trip must keep the two apart.
    emptyScope.allowScope = QStringList{};
    for (const KnownDevice& record : {full, bare, emptyScope}) {
        const QJsonDocument document = QJsonDocument::fromJson(record.toJson());
        ASSERT_TRUE(document.isObject()) << record.toJson().constData();
        EXPECT_EQ(KnownDevice::fromJson(document.object()), record) << record.toJson().constData();
    }
}

TEST(KnownDeviceTest, ReadsOnlyWellFormedRecords) {
    struct Case {
        const char* json;
        bool readable;
    };
    // A field of the wrong type refuses the whole record, while null in an optional field counts
    // as absent. The time must be a whole number of milliseconds within 8640000000000000 either
    // side of zero: the negative limit is read, and one past the positive limit is refused.
    const std::vector<Case> cases = {
        {R"("text")", false},
        {R"([])", false},
        {R"({"name":"n","last":1})", false},
        {R"({"id":7,"name":"n","last":1})", false},
        {R"({"id":"i","name":null,"last":1})", false},
        {R"({"id":"i","name":"n","last":"1"})", false},
        {R"({"id":"i","name":"n","last":1.5})", false},
        {R"({"id":"i","name":"n","last":8640000000000001})", false},
        {R"({"id":"i","name":"n","last":-8640000000000000})", true},
        {R"({"id":"i","name":"n","last":1,"fp":5})", false},
        {R"({"id":"i","name":"n","last":1,"address":["10.0.0.1"]})", false},
        {R"({"id":"i","name":"n","last":1,"port":"45678"})", false},
        {R"({"id":"i","name":"n","last":1,"port":45678.5})", false},
        {R"({"id":"i","name":"n","last":1,"fp":null,"address":null,"port":null})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromText(c.json).has_value(), c.readable) << c.json;

    // Permission fields are read more leniently than fp or port: an unknown word or a scope that
    // is not a list is dropped, and the record survives without any permission.
    const auto lenient = fromText(R"({"id":"i","name":"n","last":1,"fp":null,"port":null,"allow":"admin",)"
                                  R"("allowScope":"/Documents"})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->fp, std::nullopt);
    EXPECT_EQ(lenient->port, std::nullopt);
    EXPECT_EQ(lenient->allow, std::nullopt);
    EXPECT_EQ(lenient->allowScope, std::nullopt);

    // Only the entry that is not a string is dropped from the scope; the others keep their order.
    const auto mixedScope = fromText(R"({"id":"i","name":"n","last":1,"allow":"read","allowScope":["/a",3,"/b"]})");
    ASSERT_TRUE(mixedScope);
    EXPECT_EQ(mixedScope->allow, QStringLiteral("read"));
    EXPECT_EQ(mixedScope->allowScope, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
}

TEST(KnownDeviceTest, MergeTakesWhatTheNewerRecordKnows) {
    KnownDevice older = device(QStringLiteral("old"), 10, fingerprint('a'));
    older.address = QStringLiteral("10.0.0.1");
    older.port = 45678;
    older.allow = QStringLiteral("edit");
    older.allowScope = QStringList{QStringLiteral("/Work")};

    // Knows just a name and a time. Those two replace the older values, and every field it leaves
    // unset must fall back to the older record.
    KnownDevice sparse = device(QStringLiteral("new"), 20);
    sparse.name = QStringLiteral("Renamed");
    const KnownDevice kept = KnownDevice::merge(older, sparse);
    // The older record's id stays, even though the newer one came in under "new".
    EXPECT_EQ(kept.id, older.id);
    EXPECT_EQ(kept.name, QStringLiteral("Renamed"));
    EXPECT_EQ(kept.last, sparse.last);
    EXPECT_EQ(kept.fp, older.fp);
    EXPECT_EQ(kept.address, older.address);
    EXPECT_EQ(kept.port, older.port);
    EXPECT_EQ(kept.allow, older.allow);
    EXPECT_EQ(kept.allowScope, older.allowScope);

    // A newer permission brings its own scope, even when that is the whole storage.
    KnownDevice granting = device(QStringLiteral("new"), 30, fingerprint('b'));
    granting.address = QStringLiteral("10.0.0.2");
    granting.port = 1234;
    granting.allow = QStringLiteral("read");
    const KnownDevice replaced = KnownDevice::merge(older, granting);
    EXPECT_EQ(replaced.fp, granting.fp);
    EXPECT_EQ(replaced.address, granting.address);
    EXPECT_EQ(replaced.port, 1234);
    EXPECT_EQ(replaced.allow, QStringLiteral("read"));
    // Permission and scope move as a pair. Keeping "/Work" from the older record would tie the new
    // "read" to a scope it did not come with.
    EXPECT_EQ(replaced.allowScope, std::nullopt);
}

TEST(KnownDevicesIdTest, NewIdsHaveTheDeviceIdForm) {
    const QString first = KnownDevices::newId();
    EXPECT_TRUE(KnownDevices::isDeviceId(first)) << first.toStdString();
    EXPECT_NE(first, KnownDevices::newId());
    // Each text misses the form of 32 lower-case hex digits in one way: empty, capitals, 31
    // characters, 33 characters, a "g", a trailing newline. The newline matters because "$" in a
    // regular expression can match just before it.
    for (const char* text : {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                             "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg",
                             "0123456789abcdef0123456789abcdef\n"})
        EXPECT_FALSE(KnownDevices::isDeviceId(QString::fromLatin1(text))) << text;
}

// Gives each test its own settings file, a store over it and a list over the store, and collects
// log lines in m_log.
class KnownDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        reopen();
        LoggingService::setSink([this](const LogRecord& record) { m_log.append(record.line); });
    }

    // The sink captures this fixture, so it has to be cleared before the fixture is destroyed.
    void TearDown() override { LoggingService::setSink({}); }

    // A fresh store over the same file and a fresh, unloaded list: what the next run sees.
    void reopen() {
        // There is no store on the first call, from SetUp. Later the pending writes must reach the
        // disk first, since the new store starts from the file.
        if (m_store) {
            ASSERT_TRUE(await(store().flush()));
        }
        useStore(std::make_unique<SettingsStore>(m_dir.filePath("settings.json")));
    }
    // A fresh, unloaded list kept in `store`.
    void useStore(std::unique_ptr<SettingsStore> store) {
        // The old list refers to the old store, so it has to go before that store is replaced.
        m_known.reset();
        m_store = std::move(store);
        m_known = std::make_unique<KnownDevices>(*m_store);
    }

    SettingsStore& store() { return *m_store; }
    KnownDevices& known() { return *m_known; }

    // A failed ASSERT in a helper ends the helper, not the test: the failure is reported and the
    // caller goes on.
    void storeText(const QString& key, const QString& text) { ASSERT_TRUE(await(store().setString(key, text))); }

    QStringList ids() {
        QStringList result;
        for (const KnownDevice& device : known().devices())
            result.append(device.id);
        return result;
    }

    // The ids in the saved list, in saved order.
    QStringList savedIds() {
        QStringList result;
        // Read from the store's text rather than from the list, so a change that was made but not
        // saved shows up. A missing key gives an empty result.
        const QString text = store().getString(KnownDevices::kKnownKey).value_or(QString());
        for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array())
            result.append(value.toObject().value(QStringLiteral("id")).toString());
        return result;
    }

    QTemporaryDir m_dir;
    QStringList m_log;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<KnownDevices> m_known; // goes before the store it keeps its list in
};

TEST_F(KnownDevicesTest, LoadOrdersByTimeAndKeepsTheStoredId) {
    const QString self = QStringLiteral("00112233445566778899aabbccddeeff");
    storeText(KnownDevices::kIdKey, self);
    storeText(KnownDevices::kKnownKey, QStringLiteral("[") + QString::fromUtf8(device("a", 100).toJson()) +
                                           "," + QString::fromUtf8(device("b", 300).toJson()) + "," +
                                           QString::fromUtf8(device("c", 200).toJson()) + "]");
    await(known().load());
    EXPECT_EQ(known().selfId(), self);
    // The saved times 100, 300 and 200 come out newest first, whatever their order in the text.
    EXPECT_EQ(ids(), (QStringList{"b", "c", "a"}));
    // An id read from the store was not made by this list, and an empty id does not count as made
    // here either.
    EXPECT_FALSE(known().madeHere(self));
    EXPECT_FALSE(known().madeHere(QString()));
}

TEST_F(KnownDevicesTest, AMissingOrMalformedIdIsReplacedAndStored) {
    for (const char* stored : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef\n"}) {
        // The empty text stands for no stored id at all, since nothing is written for it.
        SCOPED_TRACE(stored);
        if (*stored)
            storeText(KnownDevices::kIdKey, QString::fromLatin1(stored));
        await(known().load());
        const QString self = known().selfId().value_or(QString());
        EXPECT_TRUE(KnownDevices::isDeviceId(self));
        EXPECT_EQ(store().getString(KnownDevices::kIdKey), self);
        EXPECT_TRUE(known().madeHere(self));
        EXPECT_FALSE(known().madeHere(QString()));
        EXPECT_FALSE(known().madeHere(KnownDevices::newId()));
        // The next round needs an unloaded list; its storeText then replaces the id just made.
        reopen();
    }
}

TEST_F(KnownDevicesTest, LoadsStartedTogetherShareOneId) {
    int idWrites = 0;
    QObject::connect(&store(), &SettingsStore::changed, [&](const QString& key) {
        if (key == KnownDevices::kIdKey)
            ++idWrites;
    });
    int published = 0;
    QObject::connect(&known(), &KnownDevices::devicesChanged, [&] { ++published; });
    QCoro::Task<void> first = known().load();
    // Started before the first load is awaited, so the two can overlap, and they are awaited in
    // reverse order. If each made its own id, the second would overwrite the first and idWrites
    // would be 2.
    QCoro::Task<void> second = known().load();
    await(std::move(second));
    await(std::move(first));
    await(known().load());
    EXPECT_EQ(idWrites, 1);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), known().selfId());
    EXPECT_TRUE(known().madeHere(known().selfId().value_or(QString())));
}

TEST_F(KnownDevicesTest, ABadRecordLosesOnlyItselfAndTheStoredTextIsKeptAside) {
    // Two entries are unreadable here: a record whose fp is a number and a bare string. The good
    // records on either side of them must still load.
    const QString stored = QStringLiteral("[") + QString::fromUtf8(device("a", 100).toJson()) +
                           R"(,{"id":"bad","name":"Bad","last":150,"fp":5},)" +
                           QString::fromUtf8(device("b", 200).toJson()) + R"(,"stray"])";
    storeText(KnownDevices::kKnownKey, stored);
    await(known().load());
    EXPECT_EQ(ids(), (QStringList{"b", "a"}));
    // Loading alone sets nothing aside, because the stored text is still whole. It is kept at the
    // first save that would drop the bad entries, which is the remember below.
    EXPECT_FALSE(store().contains(KnownDevices::kUnreadableKey));
    EXPECT_FALSE(m_log.isEmpty());

    await(known().remember(device("c", 300)));
    EXPECT_EQ(savedIds(), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(store().getStringList(KnownDevices::kUnreadableKey), QStringList{stored});

    // A list read whole later leaves what was kept alone.
    reopen();
    await(known().load());
    await(known().forget(QStringLiteral("c")));
    EXPECT_EQ(savedIds(), (QStringList{"b", "a"}));
    EXPECT_EQ(store().getStringList(KnownDevices::kUnreadableKey), QStringList{stored});
}

TEST_F(KnownDevicesTest, AnUnreadableListIsKeptAsideBeforeEverySaveThatReplacesIt) {
    // One text is cut off in the middle, the other is valid JSON but an object instead of a list.
    // Both must count as an unreadable list.
    const QStringList unreadable = {QStringLiteral("[{\"id\":"), QStringLiteral("{\"id\":\"a\"}")};
    for (const QString& text : unreadable) {
        SCOPED_TRACE(text.toStdString());
        reopen();
        storeText(KnownDevices::kKnownKey, text);
        await(known().load());
        EXPECT_TRUE(known().devices().isEmpty());
        EXPECT_EQ(store().getString(KnownDevices::kKnownKey), text);
        // Forgetting an id that is not there still saves, which makes it the smallest change that
        // replaces the unreadable text.
        await(known().forget(QStringLiteral("nobody")));
        EXPECT_EQ(store().getString(KnownDevices::kKnownKey), QStringLiteral("[]"));
    }
    // The second unreadable list joins the first rather than replacing it.
    EXPECT_EQ(store().getStringList(KnownDevices::kUnreadableKey), unreadable);
}

// A store whose file can never be written: its folder's place is taken by a plain file.
std::unique_ptr<SettingsStore> unwritableStore(const QTemporaryDir& dir) {
    QFile blocker(dir.filePath("blocker"));
    // Opening for writing is enough to create the file, and QFile closes it at the end of the
    // function. The store's path then runs through a plain file, where no folder can be made.
    blocker.open(QIODevice::WriteOnly);
    return std::make_unique<SettingsStore>(dir.filePath("blocker/settings.json"));
}

TEST_F(KnownDevicesTest, AnIdThatCannotBeStoredFailsTheLoadUntilALaterLoadWorks) {
    useStore(unwritableStore(m_dir));
    // A new id that cannot be written must not be used: it would be gone after a restart and peers
    // would see another device. So the load throws and selfId stays unset.
    EXPECT_THROW(await(known().load()), std::runtime_error);
    EXPECT_EQ(known().selfId(), std::nullopt);

    // The disk takes writes again: the next load ends with an id that reaches the file.
    ASSERT_TRUE(QFile::remove(m_dir.filePath("blocker")));
    await(known().load());
    ASSERT_TRUE(known().selfId());
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), known().selfId());
    // The next write carries everything the store holds, the id too.
    ASSERT_TRUE(await(store().setBool(QStringLiteral("probe"), true)));
    // A second store reads the file afresh, so this checks what is on disk and not what the first
    // store holds in memory.
    EXPECT_EQ(SettingsStore(m_dir.filePath("blocker/settings.json")).getString(KnownDevices::kIdKey), known().selfId());
}

TEST_F(KnownDevicesTest, AnUnreadableListThatCannotBeKeptAsideIsNotReplaced) {
    useStore(unwritableStore(m_dir));
    // The store keeps values in memory even when its file cannot be written.
    EXPECT_FALSE(await(store().setString(KnownDevices::kIdKey, KnownDevices::newId())));
    EXPECT_FALSE(await(store().setString(KnownDevices::kKnownKey, QStringLiteral("not json"))));
    // This load succeeds because a well-formed id is already in the store's memory, so no new one
    // has to be written as in the test above.
    await(known().load());
    // Saving the new list would destroy the only copy of the old text, so remember throws when
    // that text cannot be kept aside, and the stored value stays as it was.
    EXPECT_THROW(await(known().remember(device("a", 100))), std::runtime_error);
    EXPECT_EQ(store().getString(KnownDevices::kKnownKey), QStringLiteral("not json"));
}

TEST_F(KnownDevicesTest, ChangingTheListBeforeLoadKeepsWhatWasStored) {
    storeText(KnownDevices::kKnownKey, QStringLiteral("[") + QString::fromUtf8(device("a", 100).toJson()) + "]");
    // No load has run yet. Without reading the stored list first, this save would leave "b" alone
    // and lose "a".
    await(known().remember(device("b", 200)));
    EXPECT_EQ(savedIds(), (QStringList{"b", "a"}));
}

TEST_F(KnownDevicesTest, RememberUpdatesMovesFirstAndSaves) {
    await(known().load());
    KnownDevice first = device("a", 100, fingerprint('a'));
    first.address = QStringLiteral("10.0.0.1");
    first.port = 45678;
    await(known().remember(first));
    await(known().allowAlways(QStringLiteral("a"), QStringLiteral("edit"), QStringList{QStringLiteral("/Work")}));
    await(known().remember(device("b", 200)));

    // Brings a new name and time but no fingerprint, address, port or permission, so those must
    // survive from the earlier calls.
    KnownDevice again = device("a", 300);
    again.name = QStringLiteral("New name");
    await(known().remember(again));
    // "b" was in front after it was remembered; updating "a" moves it back to the front without
    // adding a second entry.
    EXPECT_EQ(ids(), (QStringList{"a", "b"}));
    const KnownDevice merged = *known().byId(QStringLiteral("a"));
    EXPECT_EQ(merged.name, QStringLiteral("New name"));
    EXPECT_EQ(merged.last, again.last);
    EXPECT_EQ(merged.fp, first.fp);
    EXPECT_EQ(merged.address, first.address);
    EXPECT_EQ(merged.port, 45678);
    EXPECT_EQ(merged.allow, QStringLiteral("edit"));
    EXPECT_EQ(merged.allowScope, QStringList{QStringLiteral("/Work")});

    reopen();
    await(known().load());
    // Compares the whole record after a restart, so a field that was merged in memory but not
    // saved would show here.
    EXPECT_EQ(known().byId(QStringLiteral("a")), merged);
    EXPECT_EQ(known().byId(std::nullopt), std::nullopt);
    EXPECT_EQ(known().byId(QStringLiteral("zz")), std::nullopt);
}

TEST_F(KnownDevicesTest, ThisDeviceIsNeverRemembered) {
    await(known().load());
    await(known().remember(device(*known().selfId(), 100)));
    EXPECT_TRUE(known().devices().isEmpty());
    // The call is dropped before any save, so the key is not even created with an empty list.
    EXPECT_FALSE(store().contains(KnownDevices::kKnownKey));
}

TEST_F(KnownDevicesTest, TheThirtyFirstDevicePushesOutTheLeastRecent) {
    await(known().load());
    // The bound is inclusive, so this remembers one device more than the limit: d0 to d30, with
    // times 1000 to 1030. d0 is the oldest and has to go.
    for (int i = 0; i <= KnownDevices::kLimit; ++i)
        await(known().remember(device(QStringLiteral("d%1").arg(i), 1000 + i)));
    ASSERT_EQ(known().devices().size(), KnownDevices::kLimit);
    EXPECT_EQ(known().devices().first().id, QStringLiteral("d30"));
    EXPECT_EQ(known().byId(QStringLiteral("d0")), std::nullopt);
    EXPECT_TRUE(known().byId(QStringLiteral("d1")));
    EXPECT_EQ(savedIds(), ids());

    // Remembering a kept device again moves it first instead of dropping another.
    await(known().remember(device("d1", 5000)));
    EXPECT_EQ(known().devices().size(), KnownDevices::kLimit);
    EXPECT_EQ(known().devices().first().id, QStringLiteral("d1"));
    EXPECT_TRUE(known().byId(QStringLiteral("d2")));
}

TEST_F(KnownDevicesTest, AChangedFingerprintIsKeptApartWithoutPermission) {
    await(known().load());
    KnownDevice original = device("0123456789abcdef0123456789abcdef", 100, fingerprint('a'));
    await(known().remember(original));
    await(known().allowAlways(original.id, QStringLiteral("edit"), QStringList{QStringLiteral("/Work")}));
    // Read back because allowAlways changed the stored record; the comparisons below need it with
    // its permission.
    original = *known().byId(original.id);

    // A fingerprint that is not of full length makes the whole record be ignored, so not even its
    // newer time is taken.
    await(known().remember(device(original.id, 200, QStringLiteral("short"))));
    EXPECT_EQ(known().devices(), QList<KnownDevice>{original});

    KnownDevice impostor = device(original.id, 300, fingerprint('b'));
    impostor.address = QStringLiteral("10.0.0.9");
    impostor.port = 4000;
    // The newcomer claims a permission of its own, which must not be stored.
    impostor.allow = QStringLiteral("edit");
    await(known().remember(impostor));
    // The known id now comes with another certificate, so the newcomer gets its own entry, under
    // the first 32 characters of its fingerprint. Here that is 32 times "b", which also has the
    // form of a device id.
    const QString key = fingerprint('b').left(32);
    EXPECT_EQ(ids(), (QStringList{key, original.id}));
    const KnownDevice apart = *known().byId(key);
    EXPECT_EQ(apart.fp, impostor.fp);
    EXPECT_EQ(apart.address, impostor.address);
    EXPECT_EQ(apart.port, 4000);
    EXPECT_EQ(apart.allow, std::nullopt);
    EXPECT_EQ(apart.allowScope, std::nullopt);
    // The original entry keeps its time, fingerprint and permission; nothing from the newcomer is
    // merged into it.
    EXPECT_EQ(known().byId(original.id), original);
    EXPECT_EQ(savedIds(), ids());
}

TEST_F(KnownDevicesTest, StandingPermissionNeedsACertificateAndClearsWithItsScope) {
    await(known().load());
    await(known().remember(device("plain", 100)));
    await(known().remember(device("pinned", 200, fingerprint('c'))));

    // Without a fingerprint there is no certificate to tie a standing permission to, so the call
    // changes nothing. Nor does granting to an unknown id below create an entry.
    await(known().allowAlways(QStringLiteral("plain"), QStringLiteral("edit")));
    EXPECT_EQ(known().byId(QStringLiteral("plain"))->allow, std::nullopt);
    await(known().allowAlways(QStringLiteral("unknown"), QStringLiteral("read")));
    EXPECT_EQ(ids(), (QStringList{"pinned", "plain"}));

    await(known().allowAlways(QStringLiteral("pinned"), QStringLiteral("read"), QStringList{QStringLiteral("/Music")}));
    EXPECT_EQ(known().byId(QStringLiteral("pinned"))->allow, QStringLiteral("read"));
    EXPECT_EQ(known().byId(QStringLiteral("pinned"))->allowScope, QStringList{QStringLiteral("/Music")});

    // No permission clears the scope as well, even though a scope is passed along. The reopen then
    // shows that the clearing was saved.
    await(known().allowAlways(QStringLiteral("pinned"), std::nullopt, QStringList{QStringLiteral("/Music")}));
    reopen();
    await(known().load());
    EXPECT_EQ(ids(), (QStringList{"pinned", "plain"}));
    EXPECT_EQ(known().byId(QStringLiteral("pinned"))->allow, std::nullopt);
    EXPECT_EQ(known().byId(QStringLiteral("pinned"))->allowScope, std::nullopt);
}

TEST_F(KnownDevicesTest, ForgetRemovesEveryEntryWithTheId) {
    // Two records share the id "a", with "b" between them by time. Removing only the first match
    // would leave the older "a" in the list.
    storeText(KnownDevices::kKnownKey, QStringLiteral("[") + QString::fromUtf8(device("a", 300).toJson()) + "," +
                                           QString::fromUtf8(device("b", 200).toJson()) + "," +
                                           QString::fromUtf8(device("a", 100).toJson()) + "]");
    await(known().load());
    await(known().forget(QStringLiteral("a")));
    EXPECT_EQ(ids(), QStringList{"b"});
    EXPECT_EQ(savedIds(), QStringList{"b"});
}

TEST_F(KnownDevicesTest, UseSelfIdAdoptsOnlyAWellFormedId) {
    await(known().load());
    const auto before = known().selfId();
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too: it has to
    // name the id and repeat the refused text.
    try {
        await(known().useSelfId(QStringLiteral("NOT-AN-ID")));
        FAIL() << "a malformed id was adopted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("id"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("NOT-AN-ID"), std::string::npos);
    }
    // A refused id leaves both the list's own value and the stored one as they were.
    EXPECT_EQ(known().selfId(), before);
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), before);

    const QString adopted = QStringLiteral("ffeeddccbbaa99887766554433221100");
    await(known().useSelfId(adopted));
    EXPECT_EQ(known().selfId(), adopted);
    EXPECT_EQ(store().getString(KnownDevices::kIdKey), adopted);
    // An adopted id becomes this device's id but was not generated here, so madeHere tells the two
    // apart.
    EXPECT_FALSE(known().madeHere(adopted));
}

} // namespace
