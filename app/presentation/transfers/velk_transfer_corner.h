#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/services/transfers/transfer_center.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantMap>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// What the transfer corner shows and remembers: the running jobs summed up for the pill, every
// job as a row of the details, the corner the card rests in (saved), the drag that moves it,
// and the dismissal of finished jobs after a short while. The window draws; time comes from
// the timers it is given, so tests move it by hand.
class VelkTransferCornerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasJobs READ hasJobs NOTIFY changed)
    Q_PROPERTY(bool anyMoving READ anyMoving NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QVariantMap pill READ pill NOTIFY changed)
    Q_PROPERTY(QString detailsSpeed READ detailsSpeed NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QPointF corner READ corner NOTIFY placeChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY placeChanged)
    // The live place while dragging, else the corner; each coordinate in -1..1.
    Q_PROPERTY(QPointF place READ place NOTIFY placeChanged)

public:
    static inline const QString kCornerKey = QStringLiteral("parvolan.transfers.corner");
    static constexpr int kDoneMs = 2600;
    static constexpr int kFailedMs = 6000;
    static constexpr int kStoppedMs = 4000;
    // How much of the release velocity (per second) counts towards where the card settles.
    static constexpr double kFling = 0.18;

    using TimerFactory = std::function<std::unique_ptr<KitTimer>()>;

    // Over the installed transfer list and settings, with real timers.
    explicit VelkTransferCornerModel(QObject* parent = nullptr);
    VelkTransferCornerModel(TransferCenter& center, SettingsStore& settings, TimerFactory timers,
                            QObject* parent = nullptr);
    ~VelkTransferCornerModel() override;

    // "<size>/s", the speed rounded to whole bytes.
    Q_INVOKABLE static QString speedText(double bytesPerSecond);
    // "Almost done", "42s left", "9m 59s left", "10m left", "1h 15m left".
    Q_INVOKABLE static QString leftText(qint64 milliseconds);

    // The sum over the running jobs.
    struct Together {
        qint64 bytes = 0;
        qint64 total = 0;
        double speed = 0;
        std::optional<double> progress;
        std::optional<qint64> leftMs;
    };
    static Together together(const QList<VelkTransferJob>& jobs);

    bool hasJobs() const { return !m_jobs.isEmpty(); }
    bool anyMoving() const;
    // Newest first: { id, title, subtitle, kind, sent, progress (-1 unknown), status, tone,
    // detail, failed, moving, canStop, stopping }.
    QVariantList rows() const;
    // { moving, line1, line2, icon, label, progress (-1 unknown), tone }.
    QVariantMap pill() const;
    QString detailsSpeed() const;
    bool isOpen() const { return m_open; }
    QPointF corner() const { return m_corner; }
    bool dragging() const { return m_drag.has_value(); }
    QPointF place() const { return m_drag.value_or(m_corner); }

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void close();
    // A pan step of (dx, dy) points over an area that leaves `free` points for the card to move.
    Q_INVOKABLE void move(double dx, double dy, double freeWidth, double freeHeight);
    // The pan ended with a release velocity in points per second: the card settles in the
    // corner it was flung towards, and that corner is saved.
    Q_INVOKABLE void drop(double vx, double vy, double freeWidth, double freeHeight);
    Q_INVOKABLE void stop(const QString& id);

signals:
    void changed();
    void placeChanged();

private:
    void restore();
    void save();
    void refresh();
    void schedule();
    QVariantMap rowOf(const VelkTransferJob& job) const;

    QPointer<TransferCenter> m_center;
    SettingsStore& m_settings;
    TimerFactory m_timers;
    QList<VelkTransferJob> m_jobs; // oldest first
    QHash<QString, std::shared_ptr<KitTimer>> m_dismissals;
    QPointF m_corner{1, 1};
    std::optional<QPointF> m_drag;
    bool m_open = false;
};

} // namespace parvolan
