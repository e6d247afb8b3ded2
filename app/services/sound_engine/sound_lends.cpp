// Lends: what this computer gives devices now (its microphone or its sound, served over their
// links, and its speaker, which plays what they send), for the device pages, the line of live
// devices, the status menu and the link notification, each with a way to end it.

#include "app/services/sound_engine/sound_engine.h"

#include "app/services/sound_engine/sound_media.h"

#include <QPointer>

namespace parvolan {

namespace {

// The kind a lend goes by, for each thing the media plane serves.
struct Lent {
    QString source;
    QString kind;
};

const Lent kLent[] = {
    {QStringLiteral("mic"), QStringLiteral("mic")},
    {QStringLiteral("system"), QStringLiteral("sound")},
    {QStringLiteral("speaker"), QStringLiteral("speaker")},
};

} // namespace

QList<AudioLend> SoundEngine::lends() {
    QList<AudioLend> lends;
    if (!m_deps.media)
        return lends;
    const QPointer<SoundEngine> self(this);
    for (const SoundLinks::LinkPtr& link : m_links->all()) {
        const QString device = link->key().value_or(QString());
        const QString name = link->name().value_or(QString());
        const std::vector<SoundMedia::Lent> streams = m_deps.media->lent(link.get());
        // One lend a stream, kind by kind: two streams a device plays here are two lends, each
        // with its own stop.
        for (const Lent& lent : kLent) {
            for (const SoundMedia::Lent& served : streams) {
                if (served.source != lent.source || !served.started)
                    continue;
                const int stream = served.stream;
                const std::weak_ptr<AudioLink> held = link;
                AudioLend lend;
                lend.device = device;
                lend.name = name.isEmpty() ? kUnnamedDevice : name;
                lend.kind = lent.kind;
                // Ends only what it named: a lend that ended meanwhile, or whose link went, leaves
                // the others alone. The device hears a plain stop, so it shows that this computer
                // ended it rather than going quiet.
                lend.stop = [self, held, device, lent, stream] {
                    const std::shared_ptr<AudioLink> still = held.lock();
                    if (!self || !still || still->isClosed())
                        return;
                    // Stopped here, it is not asked for again when the device's link comes back.
                    if (!device.isEmpty()) {
                        self->m_lending.remove(lendKey(device, lent.kind));
                        self->m_reinvite.remove(lendKey(device, lent.kind));
                    }
                    self->m_deps.media->endLent(still.get(), stream);
                    self->touch();
                };
                lends.append(std::move(lend));
            }
        }
    }
    return lends;
}

QStringList SoundEngine::lendTexts() {
    QStringList texts;
    for (const AudioLend& lend : lends())
        texts.append(lend.text());
    return texts;
}

void SoundEngine::stopLends() {
    for (const AudioLend& lend : lends())
        lend.stop();
}

void SoundEngine::lendFailed(const QString& device, const QString& what, const QString& why) {
    const QString key = lendKey(device, what);
    if (device.isEmpty() || !m_invites.contains(key))
        return;
    m_lending.remove(key);
    inviteFailed(key, why);
}

} // namespace parvolan
