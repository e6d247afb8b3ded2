// Lending this computer's picture: answering an ask, the one capture every lend shares, the
// frames each lend is sent under its pacing, and the end of a lend.

#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace parvolan {

namespace {

// Takes an ask for this computer's picture from consent to encoded frames. lend goes through the
// checks, puts an entry in m_serves under link and stream, and only then starts or changes the one
// shared capture through useCapture. Each encoded picture reaches encodedFrame, where every lend's
// own pace decides whether it is sent, dropped, or sent with the capture put on hold.
// Acknowledgements and a timer lift the hold, and pace keeps the encoder at the slowest lend's
// rate. When the last lend ends, the capture runs on for a while before it is stopped. Coroutines
// look up the engine and its entries again after waiting, since both can vanish meanwhile.
const QString kLendTag = QStringLiteral("Picture lend");

// Runs detached, so it holds the host weakly and logs a failed stop instead of passing it on to a
// caller that no longer waits.
Task<void> stopQuietly(QPointer<VelkCameraIO> io) {
    if (!io)
        co_return;
    try {
        co_await io->stopCapture();
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("The capture did not stop: ") + QString::fromUtf8(e.what()), kLendTag);
    }
}

// A lend's link may end without the link table noticing (a duplicate that never became the
// device's link): its lends end with it.
Task<void> endWith(QPointer<VelkCamera> engine, SoundLinks::LinkPtr link, std::function<void(const SoundLinks::LinkPtr&)> ended) {
    const toolkit::Completer<void> closed = link->closed();
    co_await closed;
    // The link can outlive the engine, so the callback runs only while the engine is still there.
    if (engine)
        ended(link);
}

} // namespace

// Stream numbers are only unique within a link, so both make the key. The pointer goes into
// m_serves and dies with its entry: look it up again after every co_await.
VelkCamera::Serve* VelkCamera::serveOf(const AudioLink* link, int stream) {
    const auto found = m_serves.find({link, stream});
    return found == m_serves.end() ? nullptr : &found->second;
}

// Progress for the watcher while its ask is still open. The other side turns the step word into
// the status text it shows.
void VelkCamera::step(const SoundLinks::LinkPtr& link, int stream, const QString& step) {
    QJsonObject message = onStream("step", stream);
    message.insert(QStringLiteral("step"), step);
    link->send(message);
}

void VelkCamera::refuse(const SoundLinks::LinkPtr& link, int stream, const QString& why) {
    link->answer(stream, false, {}, why);
}

// Answers one ask, in a fixed order: is there a picture to lend, does the person allow this
// device, does the host permit the capture, does the capture start. Failing at any of these
// refuses with a reason the watcher can be shown. A link that closed meanwhile is dropped without
// an answer.
Task<void> VelkCamera::lend(SoundLinks::LinkPtr link, int stream, QJsonObject settingsJson, bool keys) {
    const QPointer<VelkCamera> self(this);
    const CameraSettings settings = CameraSettings::fromJson(settingsJson);
    const QString own = selfName();
    std::optional<CameraInfo> info = m_ownInfo;
    if (!info) {
        info = co_await refreshOwn();
        if (!self)
            co_return;
    }
    if (!info) {
        refuse(link, stream, own + QStringLiteral(" has no ") + kindWord());
        co_return;
    }
    // The person is asked before the host's permission is touched, so a device that is turned down
    // never brings up a permission prompt here.
    const bool ok = co_await allowed(link, stream, trustedKey(link));
    if (!self)
        co_return;
    if (!ok) {
        refuse(link, stream, own + QStringLiteral(" did not allow it"));
        co_return;
    }
    if (link->isClosed())
        co_return;

    const CameraAsk ask{trustedKey(link), link->name().value_or(kUnnamedDevice), m_deps.kind};
    const QString forward = ask.call() + QStringLiteral(". Tap to share it.");
    const QString comeBack = QStringLiteral("Open Parvolan on ") + own + QStringLiteral(", then try again");
    const QPointer<VelkCameraIO> io(m_deps.io);
    try {
        QString permission = co_await io->permission();
        if (!self || !io || link->isClosed())
            co_return;
        // A granted permission is not enough while the window cannot show: the app is brought
        // forward first. With "granted" and no window, the watcher gets the step "come", the
        // permission request is skipped and the lend goes on. "denied" passes this block by and is
        // refused below.
        if (permission == QLatin1String("ask") || (permission == QLatin1String("granted") && !io->canShow())) {
            if (!io->canShow()) {
                step(link, stream, QStringLiteral("come"));
                const bool came = co_await io->comeForward(forward);
                if (!self || !io)
                    co_return;
                if (!came) {
                    refuse(link, stream, comeBack);
                    co_return;
                }
            }
            if (permission == QLatin1String("ask")) {
                step(link, stream, QStringLiteral("permission"));
                const bool granted = co_await io->requestPermission();
                if (!self || !io)
                    co_return;
                // From here on the permission is one of two words, so a single comparison decides.
                permission = granted ? QStringLiteral("granted") : QStringLiteral("denied");
            }
        }
        if (permission != QLatin1String("granted")) {
            refuse(link, stream, QStringLiteral("The camera is off for Parvolan on ") + own);
            co_return;
        }
    } catch (const std::exception& e) {
        if (self)
            refuse(link, stream, QString::fromUtf8(e.what()));
        co_return;
    }
    if (link->isClosed())
        co_return;
    step(link, stream, QStringLiteral("start"));

    const ServeKey key{link.get(), stream};
    // A second ask on the same stream replaces the first. emplace leaves an existing entry as it
    // is, so without the erase the old settings and pace would stay.
    m_serves.erase(key);
    // The entry goes in before the capture starts, because encodedFrame throws away pictures while
    // m_serves is empty and the delayed stop checks the same map.
    m_serves.emplace(key, Serve{link, stream, settings, keys, true, LendPace(settings, now()), 0});
    // One follower per link, however many streams it asks for. linkClosed takes the link out of
    // the set again.
    if (!m_followed.contains(link.get())) {
        m_followed.insert(link.get());
        startDetached(endWith(self, link, [self](const SoundLinks::LinkPtr& gone) {
                          if (self)
                              self->linkClosed(gone);
                      }),
                      kLendTag);
    }
    std::optional<QString> failure;
    try {
        co_await useCapture(settings);
    } catch (const CameraIOException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        // The ask has not been answered yet, so the entry is taken out directly and the watcher
        // gets a refusal, not the "stop" message that endServe can send.
        self->m_serves.erase(key);
        self->refuse(link, stream, *failure);
        self->rebuildLent();
        co_return;
    }
    // The lend may have been ended while the capture was starting. Then there is nothing left to
    // accept.
    Serve* serve = self->serveOf(key.first, key.second);
    if (!serve || link->isClosed())
        co_return;
    link->answer(stream, true, {{QStringLiteral("info"), info->toJson()}});
    self->sayWants(*serve);
    // A new lend skips pictures until a key frame comes, so one is asked for now to shorten the
    // wait.
    self->askKey();
    self->rebuildLent();
}

