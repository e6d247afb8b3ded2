// This computer's own "/peer-api/" over the sandbox home: root-relative paths, their checks, the
// edit gate and uploads.

#include "app/services/file_server/peer_api/web_peer_api.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class WebPeerApiTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        WebPeerApiOptions options;
        options.changed = [this] { ++changes; };
        service->addFeature(std::make_shared<WebPeerApi>(options));
        folder = freshFolder();
    }
    WebAnswerSeen post(const QByteArray& token, const QByteArray& target, const QByteArray& body) {
        return askWeb(port, {"POST", target,
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/json"}},
                             body});
    }
    QString error(const WebAnswerSeen& seen) const { return seen.json().value(u"error").toString(); }

    QString folder;
    int changes = 0;
};

TEST_F(WebPeerApiTest, ListsByRootRelativePathsAndRefusesBadOnes) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    writeFile(folder + QStringLiteral("/a.txt"), "abc");
    const WebAnswerSeen listed = get("/peer-api/list?path=%2F" + encoded(folder), {withToken(token)});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("cache-control"), "no-store");
    const QJsonArray entries = listed.json().value(u"entries").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toObject().value(u"path").toString(), u'/' + folder + QStringLiteral("/a.txt"));
    EXPECT_EQ(entries.first().toObject().value(u"size").toInteger(), 3);
    EXPECT_EQ(get("/peer-api/hello", {withToken(token)}).json().value(u"permission").toString(), QStringLiteral("read"));

    for (const QByteArray path : {QByteArray("%2F..%2Fetc"), QByteArray("%2F.ssh"), QByteArray("%2Fa%5Cb"),
                                  QByteArray("%2Fa%00b"), encoded(folder)}) {
        const WebAnswerSeen refused = get("/peer-api/list?path=" + path, {withToken(token)});
        EXPECT_EQ(refused.status, 400) << path.toStdString();
        EXPECT_EQ(error(refused), QStringLiteral("Invalid path")) << path.toStdString();
    }
    EXPECT_EQ(error(get("/peer-api/file?path=%2F" + encoded(folder), {withToken(token)})), QStringLiteral("Not a file"));
    EXPECT_EQ(get("/peer-api/file?path=%2F" + encoded(folder) + "%2Fa.txt", {withToken(token)}).body, "abc");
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
    EXPECT_EQ(changes, 1);
    const WebAnswerSeen rootRename = post(token, "/peer-api/rename", R"({"path":"/","name":"x"})");
    EXPECT_EQ(rootRename.status, 400);
    EXPECT_EQ(error(rootRename), QStringLiteral("Storage cannot be changed"));
    EXPECT_EQ(error(post(token, "/peer-api/rename", R"({"path":5,"name":"x"})")), QStringLiteral("Invalid request"));
    EXPECT_EQ(post(token, "/peer-api/format", "{}").status, 404);
    const QPair<QByteArray, QByteArray> origin{"Origin", "http://localhost:" + QByteArray::number(port)};
    EXPECT_EQ(error(get("/peer-api/phone/calls", {withToken(token), origin})), QStringLiteral("No phone here"));
    EXPECT_EQ(get("/peer-api/trash-list", {withToken(token), origin}).status, 200);
    EXPECT_EQ(error(post(token, "/peer-api/format", QByteArray(65'537, ' '))), QStringLiteral("Invalid request"));

    const QByteArray target = "/peer-api/upload?path=%2F" + encoded(folder) + "&name=up.bin";
    const QByteArray bytes(500'000, 'x');
    const auto upload = [&](const QByteArray& body) {
        return askWeb(port, {"POST", target, {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)}}, body});
    };
    EXPECT_EQ(upload(bytes).status, 200);
    EXPECT_EQ(readFile(folder + QStringLiteral("/up.bin")), bytes);
    const WebAnswerSeen again = upload("other");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(readFile(folder + QStringLiteral("/up.bin")), bytes);
    EXPECT_EQ(QDir(root + u'/' + folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(WebPeerApiTest, AReaderIsRefusedEveryChange) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const WebAnswerSeen refused = post(token, "/peer-api/format", "{}");
    EXPECT_EQ(refused.status, 403);
}

} // namespace
