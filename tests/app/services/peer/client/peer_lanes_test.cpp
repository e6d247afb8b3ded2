// Lanes against a small fake phone: a main port that hands out lane tickets and takes uploads,
// and lane ports that take PUT pieces and serve GET reads, all with the pinned certificate.

#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/client/peer_lanes.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/peer_stripes.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "tests/support/test_env.h"

#include <QCoroTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <limits>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& phoneIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("phone"), 2048, 3650, "7"});
    return made;
}

QString fingerprint() {
    return certificateFingerprint(QSslCertificate(phoneIdentity().certPem, QSsl::Pem).toDer());
}

constexpr qint64 kMiB = qint64(1) << 20;
const QString kUpTicket = QStringLiteral("up-ticket");
const QString kDownTicket = QStringLiteral("down-ticket");

QByteArray xorshiftBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

std::unique_ptr<http::Server> tlsServer(http::Handler handler) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(phoneIdentity().certPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(phoneIdentity().keyPem, QSsl::Rsa, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    http::ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.tls = tls;
    auto server = std::make_unique<http::Server>(options, std::move(handler));
    EXPECT_TRUE(server->start());
    return server;
}

// A request the fake phone saw, as far as the tests look at it.
struct SeenByPhone {
    QByteArray method;
    QString path;
    QUrlQuery query;
    bool bearer = false;
    int lane = -1; // the lane port's index, or -1 for the main port
    qint64 bodySize = 0;
};

// What the fake phone holds and how it behaves; shared with its handlers, which may still run
// while it closes.
struct Phone {
    QByteArray file;     // the file it serves
    QByteArray received; // what arrived of an upload
    QList<std::pair<qint64, qint64>> arrived; // [start, end) of every body that arrived, in order
    // What it offers; every answer of the main port names them, as a phone does when they change.
    QStringList features{"roads", "stripes", "uplanes", "downlanes"};
    QList<int> lanePorts; // named in every ticket
    QList<SeenByPhone> seen;
    // Per lane port: the statuses its next PUTs answer before it takes pieces (200).
    QList<std::deque<int>> putStatuses;
    // Per lane port: the status every GET answers instead of the bytes, 0 for none.
    QList<int> getStatus;
    std::optional<qint64> ticketSize; // "size" of a download ticket; the file's size when unset
    // The main upload request with lanes: this answer at once instead of the one after all pieces.
    std::optional<std::pair<int, QJsonObject>> lanesAnswer;
    qint64 have = 0; // what "/part" says it holds
    // The next one-request upload of a part: the phone reads this many bytes of its body, holds
    // them (as `have`) and reads no more, so that the upload stands still.
    std::optional<qint64> stallAfter;
    bool stalled = false;
    bool closing = false;
    int running = 0;

    // Whether the bodies that arrived cover the whole upload.
    bool complete() const {
        QList<std::pair<qint64, qint64>> ranges = arrived;
        std::sort(ranges.begin(), ranges.end());
        qint64 reach = 0;
        for (const auto& [start, end] : std::as_const(ranges)) {
            if (start > reach)
                return false;
            reach = std::max(reach, end);
        }
        return !received.isEmpty() && reach >= received.size();
    }
};

class FakePhone {
public:
    explicit FakePhone(int lanes)
        : m_phone(std::make_shared<Phone>()) {
        m_phone->putStatuses.resize(lanes);
        m_phone->getStatus.fill(0, lanes);
        std::shared_ptr<Phone> phone = m_phone;
        m_main = tlsServer([phone](http::Request& request, http::Response& response) {
            return counted(phone, mainPort(phone, request, response));
        });
        for (int i = 0; i < lanes; ++i) {
            m_lanes.push_back(tlsServer([phone, i](http::Request& request, http::Response& response) {
                return counted(phone, lanePort(phone, i, request, response));
            }));
        }
        m_phone->lanePorts = lanePorts();
    }
    ~FakePhone() {
        m_phone->closing = true;
        runUntil([this] { return m_phone->running == 0; }, 10'000);
        m_main->stop(true);
        for (const auto& lane : m_lanes)
            lane->stop(true);
    }

    Phone& phone() { return *m_phone; }
    quint16 port() const { return m_main->serverPort(); }
    QList<int> lanePorts() const {
        QList<int> ports;
        for (const auto& lane : m_lanes)
            ports.append(lane->serverPort());
        return ports;
    }
    void expectUpload(qint64 size) {
        m_phone->received = QByteArray(size, '\0');
        m_phone->arrived.clear();
    }
    QList<SeenByPhone> seenAt(int lane, const QString& path) const {
        QList<SeenByPhone> out;
        for (const SeenByPhone& one : m_phone->seen) {
            if (one.lane == lane && one.path == path)
                out.append(one);
        }
        return out;
    }

private:
    static SeenByPhone note(Phone& phone, http::Request& request, int lane, qint64 bodySize) {
        SeenByPhone one{
            request.method(), request.path(), request.query(), request.hasHeader("authorization"), lane,
            bodySize};
        phone.seen.append(one);
        return one;
    }

    // Counts the handlers still running, so that the phone closes only once they all ended.
    static QCoro::Task<void> counted(std::shared_ptr<Phone> phone, QCoro::Task<void> handler) {
        ++phone->running;
        try {
            co_await std::move(handler);
        } catch (const std::exception& e) {
            qInfo("a fake phone handler ended: %s", e.what());
        }
        --phone->running;
    }

    // Takes the first `stallAfter` bytes of a one-request upload and then stops reading until the
    // phone closes; the sender sees its upload stand still.
    static QCoro::Task<void> stalledUpload(std::shared_ptr<Phone> phone, http::Request& request) {
        const qint64 offset = request.query().queryItemValue("offset").toLongLong();
        const qint64 limit = *std::exchange(phone->stallAfter, std::nullopt);
        qint64 read = 0;
        while (read < limit) {
            const qsizetype most = qsizetype(std::min<qint64>(limit - read, 64 * 1024));
            const std::optional<QByteArray> chunk = co_await request.readChunk(most, 10'000ms);
            if (!chunk)
                break;
            phone->received.replace(offset + read, chunk->size(), *chunk);
            read += chunk->size();
        }
        phone->arrived.append({offset, offset + read});
        phone->have = offset + read;
        note(*phone, request, -1, read);
        phone->stalled = true;
        while (!phone->closing)
            co_await QCoro::sleepFor(10ms);
    }

    static QCoro::Task<void> mainPort(std::shared_ptr<Phone> phone, http::Request& request, http::Response& response) {
        if (phone->stallAfter && request.query().hasQueryItem("part") && !request.query().hasQueryItem("lanes")) {
            co_await stalledUpload(phone, request);
            co_return;
        }
        const QByteArray body = co_await request.readAll(64 * kMiB, 10'000ms);
        const SeenByPhone one = note(*phone, request, -1, body.size());
        // Answers are built before they are awaited: GCC 12 destroys temporaries there twice.
        int status = 200;
        QJsonObject answer;
        QByteArray bytes;
        if (one.path == "/pair") {
            answer = QJsonObject{{"token", "t0ken"}, {"id", QString(32, QLatin1Char('d'))}, {"permission", "edit"},
                                 {"platform", "android"}, {"features", QJsonArray::fromStringList(phone->features)}};
        } else if (one.path == "/direct") {
            answer = QJsonObject{{"ok", true}};
        } else if (one.path == "/lane-ticket") {
            const bool download = QJsonDocument::fromJson(body).object().contains("path");
            QJsonArray ports;
            for (const int port : std::as_const(phone->lanePorts))
                ports.append(port);
            answer = QJsonObject{{"ticket", download ? kDownTicket : kUpTicket}, {"ports", ports}};
            if (download)
                answer.insert("size", phone->ticketSize.value_or(phone->file.size()));
        } else if (one.path == "/part") {
            answer = QJsonObject{{"have", phone->have}};
        } else if (one.path == "/file") {
            const QStringList range = QString::fromLatin1(request.header("range")).mid(6).split('-');
            const qint64 from = range.value(0).toLongLong();
            const qint64 to = range.value(1).toLongLong();
            response.setHeader("content-range",
                               QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(phone->file.size()).toLatin1());
            status = 206;
            bytes = phone->file.mid(from, to - from + 1);
        } else if (one.query.hasQueryItem("lanes")) {
            if (phone->lanesAnswer) {
                status = phone->lanesAnswer->first;
                answer = phone->lanesAnswer->second;
            } else {
                while (!phone->complete() && !phone->closing)
                    co_await QCoro::sleepFor(10ms);
                answer = QJsonObject{{"saved", "through lanes"}};
            }
        } else {
            const qint64 offset = one.query.queryItemValue("offset").toLongLong();
            phone->received.replace(offset, body.size(), body);
            phone->arrived.append({offset, offset + body.size()});
            answer = QJsonObject{{"saved", "in one request"}};
        }
        response.setHeader("x-velk-features", phone->features.join(',').toLatin1());
        const QByteArray type = bytes.isNull() ? "application/json" : "application/octet-stream";
        if (bytes.isNull())
            bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        co_await response.send(status, type, bytes);
    }

    static QCoro::Task<void> lanePort(std::shared_ptr<Phone> phone, int lane, http::Request& request,
                                      http::Response& response) {
        const QByteArray body = co_await request.readAll(16 * kMiB, 10'000ms);
        const SeenByPhone one = note(*phone, request, lane, body.size());
        const qint64 at = one.query.queryItemValue("at").toLongLong();
        int status = 200;
        QByteArray bytes = "{}";
        if (one.method == "PUT") {
            std::deque<int>& statuses = phone->putStatuses[lane];
            if (!statuses.empty()) {
                status = statuses.front();
                statuses.pop_front();
            }
            if (status == 200 && one.query.queryItemValue("t") == kUpTicket) {
                phone->received.replace(at, body.size(), body);
                phone->arrived.append({at, at + body.size()});
            }
        } else if (phone->getStatus[lane] != 0) {
            status = phone->getStatus[lane];
        } else if (one.query.queryItemValue("t") != kDownTicket) {
            status = 403;
        } else {
            bytes = phone->file.mid(at, one.query.queryItemValue("n").toLongLong());
        }
        const QByteArray type = "application/octet-stream";
        co_await response.send(status, type, bytes);
    }

    std::shared_ptr<Phone> m_phone;
    std::unique_ptr<http::Server> m_main;
    std::vector<std::unique_ptr<http::Server>> m_lanes;
};

class PeerLanesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A paired client of `phone` whose road is the phone's own network (lanes run beside it).
    std::shared_ptr<SecurePeerClient> clientOf(FakePhone& fake) {
        auto client = std::make_shared<SecurePeerClient>(
            QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                .arg(fake.port())
                .arg(fingerprint(), QString(64, QLatin1Char('c'))));
        await(client->pair(QStringLiteral("Desk"), QString(32, QLatin1Char('a'))));
        client->useDirect(QStringLiteral("127.0.0.1"));
        fake.phone().seen.clear();
        return client;
    }

    QString writeFile(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("big.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static LaneOptions quickLanes() {
        LaneOptions lanes;
        lanes.notYetPause = 10ms;
        lanes.failurePause = 10ms;
        lanes.stopCheck = 20ms;
        return lanes;
    }

    QTemporaryDir m_dir;
};

} // namespace
TEST_F(PeerLanesTest, AnUploadGoesWholeThroughEveryLaneAndAnswersTheMainRequest) {
    FakePhone fake(3);
    const QByteArray bytes = xorshiftBytes(40 * kMiB);
    fake.expectUpload(bytes.size());
    auto client = clientOf(fake);
    ASSERT_TRUE(upLanesFit(*client, client->road(), bytes.size()));
    EXPECT_FALSE(upLanesFit(*client, client->road(), 32 * kMiB - 1));

    QList<qint64> positions;
    const std::function<void(qint64)> progress = [&](qint64 at) { positions.append(at); };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), QStringLiteral("/Inbox"));
    const std::unique_ptr<PeerReply> answer = await(sendFileLanes(
        client, client->road(), QStringLiteral("/upload"), query, writeFile(bytes), 0, bytes.size(), progress, {},
        QStringLiteral("Sending stopped"), QByteArrayLiteral("application/octet-stream"), 5000ms, quickLanes()));

    EXPECT_EQ(answer->status(), 200);
    EXPECT_EQ(QJsonDocument::fromJson(await(answer->readAll())).object().value("saved"), "through lanes");
    EXPECT_TRUE(fake.phone().received == bytes);
    const QList<SeenByPhone> main = fake.seenAt(-1, QStringLiteral("/upload"));
    ASSERT_EQ(main.size(), 1);
    EXPECT_EQ(main[0].query.queryItemValue("lanes"), kUpTicket);
    EXPECT_EQ(main[0].query.queryItemValue("path"), "/Inbox");
    EXPECT_EQ(main[0].bodySize, 0);
    EXPECT_TRUE(main[0].bearer);
    for (int lane = 0; lane < 3; ++lane) {
        const QList<SeenByPhone> puts = fake.seenAt(lane, QStringLiteral("/lane"));
        EXPECT_FALSE(puts.isEmpty()) << "lane " << lane;
        for (const SeenByPhone& put : puts)
            EXPECT_FALSE(put.bearer) << "a lane port is authorised by its ticket alone";
    }
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), bytes.size());
}