// Says yes at once for a device allowed for good or for this run, and otherwise asks the person. A
// link with an empty key is asked about every time and its answer is never remembered. Without an
// asker the answer is no.
Task<bool> VelkCamera::allowed(SoundLinks::LinkPtr link, int stream, QString key) {
    if (!key.isEmpty() && (m_always.contains(key) || m_session.contains(key)))
        co_return true;
    if (!m_asker)
        co_return false;
    const QPointer<VelkCamera> self(this);
    // Tells the watcher whether the question can be seen on this computer right now.
    step(link, stream, m_deps.io->canShow() ? QStringLiteral("ask") : QStringLiteral("askAway"));
    const CameraAsk ask{key, link->name().value_or(kUnnamedDevice), m_deps.kind};
    Task<AudioAnswer> asking = m_asker(ask);
    const AudioAnswer answer = co_await std::move(asking);
    if (!self || answer == AudioAnswer::no)
        co_return false;
    if (!key.isEmpty()) {
        self->m_session.insert(key);
        // Only "always" outlives this run; "once" lasts until the lend is stopped.
        if (answer == AudioAnswer::always) {
            self->m_always.insert(key);
            self->saveAlways();
        }
    }
    co_return true;
}

// Brings the shared capture to these settings: starts it if none runs, does nothing if they are
// already in use, and otherwise changes it for every lend at once, so the latest settings win.
Task<void> VelkCamera::useCapture(CameraSettings settings) {
    // Calls off the delayed stop that endServe armed. m_captureSettings is still set during that
    // delay, so a lend asked for in that time takes over the running capture.
    m_captureStop.reset();
    release(now());
    if (!m_captureSettings) {
        m_appliedBitrate = LendPace::capOf(settings);
        // Set before the wait, so a second lend that comes while the capture is starting takes the
        // change path and does not start it twice. A failed start clears it again.
        m_captureSettings = settings;
        const QPointer<VelkCamera> self(this);
        try {
            co_await m_deps.io->startCapture(settings, m_appliedBitrate);
        } catch (...) {
            if (self)
                self->m_captureSettings.reset();
            throw;
        }
        co_return;
    }
    if (*m_captureSettings == settings)
        co_return;
    m_captureSettings = settings;
    const QPointer<VelkCamera> self(this);
    try {
        co_await m_deps.io->changeCapture(settings);
    } catch (...) {
        if (self)
            self->m_captureSettings.reset();
        throw;
    }
}

