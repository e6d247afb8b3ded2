#pragma once

#include "app/core/fs/file_system_exception.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// A folder refused for the trash because it holds hidden items or links.
class TrashHoldsHidden : public FileSystemException {
public:
    TrashHoldsHidden();
};

// The trash of items a paired device deletes: each is moved, not deleted, into ".ParvolanTrash"
// under the storage root as "<id>-<name>", with a record of where it came from kept in
// "trash-records" of the identity folder, so that it can be put back. Every function touches
// the disk: call them from a worker. Failures are FileSystemException with the sentence to show.
class PeerTrash {
public:
    static inline const QString kHoldsHidden = QStringLiteral("Holds hidden files");

    PeerTrash(QString root, QString identityDir);

    // Moves `path` (checked, inside the root, not the root) into the trash. Unless `moved`, a
    // folder that holds hidden items or links is refused with TrashHoldsHidden: they would be
    // out of sight there.
    void trash(const QString& path, bool moved) const;
    // The items whose original place lies in `scope` (everything without one) and that are
    // still in the trash: {"id", "path", "name"}, in the order of the records folder.
    QJsonArray items(const std::optional<QStringList>& scope) const;
    // Puts the item of record `id` back where it was; never over an item that is there now.
    void restore(const QString& id, const std::optional<QStringList>& scope) const;

    // Whether a folder holds, anywhere below it, a link or a hidden name other than the
    // desktop's own ".DS_Store" and "._" companions.
    static bool holdsUnlisted(const QString& folder);

private:
    QString recordsFolder() const;

    QString m_root;
    QString m_identityDir;
};

} // namespace parvolan