TEST_F(PeerLanesTest, LanesThatRefuseEndAndTheOthersCarryTheirPieces) {
    FakePhone fake(3);
    const QByteArray bytes = xorshiftBytes(40 * kMiB);
    fake.expectUpload(bytes.size());
    // 425 means "not yet" and costs no failure: four in a row must not end lane 0.
    fake.phone().putStatuses[0] = {425, 425, 425, 425};
    fake.phone().putStatuses[1] = {410};
    fake.phone().putStatuses[2] = {500, 500, 500};
    auto client = clientOf(fake);
    const std::unique_ptr<PeerReply> answer = await(sendFileLanes(
        client, client->road(), QStringLiteral("/upload"), {}, writeFile(bytes), 0, bytes.size(), {}, {},
        QStringLiteral("Sending stopped"), std::nullopt, 5000ms, quickLanes()));
    EXPECT_EQ(answer->status(), 200);
    EXPECT_TRUE(fake.phone().received == bytes);
    EXPECT_EQ(fake.seenAt(1, QStringLiteral("/lane")).size(), 1) << "a lane that is gone takes no more pieces";
    EXPECT_EQ(fake.seenAt(2, QStringLiteral("/lane")).size(), 3) << "three failures in a row end a lane";
    EXPECT_EQ(fake.seenAt(0, QStringLiteral("/lane")).size(), 4 + 10);
}