Task<void> VelkCamera::serveSettings(ServeKey key, CameraSettings settings) {
    Serve* serve = serveOf(key.first, key.second);
    if (!serve)
        co_return;
    // Compared before the old settings are overwritten. Only a difference in the pictures
    // themselves resets the pace and makes the lend wait for a key frame.
    const bool changed = serve->settings.picturesDiffer(settings);
    serve->settings = settings;
    if (changed) {
        serve->pace.take(settings);
        serve->needsKey = true;
    }
    const QPointer<VelkCamera> self(this);
    try {
        co_await useCapture(settings);
        if (self && changed)
            self->askKey();
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("The capture did not change: ") + QString::fromUtf8(e.what()), kLendTag);
    }
}

// Asks the encoder for a key frame at most once per kKeyEveryUs, counted from the last request.
// Requests that come sooner share one timer, so several lends in need at once cost one key frame.
void VelkCamera::askKey() {
    const std::int64_t at = now();
    if (at - m_lastKeyFrame >= kKeyEveryUs) {
        m_lastKeyFrame = at;
        m_deps.io->keyFrame();
        return;
    }
    if (m_pendingKey)
        return;
    m_pendingKey = timer();
    const std::int64_t restUs = kKeyEveryUs - (at - m_lastKeyFrame);
    // Rounded up so the timer does not fire before the interval is over: 1500 microseconds left
    // gives (1500 + 999) / 1000 = 2 milliseconds.
    m_pendingKey->start(std::chrono::milliseconds((restUs + 999) / 1000), [this] {
        m_pendingKey.reset();
        if (!m_captureSettings)
            return;
        m_lastKeyFrame = now();
        m_deps.io->keyFrame();
    });
}

// Hands one encoded picture to every lend in turn. Each has its own sequence numbers and pace, so
// a slow watcher can miss pictures that the others still get.
void VelkCamera::encodedFrame(const CameraEncoded& encoded) {
    if (m_serves.empty())
        return;
    if (encoded.front != m_ownFacing) {
        m_ownFacing = encoded.front;
        touch();
    }
    const std::int64_t at = now();
    for (auto& [key, serve] : m_serves) {
        if (serve.link->isClosed())
            continue;
        // Checked before the pace, so pictures the watcher could not decode yet are not counted
        // against it.
        if (serve.needsKey && !encoded.key)
            continue;
        const LendPace::Verdict verdict = serve.pace.check(at);
        if (verdict == LendPace::Verdict::drop) {
            // Later pictures build on the dropped one, so the lend stays silent until the next key
            // frame.
            serve.needsKey = true;
            askKey();
            continue;
        }
        // A hold pauses the capture for what follows. This picture is still sent.
        if (verdict == LendPace::Verdict::hold)
            hold(at);
        serve.needsKey = false;
        CameraFrame frame;
        frame.stream = serve.stream;
        // The watcher sends this number back in its "got" message, which is how the pace learns
        // what has arrived.
        frame.seq = serve.pace.sent(at);
        frame.time = encoded.time;
        frame.width = encoded.width;
        frame.height = encoded.height;
        frame.key = encoded.key;
        frame.config = encoded.config;
        frame.turns = encoded.turns;
        frame.front = encoded.front;
        frame.payload = encoded.data;
        serve.link->sendBytes(frame.encode());
        ++serve.framesSent;
    }
    pace(at);
}

// Pauses the capture until watchers catch up. Only the first call counts, so the length is
// measured from there, and the timer ends the hold even if no acknowledgement comes.
void VelkCamera::hold(std::int64_t at) {
    if (m_heldSince)
        return;
    m_heldSince = at;
    m_deps.io->holdFrames(true);
    m_holdTimer = timer();
    m_holdTimer->start(kHoldRelease, [this] { release(now()); });
}

void VelkCamera::release(std::int64_t at) {
    if (!m_heldSince)
        return;
    const std::int64_t since = *m_heldSince;
    m_heldSince.reset();
    m_holdTimer.reset();
    m_deps.io->holdFrames(false);
    // A long hold is congestion on the way to some watcher: every lend slows down.
    if (at - since > LendPace::kCongestedHoldUs)
        for (auto& [key, serve] : m_serves) {
            serve.pace.changed(at);
            serve.pace.cut(at);
        }
    // The rates just cut reach the encoder only through this call.
    pace(at);
}

// Lifts the hold once no lend is behind. Closed links are passed over: they will acknowledge
// nothing more and would keep the capture paused.
void VelkCamera::releaseIfRoom() {
    if (!m_heldSince)
        return;
    for (const auto& [key, serve] : m_serves)
        if (!serve.link->isClosed() && serve.pace.behind())
            return;
    release(now());
}

