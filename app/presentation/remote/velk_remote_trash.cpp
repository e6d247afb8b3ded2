/*
 * Reads the trash of the device behind the current folder and publishes it as a list of maps for
 * the view. Setting the folder only announces the change; the list stays as it was until load() is
 * called. Items, error and the loading flag share one changed signal, so they are replaced
 * together before it is emitted.
 */
#include "app/presentation/remote/velk_remote_trash.h"

#include "app/core/async/detached.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/remote_files/remote_error_text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace parvolan {

VelkRemoteTrash::VelkRemoteTrash(QObject* parent)
    : QObject(parent) {}

void VelkRemoteTrash::setFolder(VelkRemoteFolder* folder) {
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
}

void VelkRemoteTrash::load() {
    const std::optional<RemotePeerFiles> files = m_folder ? m_folder->files() : std::nullopt;
    if (!files) {
        m_loading = false;
        m_items.clear();
        m_error = QStringLiteral("The other device stopped sharing, or its access ended. Connect again to keep browsing.");
        emit changed();
        return;
    }
    m_loading = true;
    // Each started read takes a new number, so with two reads in flight only the one whose number
    // still equals m_ticket may write its result.
    const int ticket = ++m_ticket;
    emit changed();
    // The coroutine captures nothing and takes all it needs as parameters: those are copied into
    // its frame, while captures would die with this local lambda when load() returns.
    auto reading = [](QPointer<VelkRemoteTrash> self, RemotePeerFiles files, int ticket) -> Task<void> {
        QVariantList items;
        QString error;
        try {
            const QJsonArray trash = co_await files.trashItems();
            for (const QJsonValue& value : trash) {
                const QJsonObject item = value.toObject();
                const QString id = item.value(QStringLiteral("id")).toString();
                const QString name = item.value(QStringLiteral("name")).toString();
                // An item the device cannot name or restore is of no use in the list.
                if (id.isEmpty() || name.isEmpty())
                    continue;
                items.append(QVariantMap{{QStringLiteral("id"), id},
                                         {QStringLiteral("name"), name},
                                         {QStringLiteral("path"), item.value(QStringLiteral("path")).toString()},
                                         {QStringLiteral("kind"), VelkKind::of(name).name()}});
            }
        } catch (...) {
            error = remoteErrorText(std::current_exception());
        }
        // The object may have been destroyed during the wait. A failed read that gets past this
        // point replaces the old items with an empty list.
        if (!self || ticket != self->m_ticket)
            co_return;
        self->m_items = items;
        self->m_error = error;
        self->m_loading = false;
        emit self->changed();
    };
    startDetached(reading(QPointer<VelkRemoteTrash>(this), *files, ticket), QStringLiteral("VelkRemoteTrash"));
}

} // namespace parvolan
