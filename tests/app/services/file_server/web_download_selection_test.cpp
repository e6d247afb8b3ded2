// A selection of files and folders becomes single downloads of the files inside, without
// hidden names, private places or links out.

#include "app/services/file_server/web_download_feature.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QUrlQuery>

#include <unistd.h>

namespace parvolan::test {
namespace {

using SelectionTest = WebServerTest;

QByteArray itemsForm(const QJsonArray& items) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("items"),
                      QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)))));
    return form.toString(QUrl::FullyEncoded).toUtf8();
}

TEST_F(SelectionTest, AFolderGivesEveryVisibleFileBelowIt) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "b");
    writeFile(folder + QStringLiteral("/.hidden/c.txt"), "c");
    writeFile(folder + QStringLiteral("/.env"), "secret");
    writeFile(QStringLiteral(".ssh/id_rsa"), "secret");
    ASSERT_EQ(::symlink((root + QStringLiteral("/.ssh")).toUtf8().constData(),
                        (root + u'/' + folder + QStringLiteral("/keys")).toUtf8().constData()), 0);
    const QJsonArray items{QJsonObject{{QStringLiteral("path"), root + u'/' + folder}},
                           QJsonObject{{QStringLiteral("path"), root + QStringLiteral("/.ssh/id_rsa")}}};
    const WebAnswerSeen answer = askWeb(port, {"POST", "/download-multiple",
                                               {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                                                {"Content-Type", "application/x-www-form-urlencoded"}},
                                               itemsForm(items)});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    QStringList names;
    for (const QJsonValue& record : answer.json().value(u"downloads").toArray()) {
        names << record.toObject().value(u"name").toString();
        EXPECT_TRUE(record.toObject().value(u"url").toString().startsWith(u"/download?file=%2F"));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(answer.json().value(u"totalFiles").toInt(), 2);
    EXPECT_FALSE(answer.body.contains("secret"));

    const WebAnswerSeen empty = askWeb(port, {"POST", "/download-multiple",
                                              {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                                               {"Content-Type", "application/x-www-form-urlencoded"}},
                                              "items=%5B%5D"});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, "No items selected");
}

TEST_F(SelectionTest, FoldersCountAgainstTheBudgetToo) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/one/x.txt"), "x");
    writeFile(folder + QStringLiteral("/two/y.txt"), "y");
    const QJsonArray items{QJsonObject{{QStringLiteral("path"), root + u'/' + folder}}};
    // The item, two folders and two files: five units.
    EXPECT_FALSE(WebDownloadFeature::selectionDownloads(items, 4).has_value());
    ASSERT_TRUE(WebDownloadFeature::selectionDownloads(items, 5).has_value());
    EXPECT_EQ(WebDownloadFeature::selectionDownloads(items, 5)->size(), 2);
}

} // namespace
} // namespace parvolan::test
