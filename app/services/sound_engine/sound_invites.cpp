// Invitations: this computer asks a device to take its sound or microphone (the device then
// asks for the stream, which the media plane serves), a device asks this computer to take its
// own, and a lend this computer wants is asked for again once a lost link is back.

#include "app/services/sound_engine/sound_engine.h"

#include "app/core/async/detached.h"
#include "app/services/sound_engine/sound_media.h"

#include <QJsonValue>
#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

// Keeps two records per device and kind under one key: m_lending, the standing wish to lend, and
// m_invites, the request in progress and the text shown for it. invite() writes both, dials, sends
// the request and starts a wait, which invitedAnswer(), lendStarted() or a timeout then settles.
// When a link drops, lendingLost() notes the wishes in m_reinvite, and linkAdopted() turns them
// into new invitations. In the other direction, invited() answers a device's request and starts
// the share.
const QString kInvitesTag = QStringLiteral("Sound invitations");

// Maps an invitation's word to the media plane's source name: "mic" stays, anything else, such as
// "sound", becomes "system".
QString sourceOf(const QString& what) { return what == QLatin1String("mic") ? what : QStringLiteral("system"); }

QString linkName(const SoundLinks::LinkPtr& link) {
    const QString name = link->name().value_or(QString());
    return name.isEmpty() ? QStringLiteral("the device") : name;
}

} // namespace

// One request in progress. Its pointer doubles as an identity: code that resumes later compares it
// with the entry in m_invites and gives up if another invite has taken the key.
struct SoundEngine::Invite {
    QString text;
    bool answered = false;
    bool failed = false;
    std::shared_ptr<DeadlineTimer> timer;
};

bool SoundEngine::lendsTo(const QString& device) const {
    // The separator belongs to the prefix, so device "ab" does not match an entry such as
    // "abc|mic".
    const QString prefix = device + QLatin1Char('|');
    return std::any_of(m_lending.begin(), m_lending.end(), [&](const QString& entry) { return entry.startsWith(prefix); });
}

SoundShareState SoundEngine::lendState(const QString& device, const QString& what) {
    // What the media plane really serves outranks the invitation, whose text shows only while
    // nothing is served on a live link.
    if (m_deps.media) {
        if (const SoundLinks::LinkPtr link = m_links->live(device)) {
            if (const std::optional<SoundMedia::Serving> served = m_deps.media->serving(link.get(), sourceOf(what))) {
                if (!served->started)
                    return {AudioState::starting, QStringLiteral("Starting on ") + nameOf(device), {}, {}};
                std::optional<int> ms;
                // Microseconds to whole milliseconds, fraction dropped: 45900 gives 45. Without a
                // measured delay, ms stays empty.
                if (served->delayUs)
                    ms = int(*served->delayUs / 1000);
                return {AudioState::on, {}, {}, ms};
            }
        }
    }
    const std::shared_ptr<Invite> invite = m_invites.value(lendKey(device, what));
    if (!invite)
        return SoundShareState::off();
    return {invite->failed ? AudioState::failed : AudioState::waiting, invite->text, {}, {}};
}

Task<void> SoundEngine::invite(QString device, QString what, bool on) {
    const QPointer<SoundEngine> self(this);
    const QString key = lendKey(device, what);
    if (!on) {
        // Removing the invite also stops an invite() still waiting for its dial, since it no
        // longer finds its own entry.
        m_lending.remove(key);
        m_invites.remove(key);
        if (const SoundLinks::LinkPtr link = m_links->live(device); link && m_deps.media)
            m_deps.media->endServing(link.get(), sourceOf(what), true);
        touch();
        co_return;
    }
    // Recorded before the check below, so a lend that is already on is still asked for again after
    // a lost link.
    m_lending.insert(key);
    if (lendState(device, what).state == AudioState::on)
        co_return;
    const auto asking = std::make_shared<Invite>();
    asking->text = QStringLiteral("Asking ") + nameOf(device);
    m_invites.insert(key, asking);
    touch();
    SoundLinks::LinkPtr link = co_await m_links->linkTo(device);
    // During the dial the engine may have gone, or the invite may have been ended or replaced.
    // self is tested first because m_invites belongs to the engine.
    if (!self || m_invites.value(key) != asking)
        co_return;
    if (!link) {
        inviteFailed(key, QStringLiteral("Could not reach ") + nameOf(device));
        co_return;
    }
    link->send({{QStringLiteral("type"), QStringLiteral("invite")}, {QStringLiteral("what"), what}});
    asking->timer = timer();
    // The invite owns the timer, so a strong pointer in the callback would form a cycle that keeps
    // both alive.
    const std::weak_ptr<Invite> weak = asking;
    asking->timer->start(kInviteWait, [self, key, device, weak] {
        const std::shared_ptr<Invite> waited = weak.lock();
        if (!self || !waited || self->m_invites.value(key) != waited || waited->answered)
            return;
        self->inviteFailed(key, QStringLiteral("No answer from ") + self->nameOf(device));
    });
}

void SoundEngine::lendStarted(const QString& device, const QString& what) {
    // Dropping the invite lets lendState() report from the media plane alone; the wish in
    // m_lending stays.
    if (device.isEmpty() || !m_invites.remove(lendKey(device, what)))
        return;
    touch();
}

