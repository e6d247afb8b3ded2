/*
 * Supplies size and modification time from one of two sources. Each change of path, generation or
 * origin runs `reload`, which takes the origin's values at once when there is an origin and
 * otherwise starts a read of the disk. A ticket raised on each reload ties an answer to the
 * request that is still current.
 */
#include "app/presentation/viewers/velk_file_facts.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/services/files/local_files_service.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace parvolan {

namespace {
struct Stat {
    qint64 size = 0;
    QDateTime modified;
};
} // namespace

VelkFileFacts::VelkFileFacts(QObject* parent)
    : QObject(parent) {}

void VelkFileFacts::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    reload();
}

void VelkFileFacts::setGeneration(int generation) {
    if (m_generation == generation)
        return;
    m_generation = generation;
    emit generationChanged();
    reload();
}

void VelkFileFacts::setOrigin(const QVariantMap& origin) {
    if (m_origin == origin)
        return;
    m_origin = origin;
    emit originChanged();
    reload();
}

QString VelkFileFacts::line() const {
    // Goes by `m_known`, because size and time keep their old values while a new read is under
    // way.
    if (!m_known)
        return {};
    return LocalFilesService::formatSize(m_size) + QStringLiteral("  ·  ") + LocalFilesService::formatWhen(m_modified);
}

void VelkFileFacts::reload() {
    // Raised for an origin too, so a disk read still running cannot overwrite what the device
    // told. If path A took ticket 1 and path B ticket 2, A's late answer is dropped.
    const int ticket = ++m_ticket;
    // A connected device's file: the copy here is only as old as its fetch, so what the device
    // told is all there is to show.
    if (!m_origin.isEmpty()) {
        const QVariant size = m_origin.value(QStringLiteral("size"));
        const QVariant modifiedMs = m_origin.value(QStringLiteral("modifiedMs"));
        // One value without the other counts as unknown.
        m_known = size.isValid() && modifiedMs.isValid();
        m_size = m_known ? size.toLongLong() : 0;
        m_modified = m_known ? QDateTime::fromMSecsSinceEpoch(modifiedMs.toLongLong()) : QDateTime();
        emit factsChanged();
        return;
    }
    if (m_known) {
        m_known = false;
        emit factsChanged();
    }
    if (!m_path.isEmpty())
        startDetached(read(this, ticket, m_path), QStringLiteral("VelkFileFacts"));
}

Task<void> VelkFileFacts::read(QPointer<VelkFileFacts> self, int ticket, QString path) {
    auto work = [path]() -> std::optional<Stat> {
        const QFileInfo info(path);
        // A folder or a missing path gives no facts.
        if (!info.exists() || info.isDir())
            return std::nullopt;
        return Stat{info.size(), info.lastModified()};
    };
    const std::optional<Stat> stat = co_await inWorker(std::move(work));
    // Without a result nothing is signalled: `reload` has already set the facts to unknown.
    if (!self || self->m_ticket != ticket || !stat)
        co_return;
    self->m_known = true;
    self->m_size = stat->size;
    self->m_modified = stat->modified;
    emit self->factsChanged();
}

} // namespace parvolan
