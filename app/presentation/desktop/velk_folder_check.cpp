/*
 * Finds out whether a page's folder is there. setPath() clears the old answer, raises the request
 * number and starts check(), which runs present() in a worker and passes the result to take() if
 * the object still lives and the number is unchanged.
 */
#include "app/presentation/desktop/velk_folder_check.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/platform/velk_platform.h"

#include <QDir>
#include <QFileInfo>

namespace parvolan {

VelkFolderCheck::VelkFolderCheck(QObject* parent)
    : QObject(parent) {
    m_landing->owner = this;
}

VelkFolderCheck::~VelkFolderCheck() {
    // Running checks hold the landing too; the cleared pointer tells them nobody is waiting.
    m_landing->owner = nullptr;
}

bool VelkFolderCheck::present(const QString& path, const QString& receivedDir) {
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    // Only the received folder is created, with any missing parents; other paths are just looked
    // at.
    if (!receivedDir.isEmpty() && paths::normalised(path) == paths::normalised(receivedDir))
        return QDir().mkpath(path) && QFileInfo(path).isDir();
    return false;
}

void VelkFolderCheck::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    emit pathChanged();
    take(false);
    // Raised for an empty path too: after A (1) and then "" (2), A's late answer finds 1 != 2 and
    // is dropped.
    const int asked = ++m_landing->asked;
    if (!path.isEmpty())
        startDetached(check(m_landing, asked, path, VelkPlatform::host().receivedDir()),
                      QStringLiteral("VelkFolderCheck"));
}

Task<void> VelkFolderCheck::check(std::shared_ptr<Landing> landing, int asked, QString path, QString receivedDir) {
    // Named: a capturing lambda inside the awaited expression is destroyed twice by GCC 12.
    auto ask = [path, receivedDir] { return present(path, receivedDir); };
    const bool there = co_await inWorker(std::move(ask));
    if (landing->owner && landing->asked == asked)
        landing->owner->take(!there);
}

void VelkFolderCheck::take(bool missing) {
    if (missing == m_missing)
        return;
    m_missing = missing;
    emit missingChanged();
}

} // namespace parvolan
