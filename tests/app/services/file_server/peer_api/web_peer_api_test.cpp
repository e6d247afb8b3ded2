// This computer's own "/peer-api/" over the sandbox home: root-relative paths, their checks, the
// edit gate, uploads, the standard folders, previews and casting.

#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/cast_service.h"
#include "app/services/file_server/peer_api/web_peer_api.h"
#include "app/services/files/disk_room.h"
#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Adds the peer interface to the base fixture's web server, with its outside parts replaced by
// members of this class. The options are lambdas that read those members when a request comes, so
// a test can set places, indexed or uploadRoom after SetUp and the next request follows it. What
// the interface asks of them is recorded in changes, pictured and castStarts.
class WebPeerApiTest : public WebServerTest {
protected:
    void SetUp() override {
        // The base comes first, because the folder and the server used below depend on it.
        WebServerTest::SetUp();
        folder = freshFolder();
        // Casting to a target of this kind makes a fake session instead of connecting to a device.
        cast.setStarter(CastKind::parvolan, [this](CastTarget, CastStart start) { return castSession(start); });
        cast.setOwnTargets([this] { return ownTargets; });
        WebPeerApiOptions options;
        options.changed = [this] { ++changes; };
        options.places = [this] { return places; };
        options.thumbnail = [this](WebCall call, QString path) { return picture(call, path); };
        options.cast = &cast;
        // Asked afresh each time, so the room can shrink while an upload is arriving.
        options.storage = [this] { return roomOf(uploadRoom ? uploadRoom() : std::nullopt); };
        options.contentSearch = [this](QString query, std::function<QString(const QString&)> relative,
                                       std::function<bool(const QString&)> allowed) {
            return contentAnswer(std::move(query), std::move(relative), std::move(allowed));
        };
        service->addFeature(std::make_shared<WebPeerApi>(options));
    }
    // Files the content index finds, before the server's test of what the browser may see;
    // nothing: the index is not started and names are searched.
    Task<std::optional<QJsonObject>> contentAnswer(QString query, std::function<QString(const QString&)> relative,
                                                   std::function<bool(const QString&)> allowed) {
        // No value is not the same as an empty result: it sends the search back to file names,
        // while an object with empty lists would be the final answer.
        if (!indexed)
            co_return std::nullopt;
        QJsonArray inside;
        // The check is made on the full disk path, before relative turns it into the path the
        // browser sees. The query comes back as the snippet, which lets a test see that it arrived
        // here unchanged.
        for (const QString& path : std::as_const(*indexed))
            if (allowed(path))
                inside.append(QJsonObject{{"path", relative(path)}, {"snippet", query}});
        co_return QJsonObject{{"names", QJsonArray()}, {"inside", inside}};
    }
    // Takes its arguments by value, since a coroutine keeps its own copies of those and they stay
    // valid across the wait for the send.
    Task<void> picture(WebCall call, QString path) {
        // Noted before answering, so the list holds just the paths that passed the interface's
        // checks.
        pictured.append(path);
        co_await call.response->send(200, "image/jpeg", "picture");
    }
    Task<std::unique_ptr<CastSession>> castSession(CastStart start) {
        castStarts.push_back(start);
        auto session = std::make_unique<FakeCastSession>([] { return qint64(1'700'000'000'000); });
        // Taken before the ownership passes to the caller. The pointer is good only until that
        // cast ends.
        lastSession = session.get();
        co_return session;
    }
    // Sends a JSON body as a page of this server would, with an Origin naming the server's own
    // address and port.
    WebAnswerSeen post(const QByteArray& token, const QByteArray& target, const QByteArray& body) {
        return askWeb(port, {"POST", target,
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/json"}},
                             body});
    }
    // An answer without an error text gives an empty string, so a test comparing with a message
    // fails instead of crashing.
    QString error(const WebAnswerSeen& seen) const { return seen.json().value(u"error").toString(); }

    // Relative to root and without a leading slash: on disk it is root + "/" + folder, in a
    // browser's path "/" + folder.
    QString folder;
    std::optional<QStringList> indexed;
    int changes = 0;
    QList<WebPeerPlace> places;
    QStringList pictured;
    // Listens on loopback and is told of one invented interface. It is declared before cast, which
    // is built from it.
    CastMediaServer mediaServer{{.address = QHostAddress::LocalHost, .interfaces = [] {
                                     return QList<net::InterfaceAddress>{{"eth0", QHostAddress("10.0.0.1")}};
                                 }}};
    // The waits are cut to 60 and 40 milliseconds, while the tick is put an hour away so that it
    // does not come in the middle of a test.
    CastService cast{mediaServer, nullptr,
                     {.browser = nullptr, .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9},
                      .grace = Millis(60), .aWhile = Millis(40), .tickEvery = Millis(3'600'000)}};
    // The device offered for casting. Browsers name it by kind and id together, "parvolan:den".
    QList<CastTarget> ownTargets{CastTarget{.id = QStringLiteral("den"), .name = QStringLiteral("Den"),
                                            .kind = CastKind::parvolan, .model = QStringLiteral("Box"),
                                            .host = QHostAddress(QStringLiteral("10.0.0.9")), .pictures = true,
                                            .sound = true}};
    std::vector<CastStart> castStarts;
    FakeCastSession* lastSession = nullptr;
};

