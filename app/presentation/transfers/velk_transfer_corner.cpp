/*
 * Feeds the transfer corner: a pill that sums up the jobs, a row for each job, and the corner of
 * the window it rests in. When the transfer center changes, refresh() copies its job list, has
 * schedule() time the removal of ended jobs and emits changed(); pill() and rows() are computed
 * from that copy. The place has a path of its own: move() drags it, drop() settles it in a corner
 * and save() stores that corner, which the constructor reads back through restore().
 */
#include "app/presentation/transfers/velk_transfer_corner.h"

#include "app/presentation/theme/velk_icons.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/transfers/transfers_context.h"
#include "app/presentation/transfers/velk_transfer_rows.h"
#include "app/presentation/kit/velk_rules.h"
#include "app/services/files/local_files_service.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kVelkTransferCornerTag = QStringLiteral("VelkTransferCorner");

// Meant for jobs that no longer move: what neither failed nor finished counts as stopped.
int dismissDelayMs(const VelkTransferJob& job) {
    if (job.failed)
        return VelkTransferCornerModel::kFailedMs;
    if (job.state == VelkTransferState::done)
        return VelkTransferCornerModel::kDoneMs;
    return VelkTransferCornerModel::kStoppedMs;
}

// The colour token and glyph a finished job ends with.
QString endingTone(const VelkTransferJob& job) {
    if (job.state == VelkTransferState::done)
        return QStringLiteral("success");
    return job.failed ? QStringLiteral("danger") : QStringLiteral("warning");
}

QString endingIcon(const VelkTransferJob& job) {
    if (job.state == VelkTransferState::done)
        return icons::check;
    return job.failed ? icons::error : icons::stop;
}

QString percentText(double progress) {
    // Rounded down, so 0.999 reads 99% and 100% appears only when all the bytes are there.
    return QString::number(int(std::floor(progress * 100))) + QLatin1Char('%');
}

// Corners are points with x -1 for left and 1 for right, y -1 for top and 1 for bottom. A setting
// that is missing or holds another name matches nothing, and the caller keeps the corner it has.
std::optional<QPointF> cornerNamed(const std::optional<QString>& name) {
    if (name == QStringLiteral("tl"))
        return QPointF(-1, -1);
    if (name == QStringLiteral("tr"))
        return QPointF(1, -1);
    if (name == QStringLiteral("bl"))
        return QPointF(-1, 1);
    if (name == QStringLiteral("br"))
        return QPointF(1, 1);
    return std::nullopt;
}

double clampUnit(double value) {
    return std::clamp(value, -1.0, 1.0);
}

} // namespace

// Dereferences the context's transfers and settings, so both have to be set before QML creates
// this model.
VelkTransferCornerModel::VelkTransferCornerModel(QObject* parent)
    : VelkTransferCornerModel(*TransfersContext::current().transfers, *TransfersContext::current().settings,
                              [] { return std::make_unique<QtKitTimer>(); }, parent) {}

VelkTransferCornerModel::VelkTransferCornerModel(TransferCenter& center, SettingsStore& settings,
                                                 TimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_center(&center)
    , m_settings(settings)
    , m_timers(std::move(timers)) {
    connect(&center, &TransferCenter::changed, this, &VelkTransferCornerModel::refresh);
    // Picks up jobs that were in the center before this model connected to it.
    refresh();
    restore();
}

// Pending dismissals go with their timers.
VelkTransferCornerModel::~VelkTransferCornerModel() = default;

QString VelkTransferCornerModel::speedText(double bytesPerSecond) {
    return VelkTransferRows::speedText(bytesPerSecond);
}

QString VelkTransferCornerModel::leftText(qint64 milliseconds) {
    // Whole units, rounded down, with less detail the longer it takes: 59,999 ms gives "59s left",
    // 125,000 ms "2m 5s left", 750,000 ms "12m left" and 3,900,000 ms "1h 5m left".
    const qint64 s = milliseconds / 1000;
    const qint64 m = s / 60;
    if (s < 1)
        return QStringLiteral("Almost done");
    if (s < 60)
        return QStringLiteral("%1s left").arg(s);
    if (m < 10)
        return QStringLiteral("%1m %2s left").arg(m).arg(s % 60);
    if (m < 60)
        return QStringLiteral("%1m left").arg(m);
    return QStringLiteral("%1h %2m left").arg(m / 60).arg(m % 60);
}

// Adds up the moving jobs only. A job of unknown size adds its speed but no bytes, since its share
// of the whole cannot be told.
VelkTransferCornerModel::Together VelkTransferCornerModel::together(const QList<VelkTransferJob>& jobs) {
    Together sum;
    for (const VelkTransferJob& job : jobs) {
        if (job.state != VelkTransferState::moving)
            continue;
        sum.speed += job.speed;
        if (job.total > 0) {
            sum.bytes += job.bytes;
            sum.total += job.total;
        }
    }
    // Two jobs at 20 of 100 and 30 of 50 bytes, moving at 10 and 15 bytes a second, have 100 bytes
    // left at 25 a second: 4000 ms. With no speed, or nothing left to move, there is no estimate.
    if (sum.speed > 0 && sum.total > sum.bytes)
        sum.leftMs = qint64(std::ceil(double(sum.total - sum.bytes) / sum.speed * 1000.0));
    // The clamp keeps the bar in range even if a job reports more bytes than its total. Without
    // any known total, progress stays unset.
    if (sum.total > 0)
        sum.progress = std::clamp(double(sum.bytes) / double(sum.total), 0.0, 1.0);
    return sum;
}

bool VelkTransferCornerModel::anyMoving() const {
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                       [](const VelkTransferJob& job) { return job.state == VelkTransferState::moving; });
}

