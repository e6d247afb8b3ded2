/*
 * Keeps a caption about one folder's contents current for QML. A new path or a change of detailed
 * puts up the waiting caption and starts a detached count through the workspace's metrics. Its
 * outcome, failure included, is worded and taken if the object still lives and no newer count was
 * asked for. The object and its counts share the Landing record that holds these checks and the
 * wanted wording.
 */
#include "app/presentation/workspace/velk_folder_count.h"

#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/folder_metrics_service.h"

#include <cerrno>

namespace parvolan {

VelkFolderCount::VelkFolderCount(QObject* parent)
    : QObject(parent) {
    m_landing->owner = this;
}

VelkFolderCount::~VelkFolderCount() {
    m_landing->owner = nullptr;
}

void VelkFolderCount::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    emit pathChanged();
    recount();
}

void VelkFolderCount::setDetailed(bool detailed) {
    if (detailed == m_detailed)
        return;
    m_detailed = detailed;
    m_landing->detailed = detailed;
    emit detailedChanged();
    recount();
}

void VelkFolderCount::recount() {
    take(m_detailed && !m_path.isEmpty() ? velk_entry_texts::folderMetadata({}) : VelkCaption{});
    // Raised for an empty path as well, so that a count still running for the former path cannot
    // land.
    const int asked = ++m_landing->asked;
    // Without a workspace nothing is counted and the caption set above stays.
    if (!m_path.isEmpty() && WorkspaceContext::current().workspace)
        startDetached(count(m_landing, asked, m_path), QStringLiteral("VelkFolderCount"));
}

Task<void> VelkFolderCount::count(std::shared_ptr<Landing> landing, int asked, QString path) {
    VelkFolderCountState state;
    try {
        state.metrics = co_await WorkspaceContext::current().workspace->metrics().load(path);
    } catch (const FileSystemException& e) {
        // A received folder that is not there yet simply holds nothing.
        const bool received = paths::normalised(path) == paths::normalised(VelkPlatform::host().receivedDir());
        // Only a missing received folder is turned into an empty result. Another error there, or a
        // missing folder elsewhere, leaves the metrics unset and so counts as failed.
        if (received && e.osError() == ENOENT)
            state.metrics = FolderMetrics{};
        state.failed = !state.metrics;
        state.timedOut = e.reason() == FileSystemException::Reason::timedOut;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A folder was not counted"), QStringLiteral("VelkFolderCount"), e);
        state.failed = true;
    } catch (...) {
        LoggingService::warning(QStringLiteral("A folder was not counted"), QStringLiteral("VelkFolderCount"),
                                QStringLiteral("unknown error"));
        state.failed = true;
    }
    if (landing->owner && landing->asked == asked)
        landing->owner->take(landing->detailed ? velk_entry_texts::folderMetadata(state)
                                               : velk_entry_texts::folderCount(state));
}

void VelkFolderCount::take(const VelkCaption& caption) {
    // An unchanged caption sends no signal, so bindings are not run again for nothing.
    if (caption.text == m_caption.text && caption.tooltip == m_caption.tooltip)
        return;
    m_caption = caption;
    emit textChanged();
}

} // namespace parvolan
