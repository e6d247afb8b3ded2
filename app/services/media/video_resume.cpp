/*
 * Remembers where playback of each video stopped, so that it can go on from there. A Follower per
 * player thins out the state changes and passes positions to note(), which keeps or removes a
 * point in memory and starts a delayed save. flush() writes all points as one JSON object into the
 * settings store, and load() reads it back at construction. Lookups work from memory alone and
 * check again that a point is still worth using.
 */
#include "app/services/media/video_resume.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

using namespace std::chrono_literals;

const QString kResumeTag = QStringLiteral("VideoResume");
constexpr VideoResume::Duration kMinLength = 30s;
constexpr VideoResume::Duration kMinPosition = 5s;
constexpr VideoResume::Duration kMinLeft = 5s;
constexpr qint64 kLengthSlackMs = 2000;
constexpr qint64 kFollowEveryMs = 5000;

qint64 ms(VideoResume::Duration d) {
    return d.count() / 1000;
}

// A whole number that fits; JSON carries every number as a double.
std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Up to 9.0e15, below 2^53, a double holds every whole number exactly, so the cast loses
    // nothing.
    if (number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// A save nobody waits for; a failed write is logged and the points are written with the next one.
Task<void> saveInBackground(Task<bool> save) {
    const bool written = co_await std::move(save);
    if (!written)
        LoggingService::warning(QStringLiteral("Resume points could not be saved"), kResumeTag);
}

} // namespace

VideoResume::VideoResume(SettingsStore& settings)
    : VideoResume(settings, Options()) {}

VideoResume::VideoResume(SettingsStore& settings, Options options)
    : m_settings(settings)
    , m_options(std::move(options))
    , m_saveTimer(new QTimer(this)) {
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(m_options.saveDelay);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { startDetached(saveInBackground(flush()), kResumeTag); });
    load();
}

VideoResume::~VideoResume() {
    // An active timer means a change is still waiting. flush() is a plain function that builds and
    // hands over the JSON before it returns, so the detached task doesn't need this object's
    // points.
    if (m_saveTimer->isActive())
        startDetached(saveInBackground(flush()), kResumeTag);
}

// The size is part of the key, so a file replaced by one of another size starts afresh:
// "f:/v/a.mp4|1048576".
QString VideoResume::localKey(const QString& path, qint64 size) {
    return QStringLiteral("f:") + path + QLatin1Char('|') + QString::number(size);
}

QString VideoResume::peerKey(const QString& device, const QString& path, qint64 size) {
    return QStringLiteral("p:") + device + QLatin1Char(':') + path + QLatin1Char('|') + QString::number(size);
}

// Both end limits must hold. For a 30 s video the last 5 s decide, so 5 s to 25 s is kept; for 600
// s the 95 % rule decides and the limit is 570 s. They meet at 100 s.
bool VideoResume::worthKeeping(Duration position, Duration length) {
    return length >= kMinLength && position >= kMinPosition && double(ms(position)) <= 0.95 * double(ms(length)) &&
           length - position >= kMinLeft;
}

// A missing, broken or wrongly shaped value leaves the store empty or partial: the next save replaces it.
void VideoResume::load() {
    const std::optional<QString> stored = m_settings.getString(QString::fromLatin1(kSettingsKey));
    if (!stored)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject points = document.object();
    for (auto it = points.begin(); it != points.end(); ++it) {
        // A value that isn't an object becomes an empty one, its numbers are then missing, and
        // only that record is skipped.
        const QJsonObject record = it.value().toObject();
        const std::optional<qint64> p = integer(record.value(QLatin1String("p")));
        const std::optional<qint64> d = integer(record.value(QLatin1String("d")));
        const std::optional<qint64> t = integer(record.value(QLatin1String("t")));
        if (it.value().isObject() && p && d && t)
            m_points.insert(it.key(), Point{*p, *d, *t});
    }
}

void VideoResume::scheduleSave() {
    m_unsaved = true;
    // Starting a running single-shot timer begins its delay anew, so a burst of changes ends in
    // one save.
    m_saveTimer->start();
}

// A position outside the range worth keeping removes the older point, so a video watched to its
// end starts from the beginning next time. A save is scheduled only if something changed.
void VideoResume::note(const QString& key, Duration position, Duration length) {
    if (worthKeeping(position, length)) {
        m_points.insert(key, Point{ms(position), ms(length), m_options.now()});
        scheduleSave();
    } else if (m_points.remove(key) > 0) {
        scheduleSave();
    }
}

