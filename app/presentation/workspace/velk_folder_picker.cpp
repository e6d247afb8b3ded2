/*
 * Walks the folders below a storage root so that one can be picked as the target of a copy or
 * move. begin() looks for an existing start folder in a worker and opens it; open() clears the
 * view and starts a listing, whose sorted folders or error text land when it ends. Rows, crumbs
 * and labels are worked out from that state whenever they are read. Root, source and start have to
 * be set before begin(), which takes them as they are then. A shared record with the owner and a
 * generation number keeps late results out.
 */
#include "app/presentation/workspace/velk_folder_picker.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/theme/velk_icons.h"
#include "app/services/files/local_files_service.h"

#include <QColor>
#include <QFileInfo>

#include <algorithm>

namespace parvolan {

namespace {

const QString kPickerTag = QStringLiteral("VelkFolderPicker");
// Written as alpha, red, green, blue, the order of QRgb; the leading FF makes the colour opaque.
constexpr QRgb kPickerFolderTint = 0xFFFFDE8C;

struct QuickPlace {
    // Compared with lower-case folder names, so it has to be written in lower case.
    const char* name;
    QRgb tint;
    const QString* icon;
};

// In display order; the tints are those of the places' file kinds.
const QuickPlace kQuickPlaces[] = {
    {"download", 0xFF9DE1E3, &icons::download},  {"dcim", 0xFFA9C8FF, &icons::photoCamera},
    {"documents", 0xFFA8E6C8, &icons::description}, {"pictures", 0xFFA9C8FF, &icons::image},
    {"music", 0xFFFFC4A0, &icons::musicNote},    {"movies", 0xFFCBB9FF, &icons::movie},
};

QVariantMap pickerLook(QRgb tint, const QString& icon) {
    return {{QStringLiteral("tint"), QColor::fromRgba(tint)}, {QStringLiteral("icon"), icon}};
}

} // namespace

VelkFolderPicker::VelkFolderPicker(QObject* parent) : QObject(parent) {
    m_alive->owner = this;
}

VelkFolderPicker::~VelkFolderPicker() {
    m_alive->owner = nullptr;
}

// Signals even when the value stays the same, as the setters below do, and lists nothing: the
// folder on show remains until begin() or go() is called.
void VelkFolderPicker::setRoot(const QString& root) {
    m_root = root;
    emit wordsChanged();
}
void VelkFolderPicker::setSource(const QString& source) {
    m_source = source;
    emit wordsChanged();
}
void VelkFolderPicker::setStart(const QString& start) {
    m_start = start;
    emit wordsChanged();
}
void VelkFolderPicker::setMove(bool move) {
    m_move = move;
    emit wordsChanged();
}
void VelkFolderPicker::setTitle(const QString& title) {
    m_title = title;
    emit wordsChanged();
}
void VelkFolderPicker::setAction(const QString& action) {
    m_action = action;
    emit wordsChanged();
}

// m_folder is stored in normalised form too, which lets the methods below compare paths as plain
// text.
QString VelkFolderPicker::normalisedRoot() const {
    return paths::normalisedAbsolute(m_root);
}

std::optional<QVariantMap> VelkFolderPicker::quickPlace(const QString& lowerName) {
    for (const QuickPlace& place : kQuickPlaces) {
        if (lowerName == QLatin1String(place.name))
            return pickerLook(place.tint, *place.icon);
    }
    return std::nullopt;
}

QVariantMap VelkFolderPicker::lookOf(const QString& path) const {
    // Only a direct child of the root gets a quick place's look. With the root /data, /data/Music
    // does, while /data/old/Music gets the plain folder tint and no icon.
    if (!path.isEmpty() && path != normalisedRoot() && paths::parentOf(path) == normalisedRoot()) {
        if (auto place = quickPlace(QFileInfo(path).fileName().toLower()))
            return *place;
    }
    return pickerLook(kPickerFolderTint, QString());
}

QString VelkFolderPicker::nameOf(const QString& path) const {
    return path == normalisedRoot() ? QStringLiteral("Storage") : QFileInfo(path).fileName();
}

QString VelkFolderPicker::heading() const {
    if (!m_title.isEmpty())
        return m_title;
    return m_move ? QStringLiteral("Move to") : QStringLiteral("Copy to");
}

QString VelkFolderPicker::subtitle() const {
    return m_source.isEmpty() ? QStringLiteral("Choose a folder") : QFileInfo(paths::normalised(m_source)).fileName();
}

QString VelkFolderPicker::verb() const {
    QString verb = !m_action.isEmpty() ? m_action : m_move ? QStringLiteral("Move here") : QStringLiteral("Copy here");
    // The ending is five characters long with its space, so "Move here" becomes "Move" and callers
    // can add their own words, as in "Move to Music". An action without that ending stays whole.
    if (verb.endsWith(QLatin1String(" here")))
        verb.chop(5);
    return verb;
}

QString VelkFolderPicker::emptyBody() const {
    return verb() + QStringLiteral(" here, or make a new one.");
}

QVariantList VelkFolderPicker::crumbs() const {
    QVariantList crumbs;
    const QString root = normalisedRoot();
    if (m_folder.isEmpty())
        return crumbs;
    crumbs.append(QVariantMap{{QStringLiteral("label"), QStringLiteral("Storage")}, {QStringLiteral("path"), root}});
    const std::optional<QString> below = paths::relativeWithin(m_folder, root);
    // At the root itself, or for a folder outside it, the Storage crumb stands alone.
    if (!below || below->isEmpty())
        return crumbs;
    QString path = root;
    for (const QString& step : below->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The path grows by one step per crumb: the root /data and the folder /data/a/b give
        // /data, /data/a and /data/a/b. Checking for the slash keeps a root of / from producing
        // //a.
        path = path.endsWith(QLatin1Char('/')) ? path + step : path + QLatin1Char('/') + step;
        crumbs.append(QVariantMap{{QStringLiteral("label"), step}, {QStringLiteral("path"), path}});
    }
    return crumbs;
}

QVariantList VelkFolderPicker::folders() const {
    QVariantList list;
    if (!m_folders)
        return list;
    for (const LocalEntry& entry : *m_folders) {
        QVariantMap row = lookOf(entry.path);
        row.insert(QStringLiteral("name"), entry.name);
        row.insert(QStringLiteral("path"), entry.path);
        list.append(row);
    }
    return list;
}

QVariantList VelkFolderPicker::places() const {
    QVariantList list;
    if (!m_folders || m_folder != normalisedRoot())
        return list;
    // The table is the outer loop, so the places come in its order and not in that of the listing.
    // Entries that share a lowerName all appear, since the inner loop does not stop at the first
    // match.
    for (const QuickPlace& place : kQuickPlaces) {
        for (const LocalEntry& entry : *m_folders) {
            if (entry.lowerName != QLatin1String(place.name))
                continue;
            QVariantMap row = pickerLook(place.tint, *place.icon);
            row.insert(QStringLiteral("name"), entry.name);
            row.insert(QStringLiteral("path"), entry.path);
            list.append(row);
        }
    }
    return list;
}

QString VelkFolderPicker::countText() const {
    // Reads "0 folders" while a listing runs and after one has failed, because m_folders is unset
    // in both cases.
    const qsizetype count = m_folders ? m_folders->size() : 0;
    return count == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(count);
}

// True when the source lies directly in the folder on show: /data/a/x.txt with /data/a on show.
// canChoose() then refuses the folder and primaryLabel() says why.
bool VelkFolderPicker::alreadyHere() const {
    return !m_source.isEmpty() && !m_folder.isEmpty() &&
           paths::parentOf(paths::normalisedAbsolute(m_source)) == m_folder;
}

QString VelkFolderPicker::primaryLabel() const {
    if (alreadyHere())
        return QStringLiteral("Already here");
    return verb() + QStringLiteral(" to ") + nameOf(m_folder);
}

// Does not wait for the listing: the folder can be chosen as soon as it is on show, until an error
// lands.
bool VelkFolderPicker::canChoose() const {
    return !m_folder.isEmpty() && !alreadyHere() && !m_error;
}

// Finds the nearest existing folder at or above the path. If only /data/a exists of /data/a/b/c,
// it tries c, then b, and returns /data/a. The root must come in normalised, because the loop ends
// by comparing text.
QString VelkFolderPicker::startIn(const QString& root, const QString& path) {
    if (path.isEmpty())
        return root;
    QString at = paths::normalisedAbsolute(path);
    // Has to come before the loop: climbing from a path outside the root would never meet it.
    if (!paths::isWithin(at, root))
        return root;
    while (at != root) {
        if (QFileInfo(at).isDir())
            return at;
        at = paths::parentOf(at);
    }
    return root;
}

void VelkFolderPicker::begin() {
    const QString root = normalisedRoot();
    // The folder holding the source wins over m_start, which is used only when there is no source.
    const QString home = m_source.isEmpty() ? QString() : paths::parentOf(paths::normalisedAbsolute(m_source));
    const QString from = home.isEmpty() ? m_start : home;
    // The folder on show stays empty until the start is known: nothing to choose yet.
    const int generation = ++m_alive->generation;
    startDetached(openStart(m_alive, generation, root, from), kPickerTag);
}

Task<void> VelkFolderPicker::openStart(std::shared_ptr<Alive> alive, int generation, QString root, QString path) {
    auto find = [root, path] { return startIn(root, path); };
    const QString start = co_await inWorker(std::move(find));
    // A go() made during the search has raised the generation, so the folder it opened is not
    // replaced by the start.
    VelkFolderPicker* self = alive->owner;
    if (!self || alive->generation != generation)
        co_return;
    self->open(start, true);
}

void VelkFolderPicker::go(const QString& path, bool forward) {
    const QString target = paths::normalisedAbsolute(path);
    // Naming the folder already on show does nothing, so this cannot be used to list it again.
    if (target == m_folder || !paths::isWithin(target, normalisedRoot()))
        return;
    open(target, forward);
}

// Takes the path as it is: callers must pass it normalised and inside the root. The old rows and
// error are cleared before the signals go out, so the view never shows them under the new folder's
// name.
void VelkFolderPicker::open(const QString& path, bool forward) {
    const int generation = ++m_alive->generation;
    m_folder = path;
    m_folders.reset();
    m_error.reset();
    m_forward = forward;
    emit folderChanged();
    emit listChanged();
    startDetached(list(m_alive, generation, normalisedRoot(), path), kPickerTag);
}

Task<void> VelkFolderPicker::list(std::shared_ptr<Alive> alive, int generation, QString root, QString folder) {
    // At most one of the two is set by the end, which is how the readers tell a listing from a
    // failure.
    std::optional<LocalEntries> folders;
    std::optional<QString> error;
    try {
        const LocalFilesService files(root);
        const LocalEntries entries = co_await files.list(folder);
        LocalEntries kept;
        for (const LocalEntry& entry : entries) {
            if (entry.isDirectory)
                kept.append(entry);
        }
        // Sorted by lowerName alone; std::sort promises no order between entries where it is
        // equal.
        std::sort(kept.begin(), kept.end(),
                  [](const LocalEntry& a, const LocalEntry& b) { return a.lowerName < b.lowerName; });
        folders = std::move(kept);
    } catch (const FileSystemException& e) {
        error = e.message().isEmpty() ? QStringLiteral("This folder is out of reach.") : e.message();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A folder could not be listed: %1").arg(QString::fromUtf8(e.what())), kPickerTag);
        error = QStringLiteral("This folder is out of reach.");
    }
    VelkFolderPicker* self = alive->owner;
    if (!self || alive->generation != generation)
        co_return;
    self->m_folders = std::move(folders);
    self->m_error = std::move(error);
    emit self->listChanged();
}

void VelkFolderPicker::newFolder(const QString& name) {
    if (m_folder.isEmpty() || m_error)
        return;
    // The folder is handed over by value, so the new one is made in the folder shown at this
    // moment even if the user walks on.
    startDetached(make(m_alive, normalisedRoot(), m_folder, name), kPickerTag);
}

Task<void> VelkFolderPicker::make(std::shared_ptr<Alive> alive, QString root, QString folder, QString name) {
    QString failure;
    QString made;
    try {
        const LocalFilesService files(root);
        // The name that comes back is used both to create the folder and to build its path, which
        // keeps the two in step.
        const QString valid = LocalFilesService::validName(name);
        co_await files.createFolder(folder, valid);
        made = folder + QLatin1Char('/') + valid;
    } catch (const FileSystemException& e) {
        failure = e.message().isEmpty() ? QStringLiteral("Could not complete this action") : e.message();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A folder could not be made: %1").arg(QString::fromUtf8(e.what())), kPickerTag);
        failure = QStringLiteral("Could not complete this action");
    }
    VelkFolderPicker* self = alive->owner;
    // Only the owner is checked, not the generation: once the folder is made, the picker opens it
    // even if another folder has come on show meanwhile.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        VelkToasts::showInRun(failure, VelkToasts::Tone::Danger);
        co_return;
    }
    emit self->folderMade(made);
    self->open(paths::normalised(made), true);
}

} // namespace parvolan
