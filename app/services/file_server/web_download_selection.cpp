// Downloads of a selection: the chosen files one by one, or, when it holds a folder, one ZIP
// archive of everything in it, packed in the background while the page polls its progress.

#include "app/core/async/worker.h"
#include "app/core/http/http_file.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

namespace parvolan {

namespace {

const QString kWebDownloadSelectionTag = QStringLiteral("FileServerService");
// 16 MiB, or 16,777,216 bytes, for the whole form body; when readWebBody returns nothing under
// this limit, the answer is 413.
constexpr qsizetype kSelectionBodyLimit = 16 * 1024 * 1024;

// The path is encoded whole, slashes and plus signs included, so that it survives as one query
// value: "/s/a b+c.txt" becomes "%2Fs%2Fa%20b%2Bc.txt". The result is plain ASCII, so fromLatin1
// loses nothing. The download route decodes it again.
QJsonObject linkRecord(const QString& name, const QString& path) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("url"), QStringLiteral("/download?file=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "!~*'()"))},
            {QStringLiteral("path"), path}};
}

// The files below `folder`, deepest folders last, without hidden names, private places or
// links, with their names inside an archive ("<prefix>/sub/a.txt"); false when the walk ran out
// of budget.
bool filesBelow(const QString& folder, const QString& prefix, int& budget, QList<ArchiveSource>& out) {
    const QString root = ConfigService::basePath();
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. takeLast
    // makes the walk depth first: with subfolders a and b, both are pushed, then b is walked with
    // everything below it before a.
    QStringList stack{folder};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        QDir dir(current);
        if (!dir.exists()) {
            LoggingService::warning(QStringLiteral("Could not access directory: %1").arg(current),
                                    kWebDownloadSelectionTag);
            // A folder that vanished since it was listed is left out and the walk goes on; it does
            // not count as running out of budget.
            continue;
        }
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                        QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Skipped entries cost no budget. Leaving out links also keeps the walk from looping
            // through a link that points back to a parent folder.
            if (entry.fileName().startsWith(u'.') || SecurityUtils::isPrivate(entry.absoluteFilePath(), root) ||
                entry.isSymLink())
                continue;
            // Sockets, pipes and devices are neither folder nor regular file and have no content
            // to pack.
            if (!entry.isDir() && !entry.isFile())
                continue;
            // budget is the caller's own counter, passed by reference, so several folders draw on
            // one allowance. With 2 left, the first two entries bring it to 0 and the third makes
            // it -1 and stops the walk. Files found so far stay in out, so the caller must discard
            // them on false.
            if (--budget < 0)
                return false;
            if (entry.isDir())
                stack << entry.absoluteFilePath();
            else
                out.append({entry.absoluteFilePath(), prefix + u'/' + QDir(folder).relativeFilePath(entry.absoluteFilePath())});
        }
    }
    return true;
}

// Two entries of one archive never share a name: a later one is numbered.
void giveUniqueNames(QList<ArchiveSource>& files) {
    // Names are settled in list order and the first holder keeps its name. Three files called
    // "a.txt" become "a.txt", "a (1).txt" and "a (2).txt". Each number is applied to the original
    // entryName, so suffixes do not pile up.
    QSet<QString> taken;
    for (ArchiveSource& file : files) {
        QString name = file.entryName;
        const qsizetype dot = name.lastIndexOf(u'.');
        // The dot must come after the first character of the last path part. In "docs/.env" the
        // slash is at 4 and the dot at 5, and 5 > 5 is false, so the number goes at the end:
        // "docs/.env (1)". In "a.txt" there is no slash, the test is 1 > 0, and ".txt" stays last.
        const bool hasExtension = dot > name.lastIndexOf(u'/') + 1;
        for (int i = 1; taken.contains(name); ++i)
            name = hasExtension ? QStringLiteral("%1 (%2)%3").arg(file.entryName.left(dot)).arg(i).arg(file.entryName.mid(dot))
                                : QStringLiteral("%1 (%2)").arg(file.entryName).arg(i);
        taken.insert(name);
        file.entryName = name;
    }
}

// A single item lends its name to the archive: "/s/photos" gives "photos.zip". Several items, a
// path ending in a slash (whose fileName is empty), or a name that validateFileName rejects or
// alters give "Files.zip". A bad name therefore costs only the name, not the archive.
QString archiveNameFor(const QJsonArray& items) {
    const QString fallback = QStringLiteral("Files.zip");
    if (items.size() != 1)
        return fallback;
    const QString name = QFileInfo(items.first().toObject().value(u"path").toString()).fileName();
    try {
        const std::optional<QString> valid = name.isEmpty() ? std::nullopt : SecurityUtils::validateFileName(name + QStringLiteral(".zip"));
        return valid && *valid == name + QStringLiteral(".zip") ? *valid : fallback;
    } catch (const SecurityException& e) {
        LoggingService::debug(QStringLiteral("Archive named plainly: ") + e.message(),
                              kWebDownloadSelectionTag);
        return fallback;
    }
}

