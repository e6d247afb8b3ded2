#pragma once

#include "toolkit/completer.h"

#include "app/core/async/task.h"
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

class SettingsStore;

// Stored by name in the history.
enum class VelkTransferDirection { sent, received };

// A record or job leaves `moving` once and never comes back.
enum class VelkTransferState { moving, done, stopped };

QString nameOf(VelkTransferDirection direction);
QString nameOf(VelkTransferState state);
std::optional<VelkTransferDirection> transferDirectionNamed(const QString& name);
std::optional<VelkTransferState> transferStateNamed(const QString& name);

// One file moving between this device and another. Callers get copies: a change replaces the
// record inside the center, so a copy never changes under its holder.
struct VelkTransfer {
    QString id;
    QString name;   // as shown to the user
    QString device; // the other device's display name
    VelkTransferDirection direction = VelkTransferDirection::received;
    QDateTime started; // local time, whole milliseconds
    qint64 bytes = 0;  // never negative
    qint64 total = 0;  // 0 when unknown
    VelkTransferState state = VelkTransferState::moving;
    double speed = 0;  // bytes per second while moving, 0 otherwise; never saved

    // bytes / total clamped to 0..1; nothing while the total is unknown.
    std::optional<double> progress() const;

    // The saved form: one JSON object whose keys always come in the same order ("id", "name",
    // "device", "direction", "started", "bytes", "total", "state"), so the stored text is stable.
    QString toJson() const;

    // A record from its saved form, or nothing when any field is missing, of the wrong kind,
    // negative, or the record was still moving when saved.
    static std::optional<VelkTransfer> parse(const QJsonValue& value);
};

// One multi-file operation ("Sending to <device>"); kept in memory only.
struct VelkTransferJob {
    QString id;
    QString label; // what moves: a file's name or a count of items
    QString title; // the line shown for the job
    VelkTransferDirection direction = VelkTransferDirection::sent;
    qint64 bytes = 0;
    qint64 total = 0; // 0 when unknown
    double speed = 0;
    VelkTransferState state = VelkTransferState::moving;
    bool canStop = false;  // a stop action was given at start
    bool stopping = false; // a stop was asked for and the job has not ended yet
    bool failed = false;
    std::optional<QString> note;  // the closing line ("Sent to <device>", "Stopped")
    std::optional<qint64> ended;  // microseconds since the epoch

    std::optional<double> progress() const;
    // Estimated milliseconds left; only while moving with a known speed and total and bytes
    // still to come.
    std::optional<qint64> left() const;
};

// The one application-wide record of file transfers: every part that moves bytes between this
// device and another writes here, the interface reads it. Finished records persist as a history
// of the 80 newest in the settings store; jobs live in memory only.
//
// Everything runs on the interface event loop. Listeners hear every change through `changed()`;
// progress alone is told at most once per 100 ms, however many updates arrive.
class TransferCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activeCountChanged)
public:
    // Microseconds since the epoch.
    using WallClock = std::function<qint64()>;

    static inline const QString kHistoryKey = QStringLiteral("parvolan.transfers.history");
    static constexpr int kHistoryLimit = 80;

    // The history is kept in `store`. Without a clock the system's wall clock is used.
    explicit TransferCenter(SettingsStore& store, WallClock clock = {}, QObject* parent = nullptr);
    ~TransferCenter() override;

    // A new moving record; answers its id.
    QString begin(QString name, QString device, VelkTransferDirection direction, qint64 total = 0);
    // Progress of a moving record, or its end when `state` is not moving. Unknown ids and
    // records that have already ended are ignored.
    void update(const QString& id, qint64 bytes, qint64 total,
                VelkTransferState state = VelkTransferState::moving);
    // The records, newest first.
    QList<VelkTransfer> items() const;
    // Drops every finished record and saves at once; the stored history is not read again
    // in this run.
    void clearHistory();

    // Merges the saved history in front of the records held, once; later calls finish at once.
    Task<void> load();
    // Saves the finished records. Saves run one after another, and never before the stored
    // history has been merged, so a save cannot overwrite records not yet read.
    Task<void> flush();

    // A new moving job; `onStop`, when given, is what `stopJob` runs.
    QString startJob(VelkTransferDirection direction, QString title, QString label,
                     std::function<void()> onStop, qint64 total = 0);
    void moveJob(const QString& id, qint64 bytes, qint64 total);
    // `failed` only holds for a job that did not end `done`.
    void endJob(const QString& id, VelkTransferState state, QString note, bool failed = false);
    // Marks the job as stopping and runs its stop action; its owner still ends it.
    void stopJob(const QString& id);
    // Removes a job that is no longer moving.
    void dismissJob(const QString& id);
    // The jobs, oldest first.
    QList<VelkTransferJob> jobs() const;

    // The number of records moving now.
    int activeCount() const { return m_activeCount; }

signals:
    void changed();
    void activeCountChanged();

private:
    // Speed over a sliding window of about 3 seconds of (time, bytes) samples.
    class Rate {
    public:
        double add(qint64 now, qint64 bytes);

    private:
        std::deque<std::pair<qint64, qint64>> m_samples;
        double m_speed = 0;
    };

    // What the history's saves and loads touch. They hold it, never the center, so dropping
    // the center while a save or a load runs is safe.
    struct State {
        explicit State(SettingsStore& store)
            : store(store) {}

        // The store outlives every center and every save: the composition root makes it first.
        SettingsStore& store;
        QList<VelkTransfer> records; // oldest first
        std::optional<toolkit::Completer<void>> save;
        quint64 saveSerial = 0;
        std::optional<toolkit::Completer<void>> load;
        quint64 loadSerial = 0;
        bool loaded = false;
        quint64 clearGeneration = 0;
        // The center while it lives, told when the stored history was merged; null once dropped.
        TransferCenter* owner = nullptr;

        QString encodeHistory() const;
        // Merges the stored history in front of the records; false when nothing was merged.
        bool readHistory(quint64 generation);
    };

    QString nextId(qint64 now);
    void notifyChange(bool progressOnly = false);
    void trim();
    void scheduleSave();
    int findRecord(const QString& id) const;
    int findJob(const QString& id) const;

    static Task<void> runSave(std::shared_ptr<State> state, std::optional<toolkit::Completer<void>> previous,
                              toolkit::Completer<void> mine, quint64 serial);
    static Task<void> runLoad(std::shared_ptr<State> state, quint64 generation, toolkit::Completer<void> mine,
                              quint64 serial);
    static Task<void> startLoad(std::shared_ptr<State> state);
    static Task<void> waitFor(toolkit::Completer<void> done);

    std::shared_ptr<State> m_state;
    WallClock m_wallClock;
    QList<VelkTransferJob> m_jobs; // oldest first
    QHash<QString, Rate> m_rates;  // records and jobs share it: their ids never collide
    QHash<QString, std::function<void()>> m_stopActions;
    quint64 m_counter = 0;
    int m_activeCount = 0;
    QTimer m_notifyTimer;
};

} // namespace parvolan
