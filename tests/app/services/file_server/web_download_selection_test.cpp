// A selection of files and folders becomes single downloads of the files inside, without
// hidden names, private places or links out.

#include "app/services/file_server/web_download_feature.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QThread>
#include <QUrlQuery>

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

namespace parvolan::test {
namespace {

using SelectionTest = WebServerTest;

// The JSON is percent-encoded before it goes into the query, so that characters with a meaning in
// a form stay part of the data. A file name with "&" would otherwise end the field early, and a
// bare "+" is read as a space by form decoding, whereas "%2B" is not.
QByteArray itemsForm(const QJsonArray& items) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("items"),
                      QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)))));
    return form.toString(QUrl::FullyEncoded).toUtf8();
}

// Adds the steps of an archive job to the fixture: select starts one, settled waits for its
// outcome, and jobFolders shows what it has on disk.
class ArchiveTest : public WebServerTest {
protected:
    // Sends the form as a page of this server would, with an Origin that names the server's own
    // port. A started job is named by "zipId" in the JSON answer, and that id goes into the later
    // progress, download and cancel requests.
    WebAnswerSeen select(const QByteArray& token, const QJsonArray& items) {
        return askWeb(port, {"POST", "/download-multiple",
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/x-www-form-urlencoded"}},
                             itemsForm(items)});
    }
    // The job's progress once it is no longer being made.
    QJsonObject settled(const QByteArray& token, const QString& id) {
        // Polls at most 500 times with 10 ms of sleep between rounds, so a stuck job ends the wait
        // after some five seconds of sleeping. The last state is returned in that case, still
        // "creating", and the caller's check on the status fails instead of the test hanging.
        QJsonObject state;
        for (int i = 0; i < 500; ++i) {
            state = get("/zip-progress?id=" + id.toUtf8(), {withToken(token)}).json();
            if (state.value(u"status").toString() != u"creating")
                break;
            drainEvents();
            QThread::msleep(10);
        }
        return state;
    }
    // Reads the directory anew on each call. The name pattern also keeps "." and ".." out of the
    // list, which QDir::Dirs alone would let in.
    QStringList jobFolders() const {
        return QDir(storeDir.path()).entryList({QStringLiteral("parvolan_zip_*")}, QDir::Dirs | QDir::Hidden);
    }
};

// Entry names and contents of a ZIP archive.
QMap<QString, QByteArray> zipEntries(const QByteArray& zip) {
    // A map sorts by name, so a comparison does not depend on the order in which the archive was
    // written. Two entries of the same name would collapse into one, the later winning.
    QMap<QString, QByteArray> out;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_memory(reader, zip.constData(), size_t(zip.size())), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    // Any result but ARCHIVE_OK ends the loop, the normal end of the archive as well as a warning
    // or an error. A damaged archive therefore shows up as entries absent from the map.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        // The buffer is as long as the size declared for the entry, 5 bytes for "alpha", and is
        // filled by the read that follows.
        QByteArray bytes(archive_entry_size(entry), Qt::Uninitialized);
        archive_read_data(reader, bytes.data(), size_t(bytes.size()));
        out.insert(QString::fromUtf8(archive_entry_pathname(entry)), bytes);
    }
    // Frees the reader together with the entry it handed out, which is why names and bytes were
    // copied into the map before.
    archive_read_free(reader);
    return out;
}

TEST_F(SelectionTest, AFolderGivesEveryVisibleFileBelowIt) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "b");
    writeFile(folder + QStringLiteral("/.hidden/c.txt"), "c");
    writeFile(folder + QStringLiteral("/.env"), "secret");
    writeFile(QStringLiteral(".ssh/id_rsa"), "secret");
    ::symlink((root + QStringLiteral("/.ssh")).toUtf8().constData(), (root + u'/' + folder + QStringLiteral("/keys")).toUtf8().constData());
    // The private file is picked directly here and is also within reach through the "keys" link in
    // the folder. Neither way may yield it, and picking it does not spoil the rest: the call still
    // has a value.
    const QJsonArray items{QJsonObject{{QStringLiteral("path"), root + u'/' + folder}},
                           QJsonObject{{QStringLiteral("path"), root + QStringLiteral("/.ssh/id_rsa")}}};
    const std::optional<QJsonArray> downloads = WebDownloadFeature::selectionDownloads(items);
    ASSERT_TRUE(downloads.has_value());
    QStringList names;
    for (const QJsonValue& record : *downloads) {
        names << record.toObject().value(u"name").toString();
        EXPECT_TRUE(record.toObject().value(u"url").toString().startsWith(u"/download?file=%2F"));
    }
    // The order in which the folder is walked is not part of what is checked. The names come
    // without their folder, so sub/b.txt is just "b.txt".
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

    const QByteArray token = admit(WebAccessDecision::allowView);
    // The form value decodes to "[]", a well-formed list with nothing in it, and it is refused
    // with plain text instead of JSON.
    const WebAnswerSeen empty = askWeb(port, {"POST", "/download-multiple",
                                              {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                                               {"Content-Type", "application/x-www-form-urlencoded"}},
                                              "items=%5B%5D"});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, "No items selected");
}

