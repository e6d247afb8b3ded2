/*
 * Asks the owner about each incoming cast, then keeps the accepted ones by id while the sender
 * steers and polls them. CastReceiver::open() ends the earlier casts, creates a CastHere and hands
 * it to the screen, whose player arrives through attach(). From then on a timer samples the
 * player, and position() and state() work from the last sample. An ended cast signals changed; the
 * handler set up in open() clears it as the current one and deletes it after keepEnded, so late
 * polls still find it.
 */
#include "app/services/peer/features/cast/cast_receiver.h"

#include "app/core/async/detached.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// In milliseconds: a stopped player this close to the end counts as finished, since it need not
// halt exactly on the reported length.
constexpr qint64 kEndSlack = 400;

// Four 32-bit words from the system generator give 16 bytes, written as 32 hex digits.
QString newCastId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

OwnerQuestion castQuestion(QString device, QString title, CastMode mode, QDateTime deadline) {
    OwnerQuestion question;
    question.kind = OwnerQuestion::kCast;
    question.device = std::move(device);
    question.what = {{owner_words::kTitle, std::move(title)}, {owner_words::kMode, castModeName(mode)}};
    question.deadline = std::move(deadline);
    question.defaultAnswer = false;
    return question;
}

CastHere::CastHere(Facts facts, WallClock clock, QObject* parent)
    : ReceivedCast(parent), m_facts(std::move(facts)), m_clock(std::move(clock)) {
    m_lastAt = m_clock();
    m_reader.setInterval(200);
    QObject::connect(&m_reader, &QTimer::timeout, this, &CastHere::readPlayer);
}

CastHere::~CastHere() = default;

void CastHere::attach(CastLocalPlayer* player) {
    if (!player)
        return;
    // Drops the old player's signals; attaching the same player twice would otherwise emit changed
    // twice for each of its changes.
    if (m_player)
        QObject::disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    QObject::connect(player, &CastLocalPlayer::changed, this, &CastHere::changed);
    if (m_facts.mode == CastMode::pictureThere)
        player->setVolume(0.0);
    // A cast may end before its player is bound; the timer stays off then, as end() will not stop
    // it a second time.
    if (!m_over)
        m_reader.start();
    readPlayer();
    emit changed();
}

void CastHere::readPlayer() {
    if (!m_player || !m_player->initialised())
        return;
    // Position and clock are stored as a pair, because position() adds the time passed since
    // m_lastAt to m_lastPosition.
    m_lastPosition = m_player->position();
    m_lastAt = m_clock();
}

// An unknown word does nothing to the player but still emits changed.
void CastHere::apply(const QJsonObject& command) {
    const QString what = command.value(QStringLiteral("do")).toString();
    CastLocalPlayer* player = m_player;
    if (what == QLatin1String("play")) {
        if (player)
            player->play();
    } else if (what == QLatin1String("pause")) {
        if (player)
            player->pause();
    } else if (what == QLatin1String("seek")) {
        const QJsonValue at = command.value(QStringLiteral("at"));
        const double ms = at.toDouble(-1);
        if (at.isDouble() && ms >= 0 && ms == std::floor(ms) && ms < 9.0e15) {
            // Recorded at once, so a poll before the next timer reading does not report the place
            // from before the seek.
            m_lastPosition = Millis(qint64(ms));
            m_lastAt = m_clock();
            if (player)
                player->seek(m_lastPosition);
        }
    } else if (what == QLatin1String("mute")) {
        // Anything but a literal true unmutes. The volume is kept apart from the mute: at 0.4,
        // muting sets the player to 0.0 and unmuting brings back 0.4.
        m_muted = command.value(QStringLiteral("muted")) == QJsonValue(true);
        if (player && m_facts.mode != CastMode::pictureThere)
            player->setVolume(m_muted ? 0.0 : m_volume);
    } else if (what == QLatin1String("volume")) {
        const QJsonValue volume = command.value(QStringLiteral("volume"));
        if (volume.isDouble() && std::isfinite(volume.toDouble())) {
            // 1.7 becomes 1.0 and -0.2 becomes 0.0. The value is kept even while muted, for the
            // later unmute.
            m_volume = std::clamp(volume.toDouble(), 0.0, 1.0);
            if (player && m_facts.mode != CastMode::pictureThere && !m_muted)
                player->setVolume(m_volume);
        }
    } else if (what == QLatin1String("stop")) {
        // end() emits changed itself, so the emit at the bottom is skipped.
        end();
        return;
    }
    emit changed();
}

void CastHere::end(const std::optional<QString>& error) {
    if (m_over)
        return;
    if (!m_error)
        m_error = error;
    // Set before the signal, because the receiver's handler ignores a cast that is not over yet.
    m_over = true;
    m_reader.stop();
    emit changed();
}

Millis CastHere::position() const {
    if (!m_player || !m_player->initialised())
        return m_facts.startAt;
    // Fills the gap between two readings: read at 10,000 ms and asked 150 ms later, it answers
    // 10,150. The max keeps a clock set back from moving the position backwards.
    if (m_player->playing() && !m_player->buffering())
        return m_lastPosition + Millis(std::max<qint64>(0, m_clock() - m_lastAt));
    return m_lastPosition;
}

