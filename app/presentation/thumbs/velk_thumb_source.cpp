/*
 * Turns a file's path, kind and modification time into the image URL that one thumbnail shows. The
 * setters for those inputs and for the hub end in resolve(), which drops earlier work, looks for a
 * kept thumbnail and otherwise starts a request that wait() completes through apply(). source()
 * builds the URL on demand from the stored result, so code that changes what it reads has to emit
 * sourceChanged. Nothing is looked up before componentComplete() has run. A generation counter,
 * raised by cancelAll(), marks late answers as belonging to an earlier state.
 */
#include "app/presentation/thumbs/velk_thumb_source.h"

#include "app/core/async/detached.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QDateTime>
#include <QTimer>

#include <cmath>

namespace parvolan {

namespace {

// The inverse of thumbKindName, found by trying each kind; a name that fits none gives none, and
// resolve() then shows nothing.
std::optional<ThumbKind> kindNamed(const QString& name) {
    for (ThumbKind kind : {ThumbKind::image, ThumbKind::video, ThumbKind::audio, ThumbKind::pdf, ThumbKind::apk}) {
        if (thumbKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

bool animationsOff() {
    const SystemMotion* motion = ThumbsContext::current().motion;
    return motion && motion->off();
}

} // namespace

VelkThumbSource::VelkThumbSource(QObject* parent)
    : QObject(parent) {}

VelkThumbSource::~VelkThumbSource() { cancelAll(); }

void VelkThumbSource::setHub(VelkThumbs* hub) {
    if (m_hub == hub)
        return;
    // The ticket is a number in the old hub's queue, so it has to be cancelled before m_hub points
    // to another one.
    cancelAll();
    m_hub = hub;
    emit hubChanged();
    resolve();
}

void VelkThumbSource::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    resolve();
}

void VelkThumbSource::setKind(const QString& kind) {
    if (m_kind == kind)
        return;
    m_kind = kind;
    emit kindChanged();
    resolve();
}

void VelkThumbSource::setModified(const QVariant& modified) {
    // Compared as milliseconds, so a date and a number for the same instant count as equal.
    // Validity is compared as well, because no time and time 0 both come out as 0, yet resolve()
    // treats them differently.
    if (millisOf(modified) == millisOf(m_modified) && modified.isValid() == m_modified.isValid())
        return;
    m_modified = modified;
    emit modifiedChanged();
    resolve();
}

void VelkThumbSource::setPx(int px) {
    if (m_px == px)
        return;
    m_px = px;
    emit pxChanged();
    // The size only goes into the URL, so the stored result stays good and no new lookup is
    // needed.
    emit sourceChanged();
}

void VelkThumbSource::setShown(bool shown) {
    if (m_shown == shown)
        return;
    m_shown = shown;
    emit shownChanged();
    if (!m_complete)
        return;
    const bool wasWaiting = m_waiting;
    // A turn still pending belongs to the previous visibility; going out of view gives it up.
    if (m_ticket && m_hub)
        m_hub->restores().cancel(m_ticket);
    m_ticket = 0;
    m_waiting = false;
    // Only a return into view queues. The first showing does not, and with animations off the
    // picture is back at once.
    if (shown && m_everShown && m_hub && !animationsOff()) {
        // Back in view: the picture decodes when its turn comes, a few per frame.
        m_ticket = m_hub->restores().enqueue([self = QPointer<VelkThumbSource>(this)] {
            if (!self)
                return;
            self->m_ticket = 0;
            if (!self->m_shown)
                return;
            self->m_waiting = false;
            emit self->sourceChanged();
        });
        // Ticket 0 stands for nothing queued; the source is then given without waiting.
        m_waiting = m_ticket != 0;
    }
    m_everShown = m_everShown || shown;
    if (wasWaiting != m_waiting || !m_waiting)
        emit sourceChanged();
}

void VelkThumbSource::componentComplete() {
    m_complete = true;
    m_everShown = m_shown;
    resolve();
}

QString VelkThumbSource::source() const {
    if (!m_shown || m_waiting || !m_result)
        return QString();
    // The outer optional says whether an answer is known, the inner one whether there is a
    // thumbnail; an empty name counts as none too.
    if (*m_result && !(*m_result)->isEmpty())
        return VelkThumbs::imageUrl(**m_result, m_px);
    if (m_kind == QLatin1String("image"))
        return VelkThumbs::imageUrl(m_path, m_px);
    return QString();
}

qint64 VelkThumbSource::millisOf(const QVariant& modified) {
    if (modified.typeId() == QMetaType::QDateTime) {
        const QDateTime time = modified.toDateTime();
        return time.isValid() ? time.toMSecsSinceEpoch() : 0;
    }
    bool ok = false;
    const double ms = modified.toDouble(&ok);
    // Text that is no number, NaN and infinity all give 0; a fraction is cut off, so 1500.9
    // becomes 1500.
    return ok && std::isfinite(ms) ? qint64(ms) : 0;
}

void VelkThumbSource::failed() {
    // Only a thumbnail file can be made again. When the picture shown was the file itself, there
    // is nothing to forget.
    if (!m_result || !*m_result || (*m_result)->isEmpty() || m_lostOnce)
        return;
    // The thumbnail file is damaged or gone: the service forgets it and makes it again.
    m_lostOnce = true;
    const std::optional<ThumbKind> kind = kindNamed(m_kind);
    if (m_hub && m_hub->thumbnails() && kind)
        m_hub->thumbnails()->forget(m_path, *kind, millisOf(m_modified));
    // Looks again on a later turn of the event loop, once the caller has returned. resolve()
    // clears m_lostOnce, so the flag is put back afterwards: a second failure with the same inputs
    // then stops at the check above instead of going round for ever.
    QTimer::singleShot(0, this, [this] {
        const bool lost = m_lostOnce;
        resolve();
        m_lostOnce = lost;
    });
}

void VelkThumbSource::faded() {
    if (!m_fresh)
        return;
    m_fresh = false;
    emit sourceChanged();
}

void VelkThumbSource::cancelAll() {
    // Raised even when no request is open, so that a wait() still suspended finds another number
    // and leaves the new state alone.
    ++m_generation;
    if (m_request)
        m_request->cancel();
    m_request.reset();
    if (m_ticket && m_hub)
        m_hub->restores().cancel(m_ticket);
    m_ticket = 0;
    m_waiting = false;
}

void VelkThumbSource::resolve() {
    if (!m_complete)
        return;
    cancelAll();
    const bool had = m_result.has_value();
    m_result.reset();
    m_fresh = false;
    m_lostOnce = false;
    const std::optional<ThumbKind> kind = kindNamed(m_kind);
    Thumbnails* service = m_hub ? m_hub->thumbnails() : nullptr;
    if (m_path.isEmpty() || !kind) {
        if (had)
            emit sourceChanged();
        return;
    }
    if (!service) {
        // Without the service a picture still shows itself.
        apply(std::optional<QString>(), false);
        return;
    }
    const qint64 ms = millisOf(m_modified);
    std::optional<std::optional<QString>> kept = service->peek(m_path, *kind, ms);
    // Without a modification time, the newest kept thumbnail of any time will do.
    if (!kept && !m_modified.isValid())
        kept = service->peekLatest(m_path, *kind);
    if (kept) {
        apply(*kept, false);
        return;
    }
    // The old result is already cleared, so this empties the source while the request runs.
    if (had)
        emit sourceChanged();
    m_request = service->request(m_path, *kind, ms);
    startDetached(wait(QPointer<VelkThumbSource>(this), *m_request, m_generation), QStringLiteral("VelkThumb"));
}

void VelkThumbSource::apply(std::optional<QString> result, bool fresh) {
    m_result = std::move(result);
    // Set before the signal, since sourceChanged announces both `source` and `fresh`.
    m_fresh = fresh;
    emit sourceChanged();
}

Task<void> VelkThumbSource::wait(QPointer<VelkThumbSource> self, ThumbRequest request, quint64 generation) {
    const std::optional<QString> result = co_await request.result();
    // A thumbnail whose file changed, or that went away, asked anew or not at all.
    if (!self || self->m_generation != generation)
        co_return;
    // The request has been answered, so a later cancelAll() has nothing left to cancel. The result
    // is marked fresh because it came after the first look.
    self->m_request.reset();
    self->apply(result, true);
}

} // namespace parvolan