// Turns a refusal into a response: failed is a 500 in plain text, busy is a 429 in JSON, and what
// remains is a 507 in JSON for lack of disk space. A new ArchiveRefusal value would fall into the
// 507 branch unless it is handled before it.
Task<void> refuseArchive(http::Response& response, ArchiveRefusal refusal) {
    if (refusal == ArchiveRefusal::failed) {
        co_await sendWebText(response, 500, "Error preparing downloads: no room for the archive");
        co_return;
    }
    const bool busy = refusal == ArchiveRefusal::busy;
    QJsonObject refused;
    refused.insert(QStringLiteral("success"), false);
    refused.insert(QStringLiteral("error"), busy ? QStringLiteral("An archive is already being made. Wait for it, or cancel it.")
                                                 : QStringLiteral("Not enough space on this computer for the archive"));
    const int status = busy ? 429 : 507;
    co_await sendWebJson(response, status, refused);
}

// The text names 5000, which is the default budget in the header; change both together. It is sent
// with status 200, so the page has to look at success and not at the status.
const QJsonObject kTooMany{{QStringLiteral("success"), false},
                           {QStringLiteral("error"), QStringLiteral("More than 5000 files and folders. Pick a smaller folder or fewer items.")}};

} // namespace

// Chosen items and the entries found below folders count against one budget. With a budget of 5,
// two folders holding 1 and 2 entries use 2 + 3 = 5 and pass; one more entry gives nullopt.
// Nothing partial is returned when the budget runs out.
std::optional<SelectionContents> WebDownloadFeature::selectionContents(const QJsonArray& items, int budget) {
    if (items.size() > budget)
        return std::nullopt;
    SelectionContents out;
    for (const QJsonValue& value : items) {
        // The size test above is not enough, because folders walked earlier in this loop may have
        // used up what the later items need.
        if (--budget < 0)
            return std::nullopt;
        const QJsonObject item = value.toObject();
        const QString asked = item.value(u"path").toString();
        // The try sits inside the loop, so a refused item is logged and left out while the others
        // are still collected.
        try {
            const std::optional<QString> path = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
            if (!path)
                continue;
            const QFileInfo info(*path);
            if (!info.exists())
                continue;
            if (!info.isDir()) {
                // The page may supply the name a chosen file is listed under; without a string
                // there, the name on disk is used.
                const QString name = item.value(u"name").isString() ? item.value(u"name").toString() : info.fileName();
                out.files.append({*path, name});
                continue;
            }
            // Set before the walk, so even an empty folder sends the selection down the archive
            // branch.
            out.holdsFolder = true;
            if (!filesBelow(*path, info.fileName(), budget, out.files))
                return std::nullopt;
        } catch (const SecurityException& e) {
            LoggingService::warning(QStringLiteral("Download item refused: ") + e.message(),
                                    kWebDownloadSelectionTag);
        }
    }
    return out;
}

std::optional<QJsonArray> WebDownloadFeature::selectionDownloads(const QJsonArray& items, int budget) {
    const std::optional<SelectionContents> contents = selectionContents(items, budget);
    if (!contents)
        return std::nullopt;
    QJsonArray out;
    for (const ArchiveSource& file : contents->files) {
        // Only entries found by walking a folder get a prefix with a slash from filesBelow. Their
        // links show the bare file name, since a single download has no folder to sit in:
        // "pics/2024/a.jpg" is listed as "a.jpg".
        const bool inFolder = file.entryName.contains(u'/');
        out.append(linkRecord(inFolder ? QFileInfo(file.path).fileName() : file.entryName, file.path));
    }
    return out;
}

