/*
 * Lists an archive's entries as a flat model for QML. Both setters lead to `start`, which waits
 * for a path and for warmth, in whichever order they come, and then launches one detached load.
 * The load ends by filling the rows or the error sentence, and `stateChanged` tells the page
 * which.
 */
#include "app/presentation/viewers/velk_archive_reader.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/local_files_service.h"
#include "app/services/viewers/archive_listing.h"

namespace parvolan {

VelkArchiveReader::VelkArchiveReader(QObject* parent)
    : QAbstractListModel(parent) {}

VelkArchiveReader::~VelkArchiveReader() = default;

int VelkArchiveReader::rowCount(const QModelIndex& parent) const {
    // The list is flat: rows have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant VelkArchiveReader::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const ArchiveEntry& entry = m_entries.at(index.row());
    switch (role) {
    case NameRole: return entry.name;
    case SizeRole: return entry.file ? LocalFilesService::formatSize(entry.size) : QStringLiteral("Folder");
    case FileRole: return entry.file;
    default: return {};
    }
}

QHash<int, QByteArray> VelkArchiveReader::roleNames() const {
    return {{NameRole, "name"}, {SizeRole, "sizeText"}, {FileRole, "file"}};
}

void VelkArchiveReader::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    start();
}

void VelkArchiveReader::setWarm(bool warm) {
    if (m_warm == warm)
        return;
    m_warm = warm;
    emit warmChanged();
    start();
}

void VelkArchiveReader::start() {
    // `m_started` is not cleared again, so the listing runs once, for the path held at that
    // moment.
    if (m_started || !m_warm || m_path.isEmpty())
        return;
    m_started = true;
    m_state = QStringLiteral("loading");
    emit stateChanged();
    startDetached(load(this, m_path), QStringLiteral("VelkArchiveReader"));
}

// The path is taken by value and the reader through a QPointer, because the reader may be
// destroyed while the listing runs.
Task<void> VelkArchiveReader::load(QPointer<VelkArchiveReader> self, QString path) {
    QList<ArchiveEntry> entries;
    std::optional<QString> error;
    try {
        entries = co_await ArchiveListing::list(path);
    } catch (const ArchiveListingError& e) {
        // A listing error carries its own reason and is not logged; other exceptions are logged
        // and shown as unreadable.
        error = ArchiveListingError::message(e.reason());
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("An archive could not be listed"), QStringLiteral("VelkArchiveReader"), e);
        error = ArchiveListingError::message(ArchiveListingError::Reason::unreadable);
    }
    if (!self)
        co_return;
    self->m_heapTrim.workEnded();
    if (error) {
        // The error is set before the signal, which announces both properties.
        self->m_error = *error;
        self->m_state = QStringLiteral("failed");
        emit self->stateChanged();
        co_return;
    }
    self->beginResetModel();
    self->m_entries = std::move(entries);
    self->endResetModel();
    // Set after the reset, so a page that reacts to "ready" finds the rows in place.
    self->m_state = QStringLiteral("ready");
    emit self->stateChanged();
}

} // namespace parvolan