// One encoder feeds all lends, so it runs at the smallest of their rates.
void VelkCamera::pace(std::int64_t at) {
    if (m_serves.empty())
        return;
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (auto& [key, serve] : m_serves) {
        serve.pace.raise(at);
        smallest = std::min(smallest, serve.pace.bitrate());
    }
    // Changes of up to 5 % are left alone. At 2,000,000 applied, 1,950,000 changes nothing and
    // 1,800,000 is passed on. Since the applied rate stays put until then, small drifts add up and
    // do get through.
    if (std::abs(double(smallest - m_appliedBitrate)) > 0.05 * double(m_appliedBitrate)) {
        m_appliedBitrate = smallest;
        m_deps.io->setBitrate(smallest);
    }
}

// Ends one lend; an unknown key does nothing. tell is false when the other side stopped it or the
// link is gone.
void VelkCamera::endServe(ServeKey key, bool tell) {
    const auto found = m_serves.find(key);
    if (found == m_serves.end())
        return;
    // Copied out because the message below needs the link after the entry is erased.
    const Serve serve = found->second;
    m_serves.erase(found);
    // The lend that just ended may have been the one holding the others up.
    releaseIfRoom();
    if (tell)
        serve.link->send(onStream("stop", serve.stream));
    if (m_serves.empty() && m_captureSettings) {
        m_captureStop = timer();
        m_captureStop->start(kCaptureStop, [this] {
            m_captureStop.reset();
            if (!m_serves.empty())
                return;
            m_captureSettings.reset();
            startDetached(stopQuietly(QPointer<VelkCameraIO>(m_deps.io)), kLendTag);
        });
    }
    rebuildLent();
}

// Emptying m_serves first means nothing called from here finds the old lends. The session
// permission goes too, so unless a device is always allowed, the person is asked again next time.
void VelkCamera::captureEnded(const QString& why) {
    m_captureSettings.reset();
    m_captureStop.reset();
    const std::map<ServeKey, Serve> ended = std::exchange(m_serves, {});
    for (const auto& [key, serve] : ended) {
        m_session.remove(trustedKey(serve.link));
        QJsonObject message = onStream("stop", serve.stream);
        message.insert(QStringLiteral("why"), why);
        serve.link->send(message);
    }
    rebuildLent();
}

void VelkCamera::stopLending(const QString& key) {
    // Takes back "once" only. A device in m_always can ask again and is let in without a question.
    m_session.remove(key);
    // Gathered first, because endServe erases from the map this loop walks.
    std::vector<ServeKey> ending;
    for (const auto& [at, serve] : m_serves)
        if (trustedKey(serve.link) == key)
            ending.push_back(at);
    for (const ServeKey& at : ending)
        endServe(at, true);
}

void VelkCamera::stopLendingAll() {
    std::vector<ServeKey> ending;
    for (const auto& [at, serve] : m_serves) {
        m_session.remove(trustedKey(serve.link));
        ending.push_back(at);
    }
    for (const ServeKey& at : ending)
        endServe(at, true);
}

// A device with several lends gets the rate of the first one in key order, and one with none gets
// no value.
std::optional<std::int64_t> VelkCamera::lendBitrate(const QString& key) const {
    for (const auto& [at, serve] : m_serves)
        if (trustedKey(serve.link) == key)
            return serve.pace.bitrate();
    return std::nullopt;
}

void VelkCamera::sayWants(const Serve& serve) {
    // Focus and typing state are told only to a device known by a trusted key.
    if (trustedKey(serve.link).isEmpty())
        return;
    if (m_ownFocus) {
        QJsonObject message = onStream("focused", serve.stream);
        message.insert(QStringLiteral("state"), *m_ownFocus);
        serve.link->send(message);
    }
    if (m_typing) {
        QJsonObject message = onStream("typing", serve.stream);
        message.insert(QStringLiteral("on"), true);
        serve.link->send(message);
    }
}

// Derives the list of watchers from m_serves, so it has to run after every change there. Two
// streams of one device make one entry. A lend without a trusted key is not listed, though its
// wish for keys still counts.
void VelkCamera::rebuildLent() {
    QMap<QString, QString> names;
    bool keys = false;
    for (const auto& [at, serve] : m_serves) {
        keys = keys || serve.keys;
        const QString key = trustedKey(serve.link);
        if (!key.isEmpty())
            names.insert(key, serve.link->name().value_or(kUnnamedDevice));
    }
    if (m_deps.onTyping)
        m_deps.onTyping(keys);
    m_lent.clear();
    for (auto it = names.begin(); it != names.end(); ++it)
        m_lent.append({it.key(), it.value(), m_deps.kind});
    // keys() returns its own list, so entries can be removed while walking it.
    for (const QString& key : m_previews.keys())
        if (!names.contains(key))
            m_previews.remove(key);
    for (const QString& key : m_thumbs.keys())
        if (!names.contains(key))
            m_thumbs.remove(key);
    emit lentChanged();
    touch();
}

} // namespace parvolan