TEST_F(WebPeerApiTest, ListsByRootRelativePathsAndRefusesBadOnes) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    writeFile(folder + QStringLiteral("/a.txt"), "abc");
    // The leading %2F matters: the same folder sent without it is the last of the refused paths
    // below.
    const WebAnswerSeen listed = get("/peer-api/list?path=%2F" + encoded(folder), {withToken(token)});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("cache-control"), "no-store");
    const QJsonArray entries = listed.json().value(u"entries").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toObject().value(u"path").toString(), u'/' + folder + QStringLiteral("/a.txt"));
    EXPECT_EQ(entries.first().toObject().value(u"size").toInteger(), 3);
    EXPECT_EQ(get("/peer-api/hello", {withToken(token)}).json().value(u"permission").toString(), QStringLiteral("read"));

    // Decoded, these are a climb out of the root, a hidden name, a backslash, a NUL byte, and a
    // path that does not start with a slash. They share one answer, which does not tell the
    // browser what exists on the disk.
    for (const QByteArray& path : {QByteArray("%2F..%2Fetc"), QByteArray("%2F.ssh"), QByteArray("%2Fa%5Cb"),
                                  QByteArray("%2Fa%00b"), encoded(folder)}) {
        const WebAnswerSeen refused = get("/peer-api/list?path=" + path, {withToken(token)});
        EXPECT_EQ(refused.status, 400) << path.toStdString();
        EXPECT_EQ(error(refused), QStringLiteral("Invalid path")) << path.toStdString();
    }
    // A folder passes the path check and is turned away only afterwards, hence the different
    // message.
    EXPECT_EQ(error(get("/peer-api/file?path=%2F" + encoded(folder), {withToken(token)})), QStringLiteral("Not a file"));
    EXPECT_EQ(get("/peer-api/file?path=%2F" + encoded(folder) + "%2Fa.txt", {withToken(token)}).body, "abc");
    // An answer to HEAD carries no body, so there is no error text to read and the status has to
    // tell.
    EXPECT_EQ(error(askWeb(port, {"HEAD", "/peer-api/hello", {withToken(token)}, {}})), QString());
    EXPECT_EQ(askWeb(port, {"HEAD", "/peer-api/hello", {withToken(token)}, {}}).status, 404);
    // A view-only browser is turned away by the server's guard before the interface.
    EXPECT_EQ(get("/peer-api/trash-list", {withToken(token)}).status, 403);
}

