// Lends: what this computer gives devices now (its microphone or its sound served over their
// links, its speaker playing what they send), for the device pages and the line of live devices,
// each with a way to end it.

#include "app/services/sound_engine/sound_engine.h"

#include "app/services/sound_engine/sound_media.h"

#include <QPointer>

namespace parvolan {

QList<AudioLend> SoundEngine::lends() {
    QList<AudioLend> lends;
    if (!m_deps.media)
        return lends;
    const QPointer<SoundEngine> self(this);
    for (const SoundLinks::LinkPtr& link : m_links->all()) {
        const QString device = link->key().value_or(QString());
        const QString name = link->name().value_or(QString());
        // What it takes of this computer's microphone or sound, and what it plays on its speaker:
        // each is a lend the person here can end, and the device hears that it ended.
        for (const QString& source : {QStringLiteral("mic"), QStringLiteral("system"), QStringLiteral("speaker")}) {
            const std::optional<SoundMedia::Serving> served = m_deps.media->serving(link.get(), source);
            if (!served || !served->started)
                continue;
            const std::weak_ptr<AudioLink> held = link;
            AudioLend lend;
            lend.device = device;
            lend.name = name.isEmpty() ? kUnnamedDevice : name;
            lend.kind = source == QLatin1String("system") ? QStringLiteral("sound") : source;
            // Ends only what it named: a lend that ended meanwhile, or whose link went, leaves
            // the others alone.
            lend.stop = [self, held, source] {
                const std::shared_ptr<AudioLink> still = held.lock();
                if (!self || !still || still->isClosed())
                    return;
                self->m_deps.media->endServing(still.get(), source);
                self->touch();
            };
            lends.append(std::move(lend));
        }
    }
    return lends;
}

} // namespace parvolan
