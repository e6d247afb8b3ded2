#include "app/presentation/desktop/velk_free_space.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/local_files_service.h"

#include <QVariantMap>

namespace parvolan {

VelkFreeSpace::VelkFreeSpace(QObject* parent)
    : QObject(parent)
    , m_landing(std::make_shared<Landing>(Landing{this})) {
    refresh();
}

VelkFreeSpace::~VelkFreeSpace() {
    m_landing->owner = nullptr;
}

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
    startDetached(ask(m_landing), QStringLiteral("VelkFreeSpace"));
}

Task<void> VelkFreeSpace::ask(std::shared_ptr<Landing> landing) {
    const QVariant answer = co_await callOrUnavailable(QStringLiteral("parvolan_background_service"),
                                                       QStringLiteral("getStorageInfo"));
    if (!landing->owner || answer.typeId() != QMetaType::QVariantMap)
        co_return;
    landing->owner->take(textFor(DiskRoom::freeBytesIn(answer.toMap())));
}

void VelkFreeSpace::take(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

} // namespace parvolan
