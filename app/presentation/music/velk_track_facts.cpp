/*
 * Follows one path at a time: `setPath` publishes whatever details the loader already has, then
 * starts a load whose result replaces them and is announced again. The list getters turn the
 * computed facts into variant maps whose keys QML reads by name.
 */
#include "app/presentation/music/velk_track_facts.h"

#include "app/core/async/detached.h"
#include "app/presentation/music/music_context.h"

namespace parvolan {

VelkTrackFacts::VelkTrackFacts(QObject* parent)
    : QObject(parent)
    , m_alive(std::make_shared<VelkTrackFacts*>(this)) {}

// Tells a load that still holds the shared slot that the object behind it is gone.
VelkTrackFacts::~VelkTrackFacts() { *m_alive = nullptr; }

void VelkTrackFacts::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    AudioDetailsLoader* loader = MusicContext::current().audioDetails;
    // Replaced before either signal, so no reader sees the new path with the old file's details.
    m_details = loader ? loader->peek(path) : std::nullopt;
    emit pathChanged();
    emit changed();
    if (!loader || path.isEmpty())
        return;
    startDetached(
        [](AudioDetailsLoader* loader, QString path, std::weak_ptr<VelkTrackFacts*> alive) -> Task<void> {
            auto loading = loader->load(path);
            AudioDetails details = co_await std::move(loading);
            const auto me = alive.lock();
            // After the wait the object may be gone or moved to another path; a late result for
            // the old file is then dropped.
            if (!me || !*me || (*me)->m_path != path)
                co_return;
            (*me)->m_details = std::move(details);
            emit (*me)->changed();
        }(loader, path, m_alive),
        QStringLiteral("VelkTrackFacts"));
}

QVariantList VelkTrackFacts::badges() const {
    QVariantList list;
    // The loop's reference to a member of the returned temporary keeps the whole `TrackFacts`
    // alive until the loop ends.
    for (const TrackFacts::Badge& badge : facts().badges)
        list.append(QVariantMap{{QStringLiteral("text"), badge.text}, {QStringLiteral("tone"), badge.tone},
                                {QStringLiteral("icon"), badge.icon}});
    return list;
}

QVariantList VelkTrackFacts::sections() const {
    QVariantList list;
    for (const TrackFacts::Section& section : facts().sections) {
        QVariantList lines;
        for (const TrackFacts::Line& line : section.lines)
            lines.append(QVariantMap{{QStringLiteral("label"), line.label}, {QStringLiteral("value"), line.value}});
        list.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("lines"), lines},
                                {QStringLiteral("emptyText"), section.emptyText}, {QStringLiteral("tabular"), section.tabular}});
    }
    return list;
}

QVariantList VelkTrackFacts::tags() const {
    QVariantList list;
    for (const AudioTag& tag : facts().tags)
        list.append(QVariantMap{{QStringLiteral("key"), tag.key}, {QStringLiteral("label"), tag.label},
                                {QStringLiteral("value"), tag.value}, {QStringLiteral("source"), tag.source},
                                {QStringLiteral("group"), TrackFacts::tagGroup(tag.key)}});
    return list;
}

} // namespace parvolan
