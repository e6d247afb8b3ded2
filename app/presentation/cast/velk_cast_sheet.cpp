/*
 * Lists where a file can be cast or opened and starts whichever is picked. The service's targets
 * are filtered by mode and media kind and turned into rows, and a row's id comes back through
 * castTo() or openThere() to find its target again. open() and close() bracket the search for
 * receivers. The work after a pick runs in detached coroutines that hold their own copies and
 * guarded pointers, so the sheet may close meanwhile, and toasts tell the outcome.
 */
#include "app/presentation/cast/velk_cast_sheet.h"

#include "app/core/async/detached.h"
#include "app/presentation/cast/cast_words.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/playback/playback_intent.h"

#include <QFileInfo>
#include <QSet>

namespace parvolan {

namespace {

// Shared by all sheets of the process, so a new sheet starts with the mode chosen last. It is kept
// in memory and is back to both after a restart.
CastMode g_lastMode = CastMode::both;

// Starts the cast and tells how it went; nothing reaches the caller.
Task<void> castWithWords(QPointer<CastService> service, QPointer<VelkToasts> toasts, CastMode mode, QString path,
                         CastTarget target, bool video, QPointer<CastLocalPlayer> local,
                         std::optional<QString> resumeKey, std::optional<QString> title) {
    // The arguments are taken by value because the sheet that started this may be gone at any
    // later step. Service and toasts are guarded for the same reason.
    if (!service)
        co_return;
    QString told;
    VelkToasts::Tone tone = VelkToasts::Tone::Success;
    try {
        const auto playback = co_await service->cast(mode, path, target, video, std::nullopt, local, resumeKey, title);
        // The words follow the mode of the cast that was started, not the mode asked for.
        switch (playback->mode()) {
        case CastMode::both:
            told = QStringLiteral("Casting to %1").arg(target.name);
            break;
        case CastMode::soundThere:
            told = QStringLiteral("Sound on %1").arg(target.name);
            break;
        case CastMode::pictureThere:
            told = QStringLiteral("Picture on %1").arg(target.name);
            break;
        }
    } catch (const CastFailed& e) {
        // Such a failure brings words fit for the user, shown as they are. Other exceptions get a
        // sentence around their text.
        told = e.message();
        tone = VelkToasts::Tone::Danger;
    } catch (const std::exception& e) {
        told = QStringLiteral("Could not cast: %1").arg(QString::fromUtf8(e.what()));
        tone = VelkToasts::Tone::Danger;
    }
    if (toasts)
        toasts->show(told, tone);
}

// Opens the file on another device; a playing medium is paused here and carries on there from
// this place. The toasts say how it went; nothing reaches the caller.
Task<void> openOnDestination(QPointer<VelkToasts> toasts, ViewerDestination destination, QString path,
                             QPointer<CastLocalPlayer> local) {
    // Shown until the outcome's toast takes its place: the other device's owner may take a while.
    constexpr int kWhileAsking = 120'000;
    if (toasts)
        toasts->show(destination.web ? QStringLiteral("Opening on your device. Preparing the file and playback.")
                                     : QStringLiteral("Opening on your device. Accept the request on %1.").arg(destination.name),
                     VelkToasts::Tone::Neutral, kWhileAsking);
    // Read before the pause below, which would make it false. It decides whether playback resumes
    // after a failure.
    const bool wasPlaying = local && local->playing();
    std::optional<QJsonObject> playback;
    // Just a loaded player hands its place over. Otherwise playback stays empty, as for a photo,
    // and the other device is given the file alone.
    if (local && local->initialised()) {
        local->pause();
        PlaybackIntent intent;
        // Read after the pause, so the place handed over does not lie behind what was already
        // heard or seen here.
        intent.position = local->position();
        intent.speed = local->speed();
        playback = intent.toJson();
    }
    QString told;
    VelkToasts::Tone tone = VelkToasts::Tone::Success;
    try {
        Task<void> opening = destination.open(path, playback);
        co_await std::move(opening);
        // A playback handed over is told as moved. Without one, a web desktop has opened the file,
        // while another device still has to accept the request.
        if (destination.web)
            told = playback ? QStringLiteral("Playback moved to web desktop") : QStringLiteral("Opened on web desktop");
        else
            told = playback ? QStringLiteral("Playback moved to %1").arg(destination.name)
                            : QStringLiteral("Request sent. Accept it on the other device");
    } catch (const std::exception& e) {
        // A medium that was paused before stays paused. The player is tested again because it may
        // have gone during the wait.
        if (wasPlaying && local && local->initialised())
            local->play();
        told = QStringLiteral("Could not open on device: %1").arg(QString::fromUtf8(e.what()));
        tone = VelkToasts::Tone::Danger;
    }
    if (toasts)
        toasts->show(told, tone);
}

} // namespace

VelkCastSheetModel::VelkCastSheetModel(QObject* parent)
    : VelkCastSheetModel(VelkCastContext::current().cast, VelkCastContext::current().toasts, std::chrono::milliseconds(5'000),
                         parent) {
    // Set after the delegated constructor, which knows nothing of destinations; without them the
    // sheet offers cast targets alone.
    setDestinations(VelkCastContext::current().destinations);
}

VelkCastSheetModel::VelkCastSheetModel(CastService& service, VelkToasts* toasts, std::chrono::milliseconds wait,
                                       QObject* parent)
    : VelkCastSheetModel(&service, toasts, wait, parent) {}

VelkCastSheetModel::VelkCastSheetModel(CastService* service, VelkToasts* toasts, std::chrono::milliseconds wait,
                                       QObject* parent)
    : QObject(parent), m_service(service), m_toasts(toasts), m_mode(g_lastMode) {
    m_wait.setSingleShot(true);
    m_wait.setInterval(wait);
    QObject::connect(&m_wait, &QTimer::timeout, this, [this] {
        // From here an empty list means that nothing was found, no longer that the search is
        // young: busy() turns false and note() changes its words.
        m_waited = true;
        emit changed();
    });
    // Without casting in this run (a test of other pages), the sheet lists nothing.
    if (!service)
        return;
    // The rows are not stored. Each of these signals just makes the interface ask for them again.
    QObject::connect(service, &CastService::foundChanged, this, &VelkCastSheetModel::changed);
    QObject::connect(service, &CastService::currentChanged, this, &VelkCastSheetModel::changed);
    QObject::connect(service, &CastService::ownTargetsChanged, this, &VelkCastSheetModel::changed);
}

VelkCastSheetModel::~VelkCastSheetModel() {
    // A sheet destroyed while open must still end its search, or the service would go on looking
    // for it.
    close();
}

CastMode VelkCastSheetModel::lastMode() {
    return g_lastMode;
}

void VelkCastSheetModel::resetLastMode() {
    g_lastMode = CastMode::both;
}

void VelkCastSheetModel::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    emit changed();
}

void VelkCastSheetModel::setVideo(bool video) {
    if (video == m_video)
        return;
    m_video = video;
    emit changed();
}

QString VelkCastSheetModel::fileName() const {
    return QFileInfo(m_path).fileName();
}

void VelkCastSheetModel::setMode(int mode) {
    // Sound alone cannot be split, so the choice is ignored unless the file is a video; setVideo()
    // has to come first. The range check keeps the cast below to numbers 0 to 2.
    if (!m_video || mode < 0 || mode > 2)
        return;
    m_mode = CastMode(mode);
    // Written just when a choice is accepted, so a file without a picture does not disturb the
    // mode remembered for videos.
    g_lastMode = m_mode;
    emit changed();
}

QString VelkCastSheetModel::modeText() const {
    switch (effectiveMode()) {
    case CastMode::both:
        return QStringLiteral("Plays there. Control it from here.");
    case CastMode::soundThere:
        return QStringLiteral("The sound plays there. The picture stays here, in step.");
    case CastMode::pictureThere:
        return QStringLiteral("The picture plays there, silent. The sound stays here, in step.");
    }
    return {};
}

void VelkCastSheetModel::setDevicesOnly(bool devicesOnly) {
    if (devicesOnly == m_devicesOnly)
        return;
    m_devicesOnly = devicesOnly;
    emit changed();
}

void VelkCastSheetModel::open() {
    // The m_looking flag pairs each look() with one stopLooking(), however often the sheet is
    // opened or closed. With devices only there are no receivers to look for.
    if (m_looking || !m_service || m_devicesOnly)
        return;
    m_looking = true;
    m_service->look();
    m_wait.start();
}

void VelkCastSheetModel::close() {
    // Stopped even when no search is on, so that close() can be called at any time and more than
    // once.
    m_wait.stop();
    if (!m_looking)
        return;
    m_looking = false;
    if (m_service)
        m_service->stopLooking();
}

QList<CastTarget> VelkCastSheetModel::fitting(const QList<CastTarget>& targets) const {
    QList<CastTarget> fit;
    for (const CastTarget& target : targets) {
        // A target is judged by the mode in effect and by whether the file has a picture, so a
        // change of either can add or remove rows.
        if (castFits(target, effectiveMode(), m_video))
            fit.append(target);
    }
    return fit;
}

bool VelkCastSheetModel::castingNow() const {
    // Compared by path, so a cast of another file does not mark this sheet as casting.
    return m_service && m_service->current() && m_service->current()->path() == m_path;
}

QString VelkCastSheetModel::castingName() const {
    // castingNow() has already checked the service and its cast, so both can be used here without
    // another test.
    return castingNow() ? m_service->current()->target().name : QString();
}

QVariantMap VelkCastSheetModel::row(const CastTarget& target) const {
    // A row is marked just if the running cast is of this file and goes to this target.
    const bool current = castingNow() && m_service->current()->target() == target;
    QString glyph;
    QString subtitle;
    if (target.kind == CastKind::parvolan) {
        glyph = target.model == QStringLiteral("Computer") ? QStringLiteral("computer") : QStringLiteral("phone");
        subtitle = QStringLiteral("Streams from this device");
    } else {
        // A target that shows pictures is drawn as a TV before its model is looked at, so the
        // group glyph is left to those with sound alone.
        glyph = target.pictures ? QStringLiteral("tv")
                : target.model == QStringLiteral("Google Cast Group") ? QStringLiteral("speakers")
                                                                       : QStringLiteral("speaker");
        const QString kind = target.kind == CastKind::chromecast ? QStringLiteral("Google Cast") : QStringLiteral("DLNA");
        // The model goes in front when there is one: "Soundbar" over DLNA reads "Soundbar · DLNA",
        // and without a model just "DLNA".
        subtitle = target.model && !target.model->isEmpty() ? *target.model + QStringLiteral(" · ") + kind : kind;
    }
    // Replaces the words chosen above, whatever kind of target it is.
    if (current)
        subtitle = QStringLiteral("Casting now");
    return {{QStringLiteral("id"), target.id},     {QStringLiteral("kind"), int(target.kind)},
            {QStringLiteral("name"), target.name}, {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("glyph"), glyph},      {QStringLiteral("current"), current}};
}

bool VelkCastSheetModel::busy() const {
    // The first fitting receiver ends the busy state early; without one it lasts until the wait is
    // over.
    return !m_waited && outsideRows().isEmpty();
}

QVariantList VelkCastSheetModel::outsideRows() const {
    QVariantList rows;
    if (!m_service)
        return rows;
    for (const CastTarget& target : fitting(m_service->found()))
        rows.append(row(target));
    return rows;
}

QString VelkCastSheetModel::note() const {
    if (!m_service || !outsideRows().isEmpty())
        return {};
    // Receivers were found but none fits, so the words explain the mode or the file. The lines
    // after this are for when none was found at all.
    if (!m_service->found().isEmpty())
        return effectiveMode() == CastMode::soundThere
                   ? QStringLiteral("A TV would show the picture too. Pick a speaker, or a Parvolan device.")
                   : QStringLiteral("None of them can show a picture.");
    return m_waited ? QStringLiteral("No TV or speaker on this Wi-Fi. One shows up here when it is on and on the same network.")
                    : QStringLiteral("Looking on this Wi-Fi…");
}

QString VelkCastSheetModel::moreText() const {
    if (!m_service)
        return {};
    const qsizetype all = m_service->found().size();
    const qsizetype fit = outsideRows().size();
    // When all fit there is nothing to add, and when none fits note() explains it. With 5 found
    // and 3 fitting the text says 2 more.
    if (fit == 0 || fit == all)
        return {};
    return QStringLiteral("%1 more on this Wi-Fi cannot take it this way.").arg(all - fit);
}

QVariantList VelkCastSheetModel::ownRows() const {
    QVariantList rows;
    if (!m_service)
        return rows;
    for (const CastTarget& target : fitting(m_service->ownTargets()))
        rows.append(row(target));
    return rows;
}

bool VelkCastSheetModel::showOwn() const {
    // For both, the part is shown even when it is empty; for a split cast it needs at least one
    // own device that fits.
    return effectiveMode() == CastMode::both || !ownRows().isEmpty();
}

void VelkCastSheetModel::setDestinations(Destinations destinations) {
    // Kept as a function and called on each reading, so the list is as fresh as the function makes
    // it.
    m_destinations = std::move(destinations);
    emit changed();
}

void VelkCastSheetModel::setLocalPlayer(QObject* player) {
    CastLocalPlayer* const local = qobject_cast<CastLocalPlayer*>(player);
    if (local == m_local)
        return;
    // The old player may live on after it is replaced, and its changes must no longer move this
    // sheet to another file.
    QObject::disconnect(m_localChanged);
    m_local = local;
    if (local)
        m_localChanged = QObject::connect(local, &CastLocalPlayer::changed, this, &VelkCastSheetModel::followLocal);
    // Called once at once, as a player that is already on a song may not signal again for a while.
    followLocal();
    emit changed();
}

void VelkCastSheetModel::followLocal() {
    // A queue moved on while the sheet was open: the sheet is about the song playing now.
    const QString playing = m_local ? m_local->mediaPath() : QString();
    // A player without a path leaves the file given by setPath() in place. Path and title are
    // compared together, so a title that arrives later for the same file is still taken.
    if (playing.isEmpty() || (playing == m_path && m_local->mediaTitle() == m_title))
        return;
    m_path = playing;
    m_title = m_local->mediaTitle();
    emit changed();
}

void VelkCastSheetModel::setResumeKey(const QString& key) {
    if (key == m_resumeKey)
        return;
    m_resumeKey = key;
    emit changed();
}

// A device that takes casts is offered as a cast target only; the rest can open the file, and
// only when picture and sound go together.
QList<ViewerDestination> VelkCastSheetModel::openable() const {
    // A split cast needs a device that keeps in step, and opening a file there cannot give that,
    // so none are offered.
    if (!m_destinations || effectiveMode() != CastMode::both)
        return {};
    QSet<QString> casting;
    if (m_service) {
        for (const CastTarget& target : m_service->ownTargets())
            casting.insert(target.id);
    }
    QList<ViewerDestination> open;
    for (const ViewerDestination& destination : m_destinations()) {
        // A device that takes casts is a cast row for a medium; a photo only opens there.
        if (m_devicesOnly || !destination.key || !casting.contains(QStringLiteral("pv:") + *destination.key))
            open.append(destination);
    }
    return open;
}

QVariantList VelkCastSheetModel::deviceRows() const {
    QVariantList rows;
    for (const ViewerDestination& destination : openable()) {
        const QString glyph = destination.web        ? QStringLiteral("browser")
                              : destination.computer ? QStringLiteral("computer")
                                                     : QStringLiteral("phone");
        // The id is the key, or the name when there is none. openThere() uses the same rule to
        // find the row again, so the two must change together.
        rows.append(QVariantMap{{QStringLiteral("id"), destination.key.value_or(destination.name)},
                                {QStringLiteral("kind"), -1},
                                {QStringLiteral("name"), destination.name},
                                {QStringLiteral("subtitle"), destination.web ? QStringLiteral("Opens in the web desktop")
                                                                             : QStringLiteral("Opens there. It asks first")},
                                {QStringLiteral("glyph"), glyph},
                                {QStringLiteral("current"), false}});
    }
    return rows;
}

void VelkCastSheetModel::openThere(const QString& key) {
    // The list is built anew at the pick. A destination that has gone since the row was drawn is
    // not found, and nothing happens.
    for (const ViewerDestination& destination : openable()) {
        // The first match wins, so of two keyless destinations with the same name just the first
        // can be opened. One without an open function is passed over.
        if (destination.key.value_or(destination.name) == key && destination.open) {
            startDetached(openOnDestination(m_toasts, destination, m_path, m_local), QStringLiteral("Cast"));
            return;
        }
    }
}

void VelkCastSheetModel::castTo(const QString& id, int kind) {
    if (!m_service)
        return;
    // Both lists are searched without the fitting filter, as the row picked has already passed it.
    QList<CastTarget> all = m_service->found();
    all.append(m_service->ownTargets());
    // The file, its title and the place it starts at are read together at the pick, from the
    // player when it has moved on since the last change it told.
    followLocal();
    for (const CastTarget& target : all) {
        // The kind has to match as well as the id, because ids are not taken to be unique across
        // kinds.
        if (target.id == id && int(target.kind) == kind) {
            // An empty key or title is passed on as none, so the cast can tell "not given" from a
            // real value.
            const std::optional<QString> key =
                m_resumeKey.isEmpty() ? std::nullopt : std::optional<QString>(m_resumeKey);
            const std::optional<QString> title = m_title.isEmpty() ? std::nullopt : std::optional<QString>(m_title);
            startDetached(castWithWords(m_service, m_toasts, effectiveMode(), m_path, target, m_video, m_local, key, title),
                          QStringLiteral("Cast"));
            return;
        }
    }
}

void VelkCastSheetModel::stopCast() {
    // Runs detached like the pick itself, so the sheet can be closed while the cast is still
    // ending.
    if (m_service)
        startDetached(m_service->stop(true), QStringLiteral("Cast"));
}

} // namespace parvolan
