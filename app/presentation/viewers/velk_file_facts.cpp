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

QString VelkFileFacts::line() const {
    if (!m_known)
        return {};
    return LocalFilesService::formatSize(m_size) + QStringLiteral("  ·  ") + LocalFilesService::formatWhen(m_modified);
}

void VelkFileFacts::reload() {
    const int ticket = ++m_ticket;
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
        if (!info.exists() || info.isDir())
            return std::nullopt;
        return Stat{info.size(), info.lastModified()};
    };
    const std::optional<Stat> stat = co_await inWorker(std::move(work));
    if (!self || self->m_ticket != ticket || !stat)
        co_return;
    self->m_known = true;
    self->m_size = stat->size;
    self->m_modified = stat->modified;
    emit self->factsChanged();
}

} // namespace parvolan