QVariantMap VelkTransferCornerModel::rowOf(const VelkTransferJob& job) const {
    const bool moving = job.state == VelkTransferState::moving;
    const std::optional<double> progress = job.progress();
    QString status;
    // A moving job of unknown size has an empty status; its detail line still shows the bytes
    // moved so far.
    if (moving)
        status = progress ? percentText(*progress) : QString();
    else if (job.state == VelkTransferState::done)
        status = QStringLiteral("Done");
    else
        status = job.failed ? QStringLiteral("Failed") : QStringLiteral("Stopped");

    QString detail;
    if (moving) {
        QStringList parts;
        parts << (job.total > 0 ? LocalFilesService::formatSize(job.bytes) + QStringLiteral(" of ") +
                                      LocalFilesService::formatSize(job.total)
                                : LocalFilesService::formatSize(job.bytes));
        if (job.speed > 0)
            parts << speedText(job.speed);
        if (const auto left = job.left())
            parts << leftText(*left);
        detail = parts.join(QStringLiteral(" · "));
    } else {
        // An ended job shows its note, if it has one, in place of sizes and speed.
        detail = job.note.value_or(QString());
    }
    return {
        {QStringLiteral("id"), job.id},
        {QStringLiteral("title"), job.label},
        {QStringLiteral("subtitle"), job.title},
        {QStringLiteral("kind"), VelkRules::kindOf(job.label).value(QStringLiteral("name"))},
        {QStringLiteral("sent"), job.direction == VelkTransferDirection::sent},
        // Unknown progress: an empty bar while moving, a full one once ended.
        {QStringLiteral("bar"), progress.value_or(moving ? 0.0 : 1.0)},
        {QStringLiteral("status"), status},
        {QStringLiteral("tone"), moving ? QStringLiteral("text") : endingTone(job)},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("failed"), job.failed},
        {QStringLiteral("moving"), moving},
        {QStringLiteral("canStop"), moving && job.canStop},
        {QStringLiteral("stopping"), job.stopping},
    };
}

QVariantList VelkTransferCornerModel::rows() const {
    QVariantList rows;
    // Walks the list backwards, so the last job of the center's list becomes the first row.
    for (auto it = m_jobs.crbegin(); it != m_jobs.crend(); ++it)
        rows << rowOf(*it);
    return rows;
}

QVariantMap VelkTransferCornerModel::pill() const {
    if (m_jobs.isEmpty())
        return {};
    if (!anyMoving()) {
        // With nothing moving, the pill tells how the last job in the list ended, by its note or
        // else its label.
        const VelkTransferJob& last = m_jobs.last();
        return {
            {QStringLiteral("moving"), false},
            {QStringLiteral("label"), last.note.value_or(last.label)},
            {QStringLiteral("icon"), endingIcon(last)},
            {QStringLiteral("tone"), endingTone(last)},
        };
    }
    const Together sum = together(m_jobs);
    bool sending = false;
    bool receiving = false;
    int running = 0;
    for (const VelkTransferJob& job : m_jobs) {
        // The conditional picks one of the two flags by reference and sets it, so mixed directions
        // end with both set.
        if (job.state == VelkTransferState::moving) {
            (job.direction == VelkTransferDirection::sent ? sending : receiving) = true;
            ++running;
        }
    }
    // "Starting" stands as long as no moving job reports a speed.
    const QString line1 = sum.speed > 0 ? speedText(sum.speed) : QStringLiteral("Starting");
    QStringList parts;
    if (running > 1)
        parts << QStringLiteral("%1 going").arg(running);
    if (sum.progress)
        parts << percentText(*sum.progress);
    if (sum.leftMs)
        parts << leftText(*sum.leftMs);
    const QString line2 = parts.join(QStringLiteral(" · "));
    QString icon = icons::swapVert;
    // At least one job moves here, so equal flags mean both directions are running and the two-way
    // icon stays.
    if (sending != receiving)
        icon = receiving ? icons::download : icons::upload;
    // A progress of -1 means that no total is known, which keeps it apart from a real 0.
    return {
        {QStringLiteral("moving"), true},
        {QStringLiteral("line1"), line1},
        {QStringLiteral("line2"), line2},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("label"), QStringLiteral("Transfers, ") + line1 +
                                      (line2.isEmpty() ? QString() : QStringLiteral(", ") + line2)},
        {QStringLiteral("progress"), sum.progress.value_or(-1.0)},
    };
}

