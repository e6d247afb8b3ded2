#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace parvolan {

// Recursive watching of folder trees with inotify, which watches one folder at a time: every
// folder below a watched one gets its own watch, and folders that appear later get theirs when
// they appear. The kernel bounds the watches a user may hold; when that bound is reached the
// rest of the tree goes unwatched and `limited` says so, so the caller falls back to walking.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    // Whether a folder found below a watched one is watched too.
    using Wanted = std::function<bool(const QString& parent, const QString& name)>;

    explicit FolderWatcher(Wanted wanted, QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Watches `folder` and every wanted folder below it; false when not even `folder` could be.
    bool watchTree(const QString& folder);
    void clear();
    int watchCount() const { return static_cast<int>(m_paths.size()); }
    bool limited() const { return m_limited; }

signals:
    // A path was created, changed, deleted or moved away or in. `folder`: the path is a folder;
    // `appeared`: created or moved in.
    void changed(const QString& path, bool folder, bool appeared);
    // The kernel dropped events: only a walk can tell what changed.
    void overflowed();

private:
    bool addOne(const QString& folder);
    void readEvents();

    Wanted m_wanted;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_paths;
    bool m_limited = false;
};

} // namespace parvolan