Task<void> WebDownloadFeature::downloadSelection(WebCall call) {
    const std::optional<QString> body = co_await readWebBody(*call.request, kSelectionBodyLimit);
    if (!body) {
        const QJsonObject tooLarge{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Request too large")}};
        co_await sendWebJson(*call.response, 413, tooLarge);
        co_return;
    }
    // Form bodies write a space as a plus sign, which QUrlQuery does not convert. The replacement
    // must come before percent decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". Done
    // afterwards, it would also turn the real plus into a space.
    const QUrlQuery form(QString(*body).replace(u'+', u' '));
    const QString itemsText = form.queryItemValue(QStringLiteral("items"), QUrl::FullyDecoded);
    // Text that is not JSON, or JSON that is not an array, yields an empty array here and ends in
    // the 400 below.
    const QJsonArray items = QJsonDocument::fromJson(itemsText.toUtf8()).array();
    if (itemsText.isEmpty() || items.isEmpty()) {
        co_await sendWebText(*call.response, 400, "No items selected");
        co_return;
    }
    // The walk touches the disk, so it runs in a worker on its own copy of the items.
    auto work = [items] { return selectionContents(items); };
    std::optional<SelectionContents> contents;
    QByteArray failure;
    try {
        contents = co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error preparing individual downloads"),
                              kWebDownloadSelectionTag, e);
        // co_await is not allowed inside a catch block, so the message is stored and sent after
        // the handler ends.
        failure = QByteArray("Error preparing downloads: ") + e.what();
    }
    if (!failure.isEmpty()) {
        co_await sendWebText(*call.response, 500, failure);
        co_return;
    }
    if (!contents) {
        co_await sendWebJson(*call.response, 200, kTooMany);
        co_return;
    }
    if (contents->holdsFolder) {
        QList<ArchiveSource> files = contents->files;
        giveUniqueNames(files);
        // A copy of the shared_ptr keeps the archives alive while start is awaited.
        const std::shared_ptr<WebArchives> archives = m_archives;
        const QString archiveName = archiveNameFor(items);
        auto starting = archives->start(call.owner, files, archiveName);
        const std::variant<QString, ArchiveRefusal> outcome = co_await std::move(starting);
        if (const ArchiveRefusal* refusal = std::get_if<ArchiveRefusal>(&outcome)) {
            co_await refuseArchive(*call.response, *refusal);
            co_return;
        }
        // outcome holds either an id or a refusal. The refusal has returned above, so this pointer
        // is not null.
        const QString* id = std::get_if<QString>(&outcome);
        const QJsonObject started{{QStringLiteral("success"), true},
                                  {QStringLiteral("type"), QStringLiteral("zip")},
                                  {QStringLiteral("zipId"), *id},
                                  {QStringLiteral("totalFiles"), files.size()},
                                  {QStringLiteral("message"), QStringLiteral("Creating ZIP archive")}};
        co_await sendWebJson(*call.response, 200, started);
        co_return;
    }
    // Reached only without a folder in the selection, so the names need no prefix and no
    // numbering. If every item was skipped, the answer is still a success, with an empty list and
    // totalFiles 0.
    QJsonArray downloads;
    for (const ArchiveSource& file : contents->files)
        downloads.append(linkRecord(file.entryName, file.path));
    const QJsonObject answer{{QStringLiteral("success"), true},
                             {QStringLiteral("type"), QStringLiteral("individual_downloads")},
                             {QStringLiteral("downloads"), downloads},
                             {QStringLiteral("totalFiles"), downloads.size()},
                             {QStringLiteral("message"), QStringLiteral("Individual downloads ready")}};
    co_await sendWebJson(*call.response, 200, answer);
}

Task<void> WebDownloadFeature::archiveProgress(WebCall call) {
    const QString id = call.request->query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    // The owner is passed with the id, so the lookup rests on who asks as well as on the number
    // asked for; the state is sent on as it is.
    const QJsonObject state = m_archives->progress(call.owner, id);
    co_await sendWebJson(*call.response, 200, state);
}

Task<void> WebDownloadFeature::archiveDownload(WebCall call) {
    const QString id = call.request->query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    const std::optional<QString> file = m_archives->readyFile(call.owner, id);
    if (!file) {
        co_await sendWebText(*call.response, 404, "ZIP file not found or expired");
        co_return;
    }
    const QString path = *file;
    // readyFile goes by what the archives object has on record, but the file may have been removed
    // from disk since, so it is looked for again in a worker.
    auto looking = inWorker([path] { return QFileInfo(path).isFile(); });
    const bool exists = co_await std::move(looking);
    if (!exists) {
        // Drops the record of an archive whose file is gone, so that it is not offered again.
        m_archives->forget(id);
        co_await sendWebText(*call.response, 404, "ZIP file not found");
        co_return;
    }
    http::Response& response = *call.response;
    response.setHeader("Content-Disposition", contentDisposition("attachment", QFileInfo(path).fileName()));
    http::ServeFileOptions whole;
    whole.ranges = false;
    co_await http::serveFile(*call.request, response, path, "application/zip", whole);
}

Task<void> WebDownloadFeature::archiveCancel(WebCall call) {
    // Only the presence of the parameter is tested: "?id=" passes and hands cancel an empty id.
    // The result of cancel is not looked at, so the answer is the same whether or not there was
    // anything to stop.
    if (!call.request->query().hasQueryItem(QStringLiteral("id"))) {
        co_await sendWebText(*call.response, 400, "Missing ZIP ID");
        co_return;
    }
    m_archives->cancel(call.owner, call.request->query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded));
    const QJsonObject cancelled{{QStringLiteral("success"), true}, {QStringLiteral("message"), QStringLiteral("ZIP creation cancelled")}};
    co_await sendWebJson(*call.response, 200, cancelled);
}

} // namespace parvolan
