/*
 * Lets the user walk folders below a root and tick paths to share. Setting the root creates the
 * file service and opens the root; each open() clears the listing, announces the move and starts
 * an asynchronous listing that ends in listed() or failed(). Two guards protect that return:
 * m_alive tells whether the model still exists, and m_generation whether the answer is for the
 * latest open(). Ticks live in m_picked apart from the listing, so they survive moving between
 * folders.
 */
#include "app/presentation/devices/velk_items_picker.h"

#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/presentation/kit/velk_rules.h"
#include "app/services/files/local_files_service.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace parvolan {

namespace {

const QString kVelkItemsPickerTag = QStringLiteral("VelkItemsPicker");
const QString kStorage = QStringLiteral("Storage");

// Makes a path absolute and removes "." , ".." and trailing slashes, so that folders can be
// compared with the root as plain text.
QString normalised(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Expects a path without a trailing slash: "/data/a" gives "/data", but "/data/a/" would give
// "/data/a".
QString parentOf(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).path());
}

// Lists `folder` and hands the result (or the failure's text) back to the model, unless the
// model went away meanwhile.
Task<void> listFor(std::weak_ptr<bool> alive, std::shared_ptr<LocalFilesService> files, QString folder,
                   std::function<void(LocalEntries)> done, std::function<void(QString)> fail) {
    QString error;
    try {
        LocalEntries entries = co_await files->list(folder);
        // The callbacks hold a bare pointer to the model, so they may run only while this token
        // can still be locked.
        if (alive.lock())
            done(std::move(entries));
        co_return;
    } catch (const FileSystemException& e) {
        // The file service's own message is shown as it is; other failures are logged and shown as
        // the general out-of-reach text.
        error = e.message();
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not list a folder to pick from"), kVelkItemsPickerTag,
                                e);
        error = VelkItemsPickerModel::kOutOfReach;
    } catch (...) {
        LoggingService::warning(QStringLiteral("Could not list a folder to pick from: unknown failure"),
                                kVelkItemsPickerTag);
        error = VelkItemsPickerModel::kOutOfReach;
    }
    if (alive.lock())
        fail(error);
}

} // namespace

VelkItemsPickerModel::VelkItemsPickerModel(QObject* parent)
    : QObject(parent) {}

VelkItemsPickerModel::~VelkItemsPickerModel() = default;

bool VelkItemsPickerModel::isInside(const QString& path, const QString& folder) {
    const QString child = QDir::cleanPath(path);
    const QString parent = QDir::cleanPath(folder);
    if (child == parent)
        return false;
    // The slash makes the match stop at a whole name: "/a/bc" is not inside "/a/b", since it does
    // not start with "/a/b/". The root "/" already ends in one, and a second would match nothing.
    const QString stem = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
    return child.startsWith(stem);
}

// The sort is stable, so names that differ only in case, such as "A.txt" and "a.txt", keep the
// order they were listed in.
void VelkItemsPickerModel::sortForPicking(LocalEntries& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const LocalEntry& a, const LocalEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.lowerName < b.lowerName;
    });
}

void VelkItemsPickerModel::setRoot(const QString& root) {
    const QString absolute = normalised(root);
    // The check on m_files lets the first call through even if the path equals the initial empty
    // root.
    if (absolute == m_root && m_files)
        return;
    m_root = absolute;
    // Must exist before open(), which does nothing without a service.
    m_files = std::make_shared<LocalFilesService>(m_root);
    emit rootChanged();
    open(m_root);
}

// Keeps the first of any duplicates and the given order: a, b, a becomes a, b. Paths are compared
// as text and are not normalised here.
void VelkItemsPickerModel::setPicked(const QStringList& picked) {
    QStringList unique;
    for (const QString& path : picked) {
        if (!unique.contains(path))
            unique << path;
    }
    if (unique == m_picked)
        return;
    m_picked = unique;
    emit pickedChanged();
}

void VelkItemsPickerModel::setFilesOnly(bool filesOnly) {
    if (filesOnly == m_filesOnly)
        return;
    m_filesOnly = filesOnly;
    emit filesOnlyChanged();
    // Each row's "pickable" depends on this flag, so the rows must be read again. Folders already
    // ticked stay ticked.
    emit entriesChanged();
}

