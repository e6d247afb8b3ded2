/*
 * Reads the size and modification time of one local file in a worker and publishes them as
 * properties, while name, type and location are worked out from the path whenever they are asked
 * for. Setting the path starts a detached read, whose result lands if the object still lives and
 * no newer request was made. Both checks go through a small record that the object and its reads
 * share, so a read may outlive the object.
 */
#include "app/presentation/workspace/velk_file_details.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/theme/velk_date.h"
#include "app/presentation/workspace/velk_file_menus.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/local_files_service.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace parvolan {

namespace {

struct DetailFacts {
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
};

} // namespace

VelkFileDetails::VelkFileDetails(QObject* parent) : QObject(parent) {
    m_alive->owner = this;
}

VelkFileDetails::~VelkFileDetails() {
    m_alive->owner = nullptr;
}

void VelkFileDetails::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    emit pathChanged();
    reread();
}

void VelkFileDetails::setRoot(const QString& root) {
    if (root == m_root)
        return;
    m_root = root;
    emit pathChanged();
}

void VelkFileDetails::setKnown(std::optional<qint64> size, std::optional<QDateTime> modified) {
    // Raising the count makes a read still under way drop its result instead of overwriting these
    // facts. Call this after setPath(), because a changed path clears them again.
    ++m_alive->asked;
    m_size = size;
    m_modified = std::move(modified);
    m_ready = true;
    emit factsChanged();
}

void VelkFileDetails::reread() {
    const int asked = ++m_alive->asked;
    m_size.reset();
    m_modified.reset();
    m_ready = false;
    emit factsChanged();
    if (!m_path.isEmpty())
        startDetached(read(m_alive, asked, m_path), QStringLiteral("VelkFileDetails"));
}

Task<void> VelkFileDetails::read(std::shared_ptr<Alive> alive, int asked, QString path) {
    auto readFacts = [path] {
        DetailFacts read;
        struct stat info {};
        // When stat fails both facts stay empty, yet the read still lands and ready turns true.
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            read.size = qint64(info.st_size);
            read.modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec).addMSecs(info.st_mtim.tv_nsec / 1'000'000);
        }
        return read;
    };
    const DetailFacts facts = co_await inWorker(std::move(readFacts));
    // Fetched only after the wait, since the destructor may have set it to null meanwhile. With
    // reads 1 and 2 both started, asked is 2 and read 1 is dropped whenever it ends.
    VelkFileDetails* self = alive->owner;
    if (!self || alive->asked != asked)
        co_return;
    self->m_size = facts.size;
    self->m_modified = facts.modified;
    self->m_ready = true;
    emit self->factsChanged();
}

QString VelkFileDetails::name() const {
    return QFileInfo(m_path).fileName();
}

QString VelkFileDetails::type() const {
    return VelkFileMenus::typeLabel(m_path);
}

bool VelkFileDetails::audio() const {
    return !m_path.isEmpty() && FileKinds::kind(m_path) == FileKind::audio;
}

QString VelkFileDetails::location() const {
    if (m_path.isEmpty())
        return {};
    const QString file = paths::normalisedAbsolute(m_path);
    const QString root = paths::normalisedAbsolute(m_root.isEmpty() ? VelkPlatform::host().home() : m_root);
    // An empty relative path would show as a blank, so it falls through to the host's wording.
    if (const std::optional<QString> inside = paths::relativeWithin(file, root); inside && !inside->isEmpty())
        return *inside;
    return VelkPlatform::host().placeOf(file);
}

QString VelkFileDetails::sizeText() const {
    return m_size ? LocalFilesService::formatSize(*m_size) : QString();
}

QString VelkFileDetails::modifiedText() const {
    return m_modified ? VelkDate::dayTime(m_modified->toLocalTime()) : QString();
}

} // namespace parvolan
