#pragma once

#include "app/core/async/task.h"
#include "app/services/space/space_records.h"
#include "app/services/space/space_tools_channel.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What a space service is built from. Every member is optional: what is left empty takes this
// computer's own behaviour (the home folder's plan, the host's storage figures, a scan and a
// cleaning each in a worker of its own). A remote device's service fills them with requests to
// that device instead.
struct SpaceServiceOptions {
    using Plan = std::function<Task<SpacePlan>()>;
    using Storage = std::function<Task<std::optional<SpaceStorage>>()>;
    using ProgressSink = std::function<void(SpaceProgress)>;
    using Scanner = std::function<Task<QList<SpaceFinding>>(SpacePlan plan, ProgressSink progress)>;
    using Cleaner = std::function<Task<SpaceCleaned>(SpacePlan plan, QList<SpaceItem> items)>;
    using Clock = std::function<QDateTime()>;
    using PlaceOf = std::function<QString(const QString& path)>;

    // The device's name; none for this computer.
    std::optional<QString> remoteName;
    std::shared_ptr<const SpaceToolsChannel> tools;
    Plan plan;
    Storage storage;
    Scanner scanner;
    Cleaner cleaner;
    Clock clock;
    // How this computer shows a local path; unused for a remote device.
    PlaceOf placeOf;
};

// What the space pages talk to about one device's disk space: it scans (never on the interface
// thread), adds what only the host knows, ranks the findings, keeps them with the storage
// figures and the scan's progress, cleans chosen items and keeps its state in step afterwards.
// Every change of its state is told by `changed()`. One for this computer, one per remote
// device: the same class, built with other options.
class SpaceService : public QObject {
    Q_OBJECT
public:
    using Options = SpaceServiceOptions;

    // How long a finished scan stands before `scan` without force scans again.
    static constexpr qint64 kFreshSeconds = 600;

    explicit SpaceService(Options options = {}, QObject* parent = nullptr);
    ~SpaceService() override;

    // --- observable state -------------------------------------------------------------
    const QList<SpaceFinding>& findings() const;
    const std::optional<SpaceProgress>& progress() const;
    bool scanning() const;
    const std::optional<QDateTime>& lastScan() const;
    const std::optional<SpaceStorage>& storage() const;
    const std::optional<SpacePlan>& lastPlan() const;
    // Phone matters: never granted and never filled on this system.
    bool usageAccess() const;
    const QHash<QString, QByteArray>& icons() const;
    const std::optional<QString>& remoteName() const;
    bool isRemote() const { return remoteName().has_value(); }

    // --- operations ---------------------------------------------------------------------
    // Scans unless a scan finished under ten minutes ago (`force` scans anyway). A caller that
    // comes while a scan runs joins it and gets its outcome. Fails with the scan's error; the
    // findings then stay as they were.
    Task<void> scan(bool force = false);
    // Cleans `items` of a finding of `kind`; the paths that went leave the findings. Single
    // items that stay come back in `failed`; a failure of the whole cleaning is thrown and
    // changes nothing.
    Task<SpaceCleaned> clean(SpaceKind kind, QList<SpaceItem> items);
    // The first finding of `kind`.
    std::optional<SpaceFinding> finding(SpaceKind kind) const;
    // What cleaning could free, each path once, copies marked "Kept" left out.
    qint64 canFree() const;
    // Reads the figures again; a failed reading keeps the last ones.
    Task<std::optional<SpaceStorage>> refreshStorage();
    // Figures of the same disk that another screen read meanwhile: shown as if read here, so
    // this page and that screen show one figure. Unusable figures change nothing.
    void showStorage(const std::optional<SpaceStorage>& figures);
    // The figures of a host's storage map; none without a usable total.
    static std::optional<SpaceStorage> storageOf(const QVariantMap& map);
    // An item's place as shown to the user.
    QString placeOf(const QString& path) const;
    Task<void> openStorageSettings();

    // Phone operations, kept for the pages; the hosts of this system answer none of them.
    Task<void> recheckAccess();
    Task<std::optional<qint64>> clearAppCaches();
    Task<bool> uninstall(QString package);
    std::optional<QByteArray> iconOf(const QString& package) const;
    Task<void> openUsageAccess();

    // Sizes of folders in bytes, by path, measured by the system's `du` (absent: not measured).
    // Synchronous: for workers only.
    static QHash<QString, qint64> duSizes(const QStringList& paths);
    // The plan of this computer at `now`: the home folder, its downloads folder and this
    // program's own cache folders. Touches the disk (the private folders are made safe): for workers.
    static SpacePlan localPlan(const QDateTime& now);
    // The path that stands for the whole Trash in the findings (the freedesktop home Trash).
    static QString trashPath();

signals:
    void changed();

private:
    struct State;
    // The scan's and cleaning's coroutines hold the state, never the service, so the service
    // may go while they run.
    static Task<void> runScan(std::shared_ptr<State> state);
    static Task<void> addHostFacts(std::shared_ptr<State> state, SpacePlan plan, QList<SpaceFinding>* findings);
    static Task<std::optional<SpaceStorage>> refresh(std::shared_ptr<State> state);
    static void dropGone(State& state, const QSet<QString>& gone);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
