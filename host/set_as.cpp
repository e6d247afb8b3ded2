#include "host/set_as.h"

#include "host/velk_answer.h"

#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace parvolan {

namespace {

// Makes sure the home Trash ($XDG_DATA_HOME/Trash with its "files" and "info") is a usable
// folder; answers why not otherwise. Qt 6.4 moves an item into "files" under the process's
// working folder when it cannot make the Trash it wants, and every item it cannot place on
// its own disk's Trash falls back to the home one: with that one in place, an item only ever
// lands in a real Trash.
std::optional<QString> homeTrashProblem() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return QStringLiteral("There is no folder for the Trash");
    const QString trash = dataHome + QStringLiteral("/Trash");
    for (const QString& folder : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return QString::fromLocal8Bit(std::strerror(errno));
        struct stat info {};
        if (::stat(path.constData(), &info) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (!S_ISDIR(info.st_mode))
            return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    }
    return std::nullopt;
}

} // namespace

SetAs::SetAs(toolkit::BinaryMessenger& messenger, DesktopActions desktop)
    : m_channel(messenger, QStringLiteral("parvolan/set_as"))
    , m_desktop(std::move(desktop))
    , m_self(std::make_shared<SetAs*>(this)) {
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<SetAs*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
        });
}

void SetAs::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariant path = call.argumentMap().value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString) {
        result.success(QStringLiteral("error:No file"));
        return;
    }
    if (call.method == QLatin1String("openWith") || call.method == QLatin1String("reveal") ||
        call.method == QLatin1String("wallpaper")) {
        act(call.method, path.toString(), result);
        return;
    }
    // The rest touches the disk, so it runs in a worker and answers on the main thread.
    velkAnswer(result, [method = call.method, file = path.toString()]() -> toolkit::MethodOutcome {
        struct stat info {};
        if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
            return QVariant(QStringLiteral("error:This file is no longer here"));
        if (method == QLatin1String("trash"))
            return QVariant(moveToTrash(file));
        return toolkit::NotImplemented{};
    });
}

// The checks read the disk and the background waits for the portal in a worker; opening and
// revealing are asked on the main thread.
void SetAs::act(const QString& method, const QString& path, const toolkit::MethodResult& result) {
    struct Checked {
        bool exists = false;
        bool reveal = false;
        std::optional<QString> wallpaperFailure;
    };
    const bool wallpaper = method == QLatin1String("wallpaper");
    QtConcurrent::run([path, wallpaper, setWallpaper = m_desktop.setWallpaper] {
        struct stat info {};
        Checked checked;
        checked.exists = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        checked.reveal = checked.exists && !wallpaper && mustRevealInsteadOfOpen(path);
        if (checked.exists && wallpaper)
            checked.wallpaperFailure = setWallpaper(path);
        return checked;
    }).then(QCoreApplication::instance(), [self = std::weak_ptr<SetAs*>(m_self), method, path, result](Checked checked) {
        const auto alive = self.lock();
        if (!alive)
            return;
        SetAs& setAs = **alive;
        if (!checked.exists) {
            result.success(QStringLiteral("error:This file is no longer here"));
        } else if (method == QLatin1String("reveal") || (method == QLatin1String("openWith") && checked.reveal)) {
            // A program, script or launcher is shown, never run.
            setAs.m_desktop.reveal(path);
            result.success(QStringLiteral("ok"));
        } else if (method == QLatin1String("openWith")) {
            setAs.m_desktop.open(path, [result](bool taken) {
                result.success(taken ? QStringLiteral("ok") : QStringLiteral("error:No app on this computer opens this file"));
            });
        } else {
            result.success(checked.wallpaperFailure ? QStringLiteral("error:") + *checked.wallpaperFailure
                                                    : QStringLiteral("ok"));
        }
    });
}

QString SetAs::moveToTrash(const QString& path) {
    if (const std::optional<QString> problem = homeTrashProblem())
        return QStringLiteral("error:The Trash cannot be used: ") + *problem;
    QFile file(path);
    errno = 0;
    if (!file.moveToTrash()) {
        const int error = errno;
        QString reason = file.errorString();
        if (reason.isEmpty())
            reason = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
        return QStringLiteral("error:") + reason;
    }
    // On success the file object names the item's new place in the Trash.
    const QString inTrash = file.fileName();
    if (inTrash.isEmpty() || inTrash == path)
        return QStringLiteral("ok");
    return QStringLiteral("ok:") + inTrash;
}

} // namespace parvolan