// The failure shows for a while, then the share reads off again; what this computer wants to
// lend is left as it is, so a lost link is still dialed again.
void SoundEngine::inviteFailed(const QString& key, const QString& why) {
    const std::shared_ptr<Invite> failed = m_invites.value(key);
    if (!failed)
        return;
    failed->failed = true;
    failed->text = why;
    failed->timer = timer();
    const QPointer<SoundEngine> self(this);
    const std::weak_ptr<Invite> weak = failed;
    failed->timer->start(kFailedShown, [self, key, weak] {
        const std::shared_ptr<Invite> shown = weak.lock();
        // Leaves a newer invite under the same key untouched.
        if (!self || !shown || self->m_invites.value(key) != shown)
            return;
        self->m_invites.remove(key);
        self->touch();
    });
    touch();
}

void SoundEngine::invitedAnswer(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const QString key = lendKey(link->key().value_or(QString()), message.value(QLatin1String("what")).toString());
    const std::shared_ptr<Invite> asked = m_invites.value(key);
    if (!asked)
        return;
    // Only a JSON true accepts; a missing "ok", or the string "true", counts as a refusal.
    if (message.value(QLatin1String("ok")) == QJsonValue(true)) {
        asked->answered = true;
        asked->text = QStringLiteral("Starting on ") + linkName(link);
        touch();
        return;
    }
    // A refusal withdraws the wish, so the device is not asked again on reconnecting, whereas a
    // timeout or failed dial keeps it.
    m_lending.remove(key);
    const QString why = message.value(QLatin1String("why")).toString();
    inviteFailed(key, why.isEmpty() ? linkName(link) + QStringLiteral(" did not allow it") : why);
}

// The device invites this computer to take its sound or microphone: played here once the owner
// lets the device use this computer's speaker.
Task<void> SoundEngine::invited(SoundLinks::LinkPtr link, QString what) {
    const QPointer<SoundEngine> self(this);
    SoundShare wanted;
    if (what == QLatin1String("sound"))
        wanted = SoundShare::hearIt;
    else if (what == QLatin1String("mic"))
        wanted = SoundShare::itsMic;
    else
        co_return;
    const QString device = link->key().value_or(QString());
    const QString me = m_deps.selfName ? m_deps.selfName() : QString();
    // Capturing by reference holds across the co_await below, because both are coroutine
    // parameters kept in its frame.
    const auto answer = [&link, &what](bool ok, const QString& why) {
        QJsonObject message{{QStringLiteral("type"), QStringLiteral("invited")}, {QStringLiteral("what"), what},
                            {QStringLiteral("ok"), ok}};
        if (!ok)
            message.insert(QStringLiteral("why"), why);
        link->send(message);
    };
    if (!has().contains(QStringLiteral("speaker"))) {
        answer(false, QStringLiteral("No speaker on ") + me);
        co_return;
    }
    // Already playing, so the answer is yes without asking for permission again.
    if (shareState(device, wanted).state == AudioState::on) {
        answer(true, {});
        co_return;
    }
    const bool ok = co_await allowed(link, QStringLiteral("speaker"));
    if (!self)
        co_return;
    if (!ok) {
        answer(false, me + QStringLiteral(" did not allow it"));
        co_return;
    }
    if (link->isClosed())
        co_return;
    answer(true, {});
    co_await share(device, wanted, true);
}

void SoundEngine::linkAdopted(const SoundLinks::LinkPtr& link) {
    sayTune(link);
    const QString device = link->key().value_or(QString());
    const QString prefix = device + QLatin1Char('|');
    // A copy, because the loop removes entries from m_reinvite.
    const QList<QString> again(m_reinvite.begin(), m_reinvite.end());
    for (const QString& entry : again) {
        if (!entry.startsWith(prefix))
            continue;
        m_reinvite.remove(entry);
        // A lend switched off while the link was down is dropped here. For "abc|mic" the prefix
        // has four characters, leaving "mic".
        if (m_lending.contains(entry))
            startDetached(invite(device, entry.mid(prefix.size()), true), kInvitesTag);
    }
    touch();
}

// What this computer lends the device is asked for again once its link is back; meanwhile the
// invitations say so, and the device is dialed again.
void SoundEngine::lendingLost(const QString& device) {
    if (device.isEmpty() || !lendsTo(device))
        return;
    const QString prefix = device + QLatin1Char('|');
    for (const QString& entry : std::as_const(m_lending)) {
        if (!entry.startsWith(prefix))
            continue;
        m_reinvite.insert(entry);
        auto waiting = m_invites.find(entry);
        // A lend that had started has no invite left, so one is made to carry the text.
        if (waiting == m_invites.end())
            waiting = m_invites.insert(entry, std::make_shared<Invite>());
        const std::shared_ptr<Invite> invite = waiting.value();
        // Stops a pending timeout from failing or removing the invite while it shows the
        // reconnecting text.
        invite->timer.reset();
        invite->text = QStringLiteral("Reconnecting");
        invite->answered = false;
        invite->failed = false;
    }
    // Attempt 1 waits 2 s before dialing; each failed dial adds 2 s, up to 10 s.
    m_links->redial(device, 1);
}

} // namespace parvolan