TEST_F(PeerLanesTest, WhenTheLanesFailTheFileGoesInOneRequest) {
    struct Case {
        const char* what;
        bool lanesGone;                                   // every lane answers 410
        std::optional<std::pair<int, QJsonObject>> main;  // the main request's own answer
        qint64 have;                                      // what the phone holds when asked
        bool asksPart;
    };
    const Case cases[] = {
        {"every lane gone: the phone is asked what it holds", true, std::nullopt, 0, true},
        {"the phone lost the lanes", false, std::make_pair(409, QJsonObject{{"error", "Those lanes are gone"}}), 0,
         false},
        {"the phone holds part of it", false, std::make_pair(409, QJsonObject{{"error", "That transfer moved on"}}),
         8 * kMiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePhone fake(3);
        const QByteArray bytes = xorshiftBytes(36 * kMiB);
        fake.expectUpload(bytes.size());
        fake.phone().received.replace(0, c.have, bytes.left(c.have));
        for (int lane = 0; lane < 3 && c.lanesGone; ++lane)
            fake.phone().putStatuses[lane] = {410};
        fake.phone().lanesAnswer = c.main;
        fake.phone().have = c.have;
        auto client = clientOf(fake);
        PeerSendOptions options;
        options.lanes = quickLanes();
        options.haltCheck = 20ms;
        await(sendResumable(client, QStringLiteral("/upload"), {}, writeFile(bytes), bytes.size(), {},
                            [](qint64) {}, options));
        EXPECT_EQ(fake.seenAt(-1, QStringLiteral("/part")).isEmpty(), !c.asksPart);
        const QList<SeenByPhone> uploads = fake.seenAt(-1, QStringLiteral("/upload"));
        ASSERT_EQ(uploads.size(), 2);
        EXPECT_TRUE(uploads[0].query.hasQueryItem("lanes"));
        EXPECT_FALSE(uploads[1].query.hasQueryItem("lanes"));
        EXPECT_EQ(uploads[1].query.queryItemValue("offset").toLongLong(), c.have);
        EXPECT_EQ(uploads[1].bodySize, bytes.size() - c.have);
        EXPECT_TRUE(fake.phone().received == bytes);
    }
}

TEST_F(PeerLanesTest, ADownloadInStripesUsesTheLanesAndRangedReadsWhereTheyEnd) {
    struct Case {
        const char* what;
        int goneLane;                    // the lane port that answers 404, or -1
        std::optional<qint64> ticketSize; // a ticket for a file of another size is no ticket
        bool lanes;
        bool rangedReads;
    };
    const Case cases[] = {
        {"all through lanes", -1, std::nullopt, true, false},
        {"a lane port's lanes are gone", 1, std::nullopt, true, true},
        {"a ticket for another size", -1, 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePhone fake(3);
        fake.phone().file = xorshiftBytes(40 * kMiB);
        fake.phone().ticketSize = c.ticketSize;
        if (c.goneLane >= 0)
            fake.phone().getStatus[c.goneLane] = 404;
        auto client = clientOf(fake);
        const QString path = m_dir.filePath(QStringLiteral("down.part"));
        QFile target(path);
        ASSERT_TRUE(target.open(QIODevice::ReadWrite | QIODevice::Truncate));
        qint64 progressed = 0;
        StripeTarget into;
        into.fd = target.handle();
        into.path = path;
        into.progress = [&](qint64 added) { progressed += added; };
        StripeOptions options;
        options.lanes = quickLanes();
        options.lanePause = 10ms;
        const qint64 size = fake.phone().file.size();
        await(fetchStripes(client, QStringLiteral("/Movies/big.bin"), QStringLiteral("5715e"), 0, size, into,
                           options));
        target.close();
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == fake.phone().file);
        EXPECT_EQ(progressed, size);

        const QList<SeenByPhone> tickets = fake.seenAt(-1, QStringLiteral("/lane-ticket"));
        ASSERT_EQ(tickets.size(), 1) << "one ticket for the whole download";
        int laneReads = 0;
        for (int lane = 0; lane < 3; ++lane) {
            for (const SeenByPhone& read : fake.seenAt(lane, QStringLiteral("/lane"))) {
                ++laneReads;
                EXPECT_FALSE(read.bearer);
            }
        }
        EXPECT_EQ(laneReads > 0, c.lanes);
        EXPECT_EQ(!fake.seenAt(-1, QStringLiteral("/file")).isEmpty(), c.rangedReads);
        if (c.goneLane >= 0) {
            EXPECT_EQ(fake.seenAt(c.goneLane, QStringLiteral("/lane")).size(), 1)
                << "the lane that met a gone port reads ranges from then on";
        }
    }
}

// The reads a striped download is cut into: the rest exactly, in order, wide while much is left
// and one piece wide at the end, so that no lane is left with a long read when the others end.
TEST(StripePieces, CoverTheRestInOrderAndNarrowTowardTheEnd) {
    constexpr qint64 kMiB = 1 << 20;
    struct Case {
        const char* what;
        qint64 start, size;
        int lanes;
        qint64 first;     // width of the first read
        std::size_t most; // reads at most
    };
    const Case cases[] = {
        {"2 GiB in four lanes", 0, 2048 * kMiB, 4, 64 * kMiB, 80},
        {"the smallest striped file", 0, 32 * kMiB, 4, 4 * kMiB, 8},
        {"resumed, odd size", 777 * kMiB + 5, 1500 * kMiB + 12345, 4, 64 * kMiB, 80},
        {"two roads of two lanes", 0, 300 * kMiB, 4, 36 * kMiB, 40},
        {"one lane", 0, 1024 * kMiB, 1, 64 * kMiB, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::pair<qint64, qint64>> pieces = stripePieces(c.start, c.size, c.lanes);
        ASSERT_FALSE(pieces.empty());
        EXPECT_LE(pieces.size(), c.most);
        EXPECT_EQ(pieces.front().first, c.start);
        EXPECT_EQ(pieces.front().second - pieces.front().first + 1, c.first);
        EXPECT_EQ(pieces.back().second, c.size - 1);
        qint64 before = std::numeric_limits<qint64>::max();
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const qint64 wide = pieces[k].second - pieces[k].first + 1;
            if (k > 0) {
                EXPECT_EQ(pieces[k].first, pieces[k - 1].second + 1) << "read " << k;
            }
            EXPECT_LE(wide, before) << "read " << k;
            EXPECT_LE(wide, 64 * kMiB);
            if (k + 1 < pieces.size()) {
                EXPECT_EQ(wide % (4 * kMiB), 0) << "read " << k;
            }
            before = wide;
        }
        // The last reads, one for each lane and more, are a single piece each.
        for (std::size_t k = pieces.size() - std::min<std::size_t>(pieces.size(), std::size_t(c.lanes));
             k < pieces.size(); ++k)
            EXPECT_LE(pieces[k].second - pieces[k].first + 1, 4 * kMiB) << "read " << k;
    }
}

TEST_F(PeerLanesTest, ASendCountsItsBytesLeftUntilItEndsButNeverAsAPull) {
    struct Case {
        const char* what;
        qint64 size;
        bool stop;                                       // the user stops it once the phone stands still
        std::optional<std::pair<int, QJsonObject>> main; // the lanes' main request answers this at once
        QString failure;                                 // empty for a send that succeeds
    };
    const Case cases[] = {
        {"done in one request", 4 * kMiB, false, std::nullopt, ""},
        {"done through lanes", 12 * kMiB, false, std::nullopt, ""},
        {"stopped in one request", 4 * kMiB, true, std::nullopt, "Sending stopped"},
        {"refused through lanes", 12 * kMiB, false, std::make_pair(500, QJsonObject{{"error", "No room"}}),
         "No room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool succeeds = c.failure.isEmpty();
        FakePhone fake(3);
        const QByteArray bytes = xorshiftBytes(c.size);
        fake.expectUpload(bytes.size());
        fake.phone().lanesAnswer = c.main;
        if (c.stop)
            fake.phone().stallAfter = 256 * 1024;
        auto client = clientOf(fake);
        PeerSendOptions options;
        options.lanes = quickLanes();
        options.lanes.smallest = 8 * kMiB;
        options.lanes.piece = kMiB;
        options.haltCheck = 20ms;
        std::optional<qint64> atStart;
        qint64 lowest = c.size;
        // The stop test is asked before the first byte moves.
        const std::function<bool()> stopped = [&] {
            if (!atStart)
                atStart = client->bytesLeft();
            return c.stop && fake.phone().stalled;
        };
        const std::function<void(qint64)> progress = [&](qint64 at) {
            EXPECT_EQ(client->bytesLeft(), c.size - at);
            EXPECT_EQ(client->pullBytesLeft(), 0);
            lowest = std::min(lowest, client->bytesLeft());
        };
        QString failure;
        try {
            await(sendResumable(client, QStringLiteral("/upload"), {}, writeFile(bytes), c.size, stopped, progress,
                                options),
                  10'000);
        } catch (const FileSystemException& e) {
            failure = e.message();
        } catch (const PeerRequestException& e) {
            failure = e.message();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(atStart, c.size) << "the whole file counts from the start";
        if (succeeds) {
            EXPECT_LT(lowest, c.size);
        }
        // Lanes cut by the end may still report their pieces; the ended send must stay uncounted.
        runUntil([] { return false; }, 200);
        EXPECT_EQ(client->bytesLeft(), 0);
        EXPECT_EQ(client->pullBytesLeft(), 0);
    }
}

TEST_F(PeerLanesTest, LanesThatAppearOnTheRoadOfAOneRequestUploadCarryItsRest) {
    FakePhone fake(3);
    fake.phone().features = {"roads", "stripes"}; // no upload lanes yet
    const QByteArray bytes = xorshiftBytes(40 * kMiB);
    fake.expectUpload(bytes.size());
    // An odd count, so that the rest starts inside a piece.
    const qint64 held = kMiB + 12'345;
    fake.phone().stallAfter = held;
    auto client = clientOf(fake);
    const QUrl road = client->road();
    PeerSendOptions options;
    options.lanes = quickLanes();
    options.lanes.smallest = 8 * kMiB; // what stands in the buffers of the stalled upload stays below it
    options.lanes.piece = 2 * kMiB;
    options.haltCheck = 20ms;

    bool done = false;
    std::exception_ptr failure;
    [](std::shared_ptr<SecurePeerClient> c, QString file, qint64 size, PeerSendOptions o, bool& ended,
       std::exception_ptr& out) -> QCoro::Task<void> {
        const QString path = QStringLiteral("/upload");
        const QUrlQuery query;
        const std::function<bool()> stopped;
        const std::function<void(qint64)> progress = [](qint64) {};
        try {
            co_await sendResumable(c, path, query, file, size, stopped, progress, o);
        } catch (...) {
            out = std::current_exception();
        }
        ended = true;
    }(client, writeFile(bytes), bytes.size(), options, done, failure);
    ASSERT_TRUE(runUntil([&] { return fake.phone().stalled; }, 30'000));

    // The roads settle again while nothing fits lanes: the upload goes on as it is.
    client->holdRoads();
    client->releaseRoads();
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(done);
    EXPECT_TRUE(fake.seenAt(-1, QStringLiteral("/part")).isEmpty());

    // The phone starts offering lanes; the direct link hears it and settles the roads, which stay.
    fake.phone().features.append(QStringLiteral("uplanes"));
    await(client->direct(QStringLiteral("state")));
    client->holdRoads();
    client->releaseRoads();
    // Generous: the sanitizer build under a full machine moves the rest at a few MB/s.
    ASSERT_TRUE(runUntil([&] { return done; }, 60'000));
    if (failure)
        std::rethrow_exception(failure);
    EXPECT_EQ(client->road(), road);

    const QList<SeenByPhone> uploads = fake.seenAt(-1, QStringLiteral("/upload"));
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_FALSE(uploads[0].query.hasQueryItem("lanes"));
    EXPECT_EQ(uploads[0].query.queryItemValue("offset"), "0");
    EXPECT_EQ(uploads[1].query.queryItemValue("lanes"), kUpTicket);
    EXPECT_EQ(uploads[1].query.queryItemValue("part"), uploads[0].query.queryItemValue("part"));
    EXPECT_EQ(uploads[1].query.queryItemValue("offset").toLongLong(), held);
    EXPECT_FALSE(fake.seenAt(-1, QStringLiteral("/part")).isEmpty()) << "the rest starts where the phone stands";

    // The pieces follow each other from what the phone held to the end: nothing twice, no gap.
    QList<std::pair<qint64, qint64>> pieces;
    for (int lane = 0; lane < 3; ++lane) {
        for (const SeenByPhone& put : fake.seenAt(lane, QStringLiteral("/lane")))
            pieces.append({put.query.queryItemValue("at").toLongLong(), put.bodySize});
    }
    std::sort(pieces.begin(), pieces.end());
    qint64 next = held;
    for (const auto& [at, length] : std::as_const(pieces)) {
        EXPECT_EQ(at, next);
        next = at + length;
    }
    EXPECT_EQ(next, bytes.size());
    EXPECT_TRUE(fake.phone().received == bytes);
}