QVariantList VelkItemsPickerModel::entries() const {
    QVariantList rows;
    for (const LocalEntry& entry : m_entries) {
        rows << QVariantMap{
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("folder"), entry.isDirectory},
            {QStringLiteral("subtitle"), entry.isDirectory ? QString() : LocalFilesService::formatSize(entry.size)},
            {QStringLiteral("kind"), entry.isDirectory ? QStringLiteral("folder")
                                                       : VelkRules::kindOf(entry.name).value(QStringLiteral("name"))},
            {QStringLiteral("on"), isOn(entry.path)},
            {QStringLiteral("covered"), isCovered(entry.path)},
            {QStringLiteral("pickable"), !(m_filesOnly && entry.isDirectory)},
        };
    }
    return rows;
}

QString VelkItemsPickerModel::placeText() const {
    // A folder outside the root also reads as plain "Storage"; its relative path would begin with
    // "..". With root /data, the folder /data/a/b gives Storage, a, b.
    if (atRoot() || !isInside(m_folder, m_root))
        return kStorage;
    QStringList parts{kStorage};
    parts << QDir(m_root).relativeFilePath(m_folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QStringLiteral("  \u203A  "));
}

QString VelkItemsPickerModel::upText() const {
    if (atRoot())
        return {};
    // With root /data, /data/a/b gives "Up to a" and /data/a gives "Up to Storage", so the root's
    // real name is not shown.
    const QString parent = parentOf(m_folder);
    return QStringLiteral("Up to ") + (parent == m_root ? kStorage : QFileInfo(parent).fileName());
}

QString VelkItemsPickerModel::shareText() const {
    const qsizetype n = m_picked.size();
    if (n == 0)
        return QStringLiteral("Pick items");
    return n == 1 ? QStringLiteral("Share 1 item") : QStringLiteral("Share %1 items").arg(n);
}

void VelkItemsPickerModel::open(const QString& folder, bool forward) {
    if (!m_files)
        return;
    // If folder A opens as 1 and B as 2 before A's listing arrives, A's answer carries 1 and is
    // dropped.
    const int generation = ++m_generation;
    m_folder = normalised(folder);
    m_entries.clear();
    m_error.clear();
    m_loading = true;
    m_forward = forward;
    emit folderChanged();
    emit entriesChanged();
    startDetached(listFor(
                      m_alive, m_files, m_folder,
                      [this, generation](LocalEntries entries) { listed(generation, std::move(entries)); },
                      [this, generation](QString error) { failed(generation, std::move(error)); }),
                  kVelkItemsPickerTag);
}

void VelkItemsPickerModel::up() {
    if (!atRoot())
        open(parentOf(m_folder), false);
}

void VelkItemsPickerModel::toggle(const QString& path) {
    // A folder cannot be ticked in a files-only picker, though one already ticked can be let go.
    if (!m_picked.contains(path) && !isPickable(path))
        return;
    if (m_picked.contains(path)) {
        m_picked.removeAll(path);
    } else {
        // A folder stands for its contents, so picks inside it go and are not counted twice in
        // shareText(). Unticking the folder later does not bring them back.
        m_picked.removeIf([&path](const QString& picked) { return isInside(picked, path); });
        m_picked << path;
    }
    emit pickedChanged();
}

bool VelkItemsPickerModel::isOn(const QString& path) const {
    return m_picked.contains(path) || isCovered(path);
}

bool VelkItemsPickerModel::isCovered(const QString& path) const {
    return std::any_of(m_picked.cbegin(), m_picked.cend(),
                       [&path](const QString& picked) { return isInside(path, picked); });
}

bool VelkItemsPickerModel::isPickable(const QString& path) const {
    if (!m_filesOnly)
        return true;
    // Ticks come from the rows shown, so the listing says what the path is without asking the disk.
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&path](const LocalEntry& entry) { return !entry.isDirectory && entry.path == path; });
}

// entriesChanged also notifies for loading and error, so both are settled before it is sent.
void VelkItemsPickerModel::listed(int generation, LocalEntries entries) {
    if (generation != m_generation)
        return;
    sortForPicking(entries);
    m_entries = std::move(entries);
    m_loading = false;
    emit entriesChanged();
}

void VelkItemsPickerModel::failed(int generation, QString error) {
    if (generation != m_generation)
        return;
    // The entries are already empty, as open() cleared them, so the error is not shown over an old
    // listing.
    m_error = std::move(error);
    m_loading = false;
    emit entriesChanged();
}

} // namespace parvolan
