/*
 * Turns the shared storage reading into one line of display text. The figures' changed signal runs
 * show(), which rebuilds the text and signals only when it differs, while refresh() merely asks
 * for a new reading and leaves the text alone until that signal comes.
 */
#include "app/presentation/desktop/velk_free_space.h"

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/storage_figures.h"

namespace parvolan {

namespace {

StorageFigures* runFigures() {
    VelkWorkspace* workspace = DesktopContext::current().workspace;
    return workspace ? &workspace->storageFigures() : nullptr;
}

} // namespace

// m_own must stay declared before m_figures, because members initialise in declaration order and
// m_figures reads m_own to pick its source.
VelkFreeSpace::VelkFreeSpace(QObject* parent)
    : QObject(parent)
    , m_own(runFigures() ? nullptr : std::make_unique<StorageFigures>())
    , m_figures(m_own ? m_own.get() : runFigures()) {
    connect(m_figures, &StorageFigures::changed, this, &VelkFreeSpace::show);
    // Shows a reading that already exists before asking for a newer one.
    show();
    refresh();
}

VelkFreeSpace::~VelkFreeSpace() = default;

QString VelkFreeSpace::textFor(std::optional<qint64> freeBytes) {
    if (!freeBytes)
        return {};
    return LocalFilesService::formatSize(*freeBytes) + QStringLiteral(" free");
}

void VelkFreeSpace::setRevision(int revision) {
    if (revision == m_revision)
        return;
    m_revision = revision;
    emit revisionChanged();
    refresh();
}

void VelkFreeSpace::refresh() {
    m_figures->refresh();
}

void VelkFreeSpace::show() {
    const std::optional<QVariantMap>& latest = m_figures->latest();
    const QString text = latest ? textFor(DiskRoom::freeBytesIn(*latest)) : QString();
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

} // namespace parvolan
