#pragma once

#include "app/core/async/task.h"
#include "app/services/files/local_entry.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Finds, cheaply, up to three of a folder's newest pictures and videos for the fan on its tile
// (a "peek"): it lists the folder and, when the folder holds no files, a few of its newest
// subfolders. Answers are kept for a while and shared by look-ups made meanwhile; a failed
// look-up answers an empty peek and is not kept. Interface thread only.
class FolderPeeker : public QObject {
    Q_OBJECT
    // Moves whenever the kept peeks were dropped: tiles look again.
    Q_PROPERTY(int changed READ changed NOTIFY changedChanged)
public:
    struct Listing {
        LocalEntries files;
        LocalEntries folders;
    };
    // Lists one folder; may throw.
    using Lister = std::function<Task<Listing>(QString path)>;

    static constexpr int kShown = 3;
    static constexpr int kKept = 300;
    static constexpr int kLocalEntries = 400;

    struct Options {
        Lister lister;
        // A change counter: when it moved since the last look-up, every kept peek goes.
        std::function<int()> changes;
        qint64 keepMs = 45'000;
        // How many subfolders are looked into when the folder itself has no files.
        int lookDown = 6;
        // How many listings may run at once; 0 for no limit.
        int parallel = 0;
        // Milliseconds of a steady clock.
        std::function<qint64()> now;
    };

    explicit FolderPeeker(Options options, QObject* parent = nullptr);
    ~FolderPeeker() override;

    // The peeker of local folders: listings in a worker, at most 400 entries each.
    static std::unique_ptr<FolderPeeker> local(std::function<int()> changes, QObject* parent = nullptr);
    // The peeker of one connected device's folders: its answers are kept longer (2 minutes),
    // it looks into fewer subfolders (3) and asks the device at most 3 listings at a time, so
    // a page of folder tiles does not flood the link.
    static std::unique_ptr<FolderPeeker> peer(Lister lister, std::function<qint64()> now = {},
                                              QObject* parent = nullptr);
    static constexpr qint64 kPeerKeepMs = 120'000;
    static constexpr int kPeerLookDown = 3;
    static constexpr int kPeerParallel = 3;
    // One local folder as a peek sees it: no hidden entries, no links, no package folders
    // (a folder whose name has an extension). Touches the disk; a listing error gives what was
    // read so far.
    static Listing listLocal(const QString& path);

    // Never fails: a folder that cannot be read peeks nothing.
    Task<LocalEntries> of(QString path);
    // The last finished peek of the folder, at once.
    std::optional<LocalEntries> ready(const QString& path) const;
    // Drops every kept peek.
    void forget();
    int changed() const;

    // The newest pictures and videos first, then the newest of the rest; three at most.
    static LocalEntries pick(LocalEntries entries);

    struct State;

signals:
    void changedChanged();

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