QString VelkTransferCornerModel::detailsSpeed() const {
    const Together sum = together(m_jobs);
    return sum.speed > 0 ? speedText(sum.speed) : QString();
}

void VelkTransferCornerModel::toggle() {
    m_open = !m_open;
    emit changed();
}

void VelkTransferCornerModel::close() {
    if (!m_open)
        return;
    m_open = false;
    emit changed();
}

void VelkTransferCornerModel::move(double dx, double dy, double freeWidth, double freeHeight) {
    // The first move of a drag starts from the resting corner, later ones from where the last move
    // left it.
    QPointF at = m_drag.value_or(m_corner);
    // The place runs from -1 to 1, a span of 2, hence the factor: 100 to the left in a free width
    // of 400 takes x from 1 to 0.5. The lower bound of 1 avoids dividing by zero when there is no
    // free room.
    at.setX(clampUnit(at.x() + dx * 2 / std::max(freeWidth, 1.0)));
    at.setY(clampUnit(at.y() + dy * 2 / std::max(freeHeight, 1.0)));
    m_drag = at;
    emit placeChanged();
}

void VelkTransferCornerModel::drop(double vx, double vy, double freeWidth, double freeHeight) {
    // A release without a drag before it must not choose a new corner or write the settings.
    if (!m_drag)
        return;
    // Carries the drag on at its release speed for kFling, so a quick throw can cross the middle
    // from the far side.
    const double x = m_drag->x() + vx * kFling * 2 / std::max(freeWidth, 1.0);
    const double y = m_drag->y() + vy * kFling * 2 / std::max(freeHeight, 1.0);
    m_drag.reset();
    // Only the sign counts: whatever is left of or above the middle goes there, and exactly 0 goes
    // right or down.
    m_corner = QPointF(x < 0 ? -1 : 1, y < 0 ? -1 : 1);
    emit placeChanged();
    save();
}

void VelkTransferCornerModel::stop(const QString& id) {
    if (m_center)
        m_center->stopJob(id);
}

void VelkTransferCornerModel::restore() {
    if (const auto corner = cornerNamed(m_settings.getString(kCornerKey))) {
        m_corner = *corner;
        emit placeChanged();
    }
}

void VelkTransferCornerModel::save() {
    // The inverse of cornerNamed(), vertical letter first: (-1, 1) is stored as "bl".
    const QString name = QString(m_corner.y() < 0 ? QLatin1Char('t') : QLatin1Char('b')) +
                         (m_corner.x() < 0 ? QLatin1Char('l') : QLatin1Char('r'));
    // The coroutine gets the store and the name as arguments and uses nothing of the model, so the
    // model may go while the write is under way. The store is passed by reference and has to
    // outlive it.
    startDetached(
        [](SettingsStore& settings, QString value) -> Task<void> {
            if (!co_await settings.setString(kCornerKey, value))
                LoggingService::warning(QStringLiteral("Could not save the transfer corner"),
                                        kVelkTransferCornerTag);
        }(m_settings, name),
        kVelkTransferCornerTag);
}

void VelkTransferCornerModel::refresh() {
    m_jobs = m_center ? m_center->jobs() : QList<VelkTransferJob>{};
    // The details close with the last job, so the next transfer starts with the pill alone.
    if (m_jobs.isEmpty())
        m_open = false;
    schedule();
    emit changed();
}

// Brings the dismissal timers in line with the job list: the first loop starts one for each ended
// job that has none, the second drops those whose job is gone.
void VelkTransferCornerModel::schedule() {
    QSet<QString> ids;
    for (const VelkTransferJob& job : m_jobs) {
        ids.insert(job.id);
        // A timer already running is left alone; otherwise each refresh would start the delay
        // again and an ended job could stay for as long as others move.
        if (job.state == VelkTransferState::moving || m_dismissals.contains(job.id))
            continue;
        std::shared_ptr<KitTimer> timer = m_timers();
        m_dismissals.insert(job.id, timer);
        const QString id = job.id;
        // The callback holds a bare `this`, which works because the pending timers are kept in
        // m_dismissals and go with the model.
        timer->start(dismissDelayMs(job), [this, id] {
            // The timer may not die inside its own call: it is let go on the next turn.
            std::shared_ptr<KitTimer> held = m_dismissals.take(id);
            QMetaObject::invokeMethod(this, [held] {}, Qt::QueuedConnection);
            // The entry has been taken out by now, so if the dismissal leads back into refresh(),
            // the second loop does not stop the timer whose call this is.
            if (m_center)
                m_center->dismissJob(id);
        });
    }
    // The loop advances by hand, because erase() already returns the entry after the one removed.
    for (auto it = m_dismissals.begin(); it != m_dismissals.end();) {
        if (ids.contains(it.key())) {
            ++it;
        } else {
            // The job left the list by another way than its timer, so the pending call is stopped
            // before it can dismiss an id that is gone.
            it.value()->stop();
            it = m_dismissals.erase(it);
        }
    }
}

} // namespace parvolan
