/*
 * Serves a channel about the desktop Trash and shows a notification whose taps go out on a second
 * channel. The constructor's handler deals with "showAlert" itself, because that needs the
 * object's members, and passes other calls to the static `handle`, which works from the Trash path
 * alone. Measuring and emptying the Trash go to velkAnswer as closures, while the remaining
 * methods get a fixed answer at once. Both closures work on the Trash's "files" folder, whose
 * entries are the items; emptying also covers the records in "info".
 */
#include "host/space_tools.h"

#include "host/velk_answer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace parvolan {

namespace {

// Allocated bytes, as the disk counts them; links are counted, never followed.
qint64 allocatedBytes(const QString& path) {
    struct stat info {};
    // An entry that cannot be examined, such as one deleted during the walk, adds nothing instead
    // of failing the whole sum.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // st_blocks counts units of 512 bytes, whatever the file system's own block size. A 1-byte
    // file occupying 8 blocks adds 4096, and a sparse file adds less than its length.
    return static_cast<qint64>(info.st_blocks) * 512;
}

} // namespace

SpaceTools::SpaceTools(toolkit::BinaryMessenger& messenger, QString trashFolder, QDBusConnection bus)
    : m_channel(messenger, QStringLiteral("parvolan/space"))
    , m_taps(messenger, QStringLiteral("parvolan/notifications"))
    , m_bus(std::move(bus)) {
    // The channel lives and dies with this object, so its handler may reach it.
    m_channel.setMethodCallHandler([this, trash = std::move(trashFolder)](const toolkit::MethodCall& call,
                                                                           toolkit::MethodResult result) {
        if (call.method == QLatin1String("showAlert")) {
            showAlert(call.argumentMap());
            // showAlert returns nothing, so true means only that the request was taken.
            result.success(true);
            return;
        }
        handle(trash, call, result);
    });
}

void SpaceTools::showAlert(const QVariantMap& arguments) {
    // The tap callback is made once and reads this member when a tap arrives, so it is refreshed
    // for each alert; otherwise taps would carry the first alert's payload.
    m_alertPayload = arguments.value(QStringLiteral("payload")).toString();
    if (!m_alert) {
        m_alert = std::make_unique<DesktopNotification>(m_bus, [this](const QString& action) {
            // The default action reaches the library as an empty actionId; other action names pass
            // unchanged.
            const QString actionId = action == DesktopNotification::kDefaultAction ? QString() : action;
            m_taps.invokeMethodDetached(QStringLiteral("tap"), QVariantMap{{QStringLiteral("actionId"), actionId},
                                                                           {QStringLiteral("payload"), m_alertPayload}});
        });
    }
    DesktopNotification::Content content;
    content.title = arguments.value(QStringLiteral("title")).toString();
    content.text = arguments.value(QStringLiteral("body")).toString();
    content.actions.append({DesktopNotification::kDefaultAction, QStringLiteral("Open")});
    content.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("parvolan")},
                     {QStringLiteral("category"), QStringLiteral("device")}};
    m_alert->show(std::move(content));
}

QString SpaceTools::defaultTrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

void SpaceTools::handle(const QString& trashFolder, const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QString& method = call.method;
    if (method == QLatin1String("trash")) {
        // The path is captured by value, so the closure does not depend on the caller's string
        // still existing when it runs.
        velkAnswer(result, [trashFolder] { return toolkit::MethodOutcome(QVariant(trashSummary(trashFolder))); });
    } else if (method == QLatin1String("emptyTrash")) {
        velkAnswer(result, [trashFolder] { return toolkit::MethodOutcome(QVariant(emptyTrash(trashFolder))); });
    } else if (method == QLatin1String("runningApps")) {
        // Linux applications carry no bundle identifier to report.
        result.success(QVariantList());
    } else if (method == QLatin1String("canClearAppCaches") || method == QLatin1String("usageAccess") ||
               method == QLatin1String("uninstall") || method == QLatin1String("installed")) {
        result.success(false);
    } else {
        // "openStorageSettings" (no storage pane to open here) and the phone build's methods.
        result.success();
    }
}

QVariantMap SpaceTools::trashSummary(const QString& trashFolder) {
    const QDir files(trashFolder + QStringLiteral("/files"));
    const QFileInfo folder(files.path());
    // The Trash is made on first use: none yet means nothing in it.
    if (!folder.exists() && !folder.isSymLink())
        return {{QStringLiteral("count"), 0}, {QStringLiteral("bytes"), 0}};
    // A dangling link named "files" passes the test above because it is a link, and ends here as
    // unreadable (-1), not as an empty Trash.
    if (!folder.isDir() || !folder.isReadable())
        return {{QStringLiteral("count"), -1}};
    // Hidden brings in dot files and System brings in broken links and sockets; without them such
    // items would be missing from the count.
    const QStringList items =
        files.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    qint64 count = 0;
    qint64 bytes = 0;
    for (const QString& name : items) {
        // A folder's Finder metadata is not something the user threw away, so it adds neither
        // count nor bytes. emptyTrash still deletes it.
        if (name == QLatin1String(".DS_Store"))
            continue;
        // Only top-level entries count: a trashed folder with ten files is one item, though the
        // bytes of all ten are added below.
        ++count;
        const QString item = files.filePath(name);
        bytes += allocatedBytes(item);
        const QFileInfo info(item);
        if (!info.isDir() || info.isSymLink())
            continue; // a link's target lies outside the Trash
        // Without the FollowSymlinks flag the iterator does not descend into linked folders, so a
        // nested link adds only its own blocks.
        QDirIterator inside(item, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
        while (inside.hasNext())
            bytes += allocatedBytes(inside.next());
    }
    return {{QStringLiteral("count"), count}, {QStringLiteral("bytes"), bytes}};
}

bool SpaceTools::emptyTrash(const QString& trashFolder) {
    bool emptied = true;
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Items first, then their records: a failed delete leaves a record that still names its item.
    for (const QString& folder : {QStringLiteral("/files"), QStringLiteral("/info")}) {
        const QDir dir(trashFolder + folder);
        // A folder that does not exist lists no entries, so emptying a Trash that was never made
        // reports true.
        for (const QFileInfo& entry : dir.entryInfoList(all)) {
            // A link to a folder must be unlinked as a file: removeRecursively would go through it
            // and delete the target's contents outside the Trash.
            const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                     : QFile::remove(entry.filePath());
            // One failure makes the result false for good, but the loop goes on and removes what
            // it can.
            emptied = emptied && removed;
        }
    }
    // The cached folder sizes describe items that are gone now.
    QFile::remove(trashFolder + QStringLiteral("/directorysizes"));
    return emptied;
}

} // namespace parvolan