void VideoResume::forget(const QString& key) {
    if (m_points.remove(key) > 0)
        scheduleSave();
}

std::optional<VideoResume::Point> VideoResume::point(const QString& key) const {
    const auto it = m_points.constFind(key);
    if (it == m_points.constEnd())
        return std::nullopt;
    return *it;
}

// Judges the point by the length stored with it, for when the video's present length isn't known.
std::optional<VideoResume::Duration> VideoResume::keptAt(const QString& key) const {
    const std::optional<Point> kept = point(key);
    if (!kept)
        return std::nullopt;
    const Duration position = std::chrono::milliseconds(kept->position);
    if (!worthKeeping(position, std::chrono::milliseconds(kept->length)))
        return std::nullopt;
    return position;
}

// Wants the present length to be within 2 s of the stored one: 600000 ms against 601500 ms passes,
// against 603000 ms doesn't. The position is then judged by the present length.
std::optional<VideoResume::Duration> VideoResume::placeNow(const QString& key, Duration length) const {
    const std::optional<Point> kept = point(key);
    if (!kept || std::abs(kept->length - ms(length)) > kLengthSlackMs)
        return std::nullopt;
    const Duration position = std::chrono::milliseconds(kept->position);
    if (!worthKeeping(position, length))
        return std::nullopt;
    return position;
}

Task<bool> VideoResume::flush() {
    // Stopped first, so that a direct call doesn't leave a second save due from the timer.
    m_saveTimer->stop();
    // Nothing changed since the last save (or since the start): only wait for the disk.
    if (!m_unsaved)
        return m_settings.flush();
    m_unsaved = false;
    if (m_points.size() > kMaxPoints) {
        QList<std::pair<qint64, QString>> byAge;
        byAge.reserve(m_points.size());
        for (auto it = m_points.cbegin(); it != m_points.cend(); ++it)
            byAge.append({it->savedAt, it.key()});
        // Pairs sort by save time first, so the oldest points are at the front and go first. They
        // are gathered in a list because removing entries while walking the hash would upset its
        // iterators.
        std::sort(byAge.begin(), byAge.end());
        for (qsizetype i = 0; i < byAge.size() - kMaxPoints; ++i)
            m_points.remove(byAge[i].second);
    }
    QJsonObject points;
    for (auto it = m_points.cbegin(); it != m_points.cend(); ++it)
        points.insert(it.key(), QJsonObject{{QStringLiteral("p"), it->position},
                                            {QStringLiteral("d"), it->length},
                                            {QStringLiteral("t"), it->savedAt}});
    // The value is in the settings store once this returns; the task only waits for the disk.
    return m_settings.setString(QString::fromLatin1(kSettingsKey),
                                QString::fromUtf8(QJsonDocument(points).toJson(QJsonDocument::Compact)));
}

// The key counts only on the first call for a player; later calls return the same Follower with
// its first key. The reference is valid until the player is destroyed, when the entry is erased.
VideoResume::Follower& VideoResume::watch(const QObject* player, const QString& key) {
    auto it = m_watched.find(player);
    if (it == m_watched.end()) {
        it = m_watched.emplace(player, std::make_unique<Follower>(*this, key)).first;
        connect(player, &QObject::destroyed, this, [this, player] { m_watched.erase(player); });
    }
    return *it->second;
}

VideoResume::Follower::Follower(VideoResume& store, QString key)
    : m_store(store)
    , m_key(std::move(key)) {}

void VideoResume::Follower::changed(bool initialised, Duration position, Duration length, bool playing) {
    if (!initialised || length <= Duration::zero())
        return;
    // Must be worked out before m_wasPlaying is overwritten in the next step.
    const bool justPaused = m_wasPlaying && !playing;
    m_wasPlaying = playing;
    const qint64 now = m_store.m_options.now();
    // Notes at once on a pause, otherwise after 5 s at the earliest. Within the last 5 s every
    // change goes through, and note() then removes the point because too little is left.
    if (justPaused || position >= length - kMinLeft || now - m_lastNote >= kFollowEveryMs) {
        m_store.note(m_key, position, length);
        m_lastNote = now;
    }
}

} // namespace parvolan