TEST_F(ArchiveTest, AFolderIsPackedForItsBrowserAndFetchedOnce) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "alpha");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "beta");
    writeFile(folder + QStringLiteral("/.env"), "secret");
    writeFile(folder + QStringLiteral("/loose.txt"), "loose");
    writeFile(QStringLiteral(".ssh/id_rsa"), "secret");
    ASSERT_EQ(::symlink((root + QStringLiteral("/.ssh")).toUtf8().constData(),
                        (root + u'/' + folder + QStringLiteral("/keys")).toUtf8().constData()), 0);
    const QByteArray token = admit(WebAccessDecision::allowView);
    // loose.txt is chosen twice, once through its folder and once by itself. Each choice gives an
    // entry of its own, folder/loose.txt and loose.txt, because entries are named from the chosen
    // item downwards.
    const QJsonArray items{QJsonObject{{QStringLiteral("path"), root + u'/' + folder}},
                           QJsonObject{{QStringLiteral("path"), root + u'/' + folder + QStringLiteral("/loose.txt")}}};
    const WebAnswerSeen started = select(token, items);
    ASSERT_EQ(started.status, 200) << started.body.constData();
    const QString id = started.json().value(u"zipId").toString();
    ASSERT_FALSE(id.isEmpty()) << started.body.constData();
    const QJsonObject state = settled(token, id);
    EXPECT_EQ(state.value(u"status").toString(), QStringLiteral("completed"));
    EXPECT_EQ(state.value(u"processedFiles").toInt(), 4);

    // A second admitted browser has the right id but not the token that started the job. It gets
    // 404 for the archive and "idle" for the progress.
    const QByteArray other = admit(WebAccessDecision::allowView);
    EXPECT_EQ(get("/download-zip?id=" + id.toUtf8(), {withToken(other)}).status, 404);
    EXPECT_EQ(get("/zip-progress?id=" + id.toUtf8(), {withToken(other)}).json().value(u"status").toString(), QStringLiteral("idle"));

    const WebAnswerSeen zip = get("/download-zip?id=" + id.toUtf8(), {withToken(token)});
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(zip.header("content-type"), "application/zip");
    EXPECT_TRUE(zip.header("content-disposition").startsWith("attachment; filename=\"Files.zip\""));
    const QMap<QString, QByteArray> entries = zipEntries(zip.body);
    const QMap<QString, QByteArray> expected{{folder + QStringLiteral("/a.txt"), "alpha"},
                                             {folder + QStringLiteral("/sub/b.txt"), "beta"},
                                             {folder + QStringLiteral("/loose.txt"), "loose"},
                                             {QStringLiteral("loose.txt"), "loose"}};
    EXPECT_EQ(entries, expected);
    // Fetching the archive leaves the job's folder in place; here it is the cancel request below
    // that takes it away.
    EXPECT_EQ(jobFolders().size(), 1);

    const WebAnswerSeen cancelled =
        get("/cancel-zip?id=" + id.toUtf8(), {withToken(token), {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_TRUE(jobFolders().isEmpty());
    EXPECT_EQ(get("/download-zip?id=" + id.toUtf8(), {withToken(token)}).body, "ZIP file not found or expired");
}

TEST_F(ArchiveTest, StoppingTheServerRemovesEveryJobFolder) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "alpha");
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString id = select(token, {QJsonObject{{QStringLiteral("path"), root + u'/' + folder}}}).json().value(u"zipId").toString();
    // Waiting for the job to finish makes sure that its folder is there to be counted, and that
    // nothing is still being written when the server stops.
    EXPECT_EQ(settled(token, id).value(u"status").toString(), QStringLiteral("completed"));
    // Planted once the sweep of the feature's start is over, as a job of an earlier run that a
    // stop must still take away.
    QDir().mkpath(storeDir.filePath(QStringLiteral("parvolan_zip_left")));
    EXPECT_EQ(jobFolders().size(), 2);
    await(service->stopServer());
    EXPECT_TRUE(jobFolders().isEmpty());
    // Starts the server again so that the fixture is left running, and reads the port anew because
    // requests go to it and a restart need not get the same one.
    ASSERT_TRUE(await(service->startServer()).has_value());
    port = service->port();
}

TEST_F(SelectionTest, FoldersCountAgainstTheBudgetToo) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/one/x.txt"), "x");
    writeFile(folder + QStringLiteral("/two/y.txt"), "y");
    const QJsonArray items{QJsonObject{{QStringLiteral("path"), root + u'/' + folder}}};
    // The item, two folders and two files: five units.
    EXPECT_FALSE(WebDownloadFeature::selectionDownloads(items, 4).has_value());
    // Five units are spent exactly and still pass. With four the answer has no value at all
    // instead of a shortened list. The two folders cost units but do not appear among the
    // downloads, hence a size of 2.
    ASSERT_TRUE(WebDownloadFeature::selectionDownloads(items, 5).has_value());
    EXPECT_EQ(WebDownloadFeature::selectionDownloads(items, 5)->size(), 2);
}

} // namespace
} // namespace parvolan::test
