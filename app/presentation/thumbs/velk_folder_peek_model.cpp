/*
 * Keeps a tile's rows in step with a folder by sending each cause of change through load(): a new
 * path, a new peeker, the peeker's signal and the end of QML setup, before which load() does
 * nothing. Each load takes a new generation number, and look() compares it after waiting to tell
 * whether its answer is still wanted. Rows reach QML through show() alone.
 */
#include "app/presentation/thumbs/velk_folder_peek_model.h"

#include "app/core/async/detached.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/folder_peeker.h"

#include <QVariantMap>

namespace parvolan {

VelkFolderPeekModel::VelkFolderPeekModel(QObject* parent)
    : VelkFolderPeekModel(ThumbsContext::current().folderPeek, parent) {}

VelkFolderPeekModel::VelkFolderPeekModel(FolderPeeker* peeker, QObject* parent)
    : QObject(parent)
    , m_peeker(peeker) {
    if (peeker)
        m_peekerDropped = connect(peeker, &FolderPeeker::changedChanged, this, &VelkFolderPeekModel::load);
}

QObject* VelkFolderPeekModel::peekerObject() const { return m_peeker.data(); }

void VelkFolderPeekModel::setPeeker(QObject* peeker) {
    // An object of another type casts to null and counts as no peeker.
    auto* given = qobject_cast<FolderPeeker*>(peeker);
    if (given == m_peeker.data())
        return;
    // Without this the former peeker's signal would go on reloading the model.
    disconnect(m_peekerDropped);
    m_peeker = given;
    if (given)
        m_peekerDropped = connect(given, &FolderPeeker::changedChanged, this, &VelkFolderPeekModel::load);
    emit peekerChanged();
    load();
}

VelkFolderPeekModel::~VelkFolderPeekModel() = default;

void VelkFolderPeekModel::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    load();
}

void VelkFolderPeekModel::componentComplete() {
    m_complete = true;
    load();
}

QVariantList VelkFolderPeekModel::rowsOf(const LocalEntries& entries) {
    QVariantList rows;
    for (const LocalEntry& entry : entries) {
        rows.append(QVariantMap{{QStringLiteral("path"), entry.path},
                                {QStringLiteral("modified"), entry.modified},
                                {QStringLiteral("video"), FileKinds::kind(entry.path) == FileKind::video}});
    }
    return rows;
}

void VelkFolderPeekModel::show(const QVariantList& rows) {
    // An answer equal to the rows on show raises no signal, so bindings are not run again for
    // nothing.
    if (rows == m_entries)
        return;
    m_entries = rows;
    emit entriesChanged();
}

void VelkFolderPeekModel::load() {
    if (!m_complete)
        return;
    // Counted up before the empty case returns, so that a look still under way for the former path
    // cannot refill the cleared list.
    const quint64 generation = ++m_generation;
    if (!m_peeker || m_path.isEmpty()) {
        show({});
        return;
    }
    // What the peeker kept shows at once; its answer follows.
    show(rowsOf(m_peeker->ready(m_path).value_or(LocalEntries())));
    startDetached(look(QPointer<VelkFolderPeekModel>(this), m_peeker, m_path, generation), QStringLiteral("VelkFolderPeek"));
}

Task<void> VelkFolderPeekModel::look(QPointer<VelkFolderPeekModel> self, FolderPeeker* peeker, QString path,
                                     quint64 generation) {
    const LocalEntries peek = co_await peeker->of(path);
    // If path A starts look 1 and path B starts look 2 before A answers, A's late answer finds
    // generation 2 and is dropped.
    if (!self || self->m_generation != generation)
        co_return;
    self->show(rowsOf(peek));
    emit self->loaded(!peek.isEmpty());
}

} // namespace parvolan