QJsonObject CastHere::state() const {
    const bool ready = m_player && m_player->initialised();
    std::optional<Millis> length;
    if (ready)
        length = m_player->duration();
    const bool playing = ready ? m_player->playing() : m_facts.autoplay;
    const Millis at = position();
    // With a length of 60,000 ms, a player stopped at 59,600 or later has ended; one still playing
    // there has not. An unknown or zero length never counts as ended.
    const bool ended = ready && length && *length > Millis(0) && !playing && at.count() >= length->count() - kEndSlack;
    QJsonValue error;
    // An error given to end() takes precedence over the player's own failure; without either, the
    // field is null.
    if (m_error)
        error = *m_error;
    else if (m_player && m_player->failed())
        error = QStringLiteral("It could not play on %1").arg(m_facts.hereName);
    QJsonObject json;
    json.insert(QStringLiteral("position"), double(at.count()));
    json.insert(QStringLiteral("length"), length.has_value() ? QJsonValue(double(length.value().count())) : QJsonValue());
    json.insert(QStringLiteral("playing"), playing);
    // Until the player is ready the sender sees buffering, with the requested autoplay as the
    // playing state.
    json.insert(QStringLiteral("buffering"), ready ? m_player->buffering() : true);
    json.insert(QStringLiteral("ended"), ended);
    json.insert(QStringLiteral("muted"), m_facts.mode == CastMode::pictureThere ? true : m_muted);
    json.insert(QStringLiteral("volume"), m_volume);
    json.insert(QStringLiteral("over"), m_over);
    json.insert(QStringLiteral("error"), error);
    return json;
}

CastReceiver::CastReceiver(Options options, QObject* parent)
    : CastArrivals(parent), m_options(std::move(options)) {}

CastReceiver::~CastReceiver() {
    // The casts are created without a QObject parent, so the hash owns them and they must be
    // deleted here.
    qDeleteAll(m_casts);
}

Task<std::optional<QString>> CastReceiver::open(Request request) {
    const std::shared_ptr<OwnerDesk> desk = m_options.owner;
    if (!desk || !m_show)
        co_return std::nullopt;
    const CastMode mode = castModeFromName(request.modeName);
    // The receiver may be destroyed while the owner is asked. After the await this pointer is
    // tested before a member is read; the desk is held by its own shared pointer.
    const QPointer<CastReceiver> self(this);
    OwnerQuestion question =
        castQuestion(request.peerName, request.title, mode, desk->now().addMSecs(m_options.answerWithin.count()));
    const QVariant answer = co_await desk->ask(std::move(question));
    // An empty QVariant converts to false, so a question left without an answer is a refusal.
    const bool accepted = answer.toBool();
    // The screen may have closed while the owner was asked: then nobody could see it play.
    if (!accepted || !self || !m_show)
        co_return std::nullopt;
    // At most one cast plays here: a newer one ends the others.
    for (CastHere* cast : std::as_const(m_casts))
        cast->end();
    const QString id = newCastId();
    auto* cast = new CastHere(CastHere::Facts{request.peerKey, request.peerName, request.media, request.title, mode,
                                              request.at, request.autoplay, m_options.hereName},
                              m_options.clock);
    m_casts.insert(id, cast);
    const QPointer<CastHere> watched(cast);
    // Runs on every change but acts once per cast: commands to an ended cast still emit changed,
    // and m_retiring keeps them from starting a second timer.
    QObject::connect(cast, &CastHere::changed, this, [this, watched, id] {
        if (!watched || !watched->isOver() || m_retiring.contains(id))
            return;
        m_retiring.insert(id);
        if (m_current == watched) {
            m_current = nullptr;
            emit currentChanged();
        }
        // Late polls still read the final state for a while.
        QTimer::singleShot(m_options.keepEnded, this, [this, id] {
            m_retiring.remove(id);
            if (CastHere* gone = m_casts.take(id))
                gone->deleteLater();
        });
    });
    // Set before the signal, so listeners that ask current() already get the new cast.
    m_current = cast;
    emit currentChanged();
    m_show(cast);
    co_return id;
}

// A cast of another device looks the same to the caller as an unknown id.
CastHere* CastReceiver::find(const QString& id, const QString& peerKey) const {
    CastHere* cast = m_casts.value(id);
    return cast && cast->facts().peerKey == peerKey ? cast : nullptr;
}

// True means that the cast was found, not that the command was valid or changed anything.
bool CastReceiver::control(const QString& id, const QString& peerKey, const QJsonObject& command) {
    CastHere* cast = find(id, peerKey);
    if (!cast)
        return false;
    cast->apply(command);
    return true;
}

std::optional<QJsonObject> CastReceiver::state(const QString& id, const QString& peerKey) const {
    if (CastHere* cast = find(id, peerKey))
        return cast->state();
    return std::nullopt;
}

void CastReceiver::endFrom(const QString& peerKey) {
    // end() runs the handler from open() at once, but that takes the cast out of m_casts only in a
    // later timer, so this loop's hash stays unchanged.
    for (CastHere* cast : std::as_const(m_casts)) {
        if (cast->facts().peerKey == peerKey)
            cast->end();
    }
}

} // namespace parvolan