TEST_F(WebPeerApiTest, ChangesNeedEditAndLeaveTheRootAlone) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QByteArray mkdir = R"({"path":"/)" + folder.toUtf8() + R"(","name":"Made"})";
    EXPECT_EQ(post(token, "/peer-api/mkdir", mkdir).status, 200);
    EXPECT_TRUE(QFileInfo(root + u'/' + folder + QStringLiteral("/Made")).isDir());
    // One successful change makes exactly one call of the changed callback.
    EXPECT_EQ(changes, 1);
    const WebAnswerSeen rootRename = post(token, "/peer-api/rename", R"({"path":"/","name":"x"})");
    EXPECT_EQ(rootRename.status, 400);
    EXPECT_EQ(error(rootRename), QStringLiteral("Storage cannot be changed"));
    // A path that is a number is refused rather than turned into text.
    EXPECT_EQ(error(post(token, "/peer-api/rename", R"({"path":5,"name":"x"})")), QStringLiteral("Invalid request"));
    // This browser may edit, so it learns that the action does not exist; one that may only view
    // gets 403 for the same request.
    EXPECT_EQ(post(token, "/peer-api/format", "{}").status, 404);
    // These two are plain GET requests, so the Origin that post adds by itself has to be given
    // here.
    const QPair<QByteArray, QByteArray> origin{"Origin", "http://localhost:" + QByteArray::number(port)};
    EXPECT_EQ(error(get("/peer-api/phone/calls", {withToken(token), origin})), QStringLiteral("No phone here"));
    EXPECT_EQ(get("/peer-api/trash-list", {withToken(token), origin}).status, 200);
    // One byte more than 64 KiB. The body is judged before the action's name: "{}" sent to the
    // same unknown action got 404 above.
    EXPECT_EQ(error(post(token, "/peer-api/format", QByteArray(65'537, ' '))), QStringLiteral("Invalid request"));

    // Path and name travel in the query, because the body is the bare content of the file.
    const QByteArray target = "/peer-api/upload?path=%2F" + encoded(folder) + "&name=up.bin";
    const QByteArray bytes(500'000, 'x');
    const auto upload = [&](const QByteArray& body) {
        return askWeb(port, {"POST", target, {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)}}, body});
    };
    EXPECT_EQ(upload(bytes).status, 200);
    EXPECT_EQ(readFile(folder + QStringLiteral("/up.bin")), bytes);
    // A name already taken is a conflict: the upload is refused and the first content stays as it
    // was.
    const WebAnswerSeen again = upload("other");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(readFile(folder + QStringLiteral("/up.bin")), bytes);
    // Hidden files are counted too, so a partial file left by the refused upload would make this
    // two. The folder "Made" is not counted.
    EXPECT_EQ(QDir(root + u'/' + folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The body in chunks of 256 KiB, as a browser streams one whose length it does not know.
QByteArray inChunks(const QByteArray& body) {
    QByteArray framed;
    // Each piece is preceded by its size in hexadecimal: a full one is 262,144 bytes, written
    // 40000, and "[1,2]" becomes "5", the five bytes and the end mark. An empty body skips the
    // loop and is the end mark alone.
    for (qsizetype at = 0; at < body.size(); at += 256 * 1024) {
        const QByteArray piece = body.mid(at, 256 * 1024);
        framed += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // The chunk of size zero ends the body; without it the server would go on waiting for more.
    return framed + "0\r\n\r\n";
}

// A body without a length is checked for room as it arrives and stops while the disk keeps its
// reserve; bodies that cannot be read are the browser's fault (400), never the server's (500).
// Nothing refused leaves a file behind.
TEST_F(WebPeerApiTest, UnreadableOrTooLargeBodiesAreRefusedAndLeaveNothing) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const qint64 mib = 1024 * 1024;
    // The room is the reserve plus 6 MiB, less what the folder holds by now, hidden files
    // included. Once the first case has left its 1 MiB there, 5 MiB remain above the reserve, and
    // the 12 MiB upload runs out of room on its way.
    uploadRoom = [this, mib]() -> std::optional<qint64> {
        qint64 used = 0;
        for (const QFileInfo& entry : QDir(root + u'/' + folder).entryInfoList(QDir::Files | QDir::Hidden))
            used += entry.size();
        return DiskRoom::kReserveBytes + 6 * mib - used;
    };
    struct Case {
        const char* what;
        QByteArray target;
        QByteArray body; // framed in chunks
        int status;
    };
    const QByteArray upload = "/peer-api/upload?path=%2F" + encoded(folder) + "&name=";
    // The order counts, since the file of the first case takes room from the second. Eighteen
    // hexadecimal digits are 72 bits, more than a 64-bit length can hold. The folder cases send a
    // list, nothing and a number where an object is needed; the list and the number are valid
    // JSON, so parsing alone does not catch them.
    const QList<Case> cases{
        {"a chunked upload that fits", upload + "small.bin", inChunks(QByteArray(mib, 'u')), 200},
        {"a chunked upload larger than the room", upload + "large.bin", inChunks(QByteArray(12 * mib, 'u')), 507},
        {"a chunk size that is no number", upload + "zz.bin", "zz\r\nabc\r\n0\r\n\r\n", 400},
        {"a chunk size beyond any length", upload + "ff.bin", QByteArray(18, 'f') + "\r\nabc\r\n0\r\n\r\n", 400},
        {"a folder made from a JSON list", "/api/create-dir", inChunks("[1,2]"), 400},
        {"a folder made from an empty body", "/api/create-dir", "0\r\n\r\n", 400},
        {"a folder made from a number", "/api/create-dir", inChunks("5"), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebRequestOut out;
        out.method = "POST";
        out.target = c.target;
        out.headers = {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                       {"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}};
        out.body = c.body;
        // Leaves the length out, so the server learns the size only as the chunks come in.
        out.withLength = false;
        const WebAnswerSeen seen = askWeb(port, out);
        // A refusal sent while the browser still sends can be reset before it is read.
        if (seen.status != 0 || c.status != 507) {
            // Checked for each case that got an answer. Only the one expecting 507 may end without
            // a status; for the others a missing answer fails here.
            EXPECT_EQ(seen.status, c.status) << seen.body.constData();
        }
        if (c.status == 507 && seen.status == 507) {
            EXPECT_TRUE(seen.json().value(u"error").toString().startsWith(u"Not enough space")) << seen.body.constData();
        }
    }
    // Hidden files are listed as well, so the remains of a broken-off upload would show.
    EXPECT_EQ(QDir(root + u'/' + folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("small.bin")});
    EXPECT_EQ(readFile(folder + QStringLiteral("/small.bin")).size(), mib);
}

TEST_F(WebPeerApiTest, AReaderIsRefusedEveryChange) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    // The right to edit is checked before the action's name, so even an unknown action gives 403
    // here and not 404.
    const WebAnswerSeen refused = post(token, "/peer-api/format", "{}");
    EXPECT_EQ(refused.status, 403);
}

TEST_F(WebPeerApiTest, HelloOffersTheStandardFoldersThatExistInsideTheRoot) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    // Of the four places below, only this one is made on disk.
    QDir().mkpath(root + u'/' + folder + QStringLiteral("/Documents"));
    places = {{QStringLiteral("Documents"), root + u'/' + folder + QStringLiteral("/Documents")},
              {QStringLiteral("Music"), root + u'/' + folder + QStringLiteral("/Music")},
              {QStringLiteral("Home"), root},
              {QStringLiteral("System"), QStringLiteral("/etc")}};
    const QJsonArray offered = get("/peer-api/hello", {withToken(token)}).json().value(u"places").toArray();
    // "Music" does not exist, "Home" is the root itself and "System" lies outside it, which leaves
    // one.
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().toObject().value(u"label").toString(), QStringLiteral("Documents"));
    EXPECT_EQ(offered.first().toObject().value(u"path").toString(), u'/' + folder + QStringLiteral("/Documents"));
}

TEST_F(WebPeerApiTest, PreviewsAreOnlyOfCheckedFiles) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    writeFile(folder + QStringLiteral("/a.jpg"), "jpeg");
    const WebAnswerSeen shown = get("/peer-api/thumbnail?path=%2F" + encoded(folder) + "%2Fa.jpg", {withToken(token)});
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body, "picture");
    // The thumbnail callback gets the full disk path, not the one the browser sent.
    EXPECT_EQ(pictured, QStringList{root + u'/' + folder + QStringLiteral("/a.jpg")});
    EXPECT_EQ(error(get("/peer-api/thumbnail", {withToken(token)})), QStringLiteral("Invalid path"));
    EXPECT_EQ(error(get("/peer-api/thumbnail?path=%2F" + encoded(folder), {withToken(token)})), QStringLiteral("Not a file"));
    EXPECT_EQ(error(get("/peer-api/thumbnail?path=%2F..%2Fa.jpg", {withToken(token)})), QStringLiteral("Invalid path"));
    // Still the one picture from above: none of the three refused requests reached the callback.
    EXPECT_EQ(pictured.size(), 1);
}

TEST_F(WebPeerApiTest, ABrowserCastsAFileAndSteersIt) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    writeFile(folder + QStringLiteral("/song.mp3"), "sound");
    const QJsonArray targets = get("/peer-api/cast/targets", {withToken(token)}).json().value(u"targets").toArray();
    ASSERT_EQ(targets.size(), 1);
    const QJsonObject den = targets.first().toObject();
    // The kind is put before the target's own id "den"; the start request below has to name it in
    // this form.
    EXPECT_EQ(den.value(u"id").toString(), QStringLiteral("parvolan:den"));
    EXPECT_EQ(den.value(u"model").toString(), QStringLiteral("Box"));
    EXPECT_TRUE(den.value(u"shows").toBool());
    // Offered as not splitting, although the target has both pictures and sound.
    EXPECT_FALSE(den.value(u"splits").toBool());
    EXPECT_FALSE(get("/peer-api/cast/state", {withToken(token)}).json().value(u"casting").toBool());

    const QByteArray song = "/" + folder.toUtf8() + "/song.mp3";
    // A well-formed id that matches no target gives 404, whereas the number sent as a target next
    // is an invalid request.
    const WebAnswerSeen gone = post(token, "/peer-api/cast/start", R"({"target":"parvolan:attic","path":")" + song + R"("})");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(error(gone), QStringLiteral("That TV is not found any more"));
    EXPECT_EQ(error(post(token, "/peer-api/cast/start", R"({"target":7,"path":")" + song + R"("})")),
              QStringLiteral("Invalid request"));

    // A sound file plays whole wherever it goes, whatever mode was asked.
    const WebAnswerSeen started = post(
        token, "/peer-api/cast/start", R"({"target":"parvolan:den","path":")" + song + R"(","mode":"pictureThere","at":4000})");
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    ASSERT_EQ(castStarts.size(), 1u);
    EXPECT_EQ(castStarts[0].mode, CastMode::both);
    // The start position is in milliseconds and reaches the session as it was sent.
    EXPECT_EQ(castStarts[0].at, Millis(4000));
    const QJsonObject casting = started.json();
    EXPECT_TRUE(casting.value(u"casting").toBool());
    EXPECT_EQ(casting.value(u"target").toString(), QStringLiteral("Den"));
    EXPECT_EQ(casting.value(u"path").toString(), QString::fromUtf8(song));
    EXPECT_EQ(casting.value(u"mode").toString(), QStringLiteral("both"));
    // The length is null, not 0, while it is not known.
    EXPECT_TRUE(casting.value(u"length").isNull());

    // Must hold before the session is used below, so the test stops here if none was made.
    ASSERT_NE(lastSession, nullptr);
    // A seek without a position is accepted but not passed on, so playback does not jump to the
    // start.
    EXPECT_EQ(post(token, "/peer-api/cast/control", R"({"do":"seek"})").status, 200);
    EXPECT_TRUE(lastSession->seeks.empty());
    post(token, "/peer-api/cast/control", R"({"do":"seek","at":90000})");
    EXPECT_EQ(lastSession->seeks, std::vector<Millis>{Millis(90'000)});
    // Text is not a JSON boolean and counts as false: the session is still called, and told to
    // unmute.
    post(token, "/peer-api/cast/control", R"({"do":"mute","muted":"yes"})");
    EXPECT_EQ(lastSession->mutes, std::vector<bool>{false});
    const WebAnswerSeen stopped = post(token, "/peer-api/cast/control", R"({"do":"stop"})");
    // The session is gone with the cast it served: only the answers tell from here on.
    EXPECT_FALSE(stopped.json().value(u"casting").toBool());
    // With the cast stopped there is nothing to steer, and the request is refused instead of
    // starting it again.
    const WebAnswerSeen nothing = post(token, "/peer-api/cast/control", R"({"do":"play"})");
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(error(nothing), QStringLiteral("Nothing is cast"));
}

TEST_F(WebPeerApiTest, SearchFindsNamesInsideTheRootOnly) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    // Eight random hexadecimal digits keep other files under the root from matching, so the count
    // of one below holds.
    const QString unique = QStringLiteral("zebra-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    writeFile(folder + u'/' + unique + QStringLiteral(".pdf"), "pdf");
    // Its name matches as well, but it lies in a hidden folder and must not be found.
    writeFile(folder + QStringLiteral("/.hidden/") + unique + QStringLiteral("-secret.txt"), "secret");
    const QJsonObject found = get("/peer-api/search?q=" + unique.toUtf8(), {withToken(token)}).json();
    const QJsonArray names = found.value(u"names").toArray();
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names.first().toObject().value(u"path").toString(), u'/' + folder + u'/' + unique + QStringLiteral(".pdf"));
    EXPECT_EQ(names.first().toObject().value(u"kind").toInt(), 4);
    // This test leaves indexed unset, so names are searched and nothing can come from inside
    // files.
    EXPECT_TRUE(found.value(u"inside").toArray().isEmpty());
    // Without a query the answer is an empty list, not every file.
    EXPECT_TRUE(get("/peer-api/search", {withToken(token)}).json().value(u"names").toArray().isEmpty());
}

TEST_F(WebPeerApiTest, SearchAnswersFromTheContentIndexWhatTheBrowserMaySee) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString at = root + u'/' + folder;
    // One file the browser may see, one in a hidden folder and one outside the root. The fake
    // index offers all three, and the server's own check, handed to it as allowed, drops the last
    // two.
    indexed = QStringList{at + QStringLiteral("/a.txt"), at + QStringLiteral("/.hidden/b.txt"), QStringLiteral("/etc/outside.txt")};
    const QJsonObject found = get("/peer-api/search?q=tax", {withToken(token)}).json();
    const QJsonArray inside = found.value(u"inside").toArray();
    ASSERT_EQ(inside.size(), 1);
    EXPECT_EQ(inside.first().toObject().value(u"path").toString(), u'/' + folder + QStringLiteral("/a.txt"));
    // The fake puts the query in the snippet, so this shows that "tax" reached the index.
    EXPECT_EQ(inside.first().toObject().value(u"snippet").toString(), QStringLiteral("tax"));
}

} // namespace
