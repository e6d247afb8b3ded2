/*
 * Keeps the stop callbacks of running reads in a table, each entry living as long as the holder
 * that add returns.
 */
#include "app/services/file_server/relay/web_relay_reads.h"

#include <QList>

namespace parvolan {

std::shared_ptr<void> WebRelayReads::add(const std::shared_ptr<WebRelayReads>& self, QString owner,
                                         std::function<void()> stop) {
    const quint64 key = ++self->m_next;
    self->m_running.insert(key, Running{std::move(owner), std::move(stop)});
    const std::weak_ptr<WebRelayReads> weak = self;
    // The pointer is null and only its deleter matters: it runs when the last copy goes. The weak
    // reference lets a holder outlive the table without keeping it alive.
    return std::shared_ptr<void>(nullptr, [weak, key](void*) {
        if (const std::shared_ptr<WebRelayReads> reads = weak.lock())
            reads->m_running.remove(key);
    });
}

void WebRelayReads::stopOwnedBy(const QString& owner) {
    // Gathered first: a stopped read may end, and leave the table, while the stops run.
    QList<std::function<void()>> stops;
    for (const Running& running : std::as_const(m_running)) {
        if (running.owner == owner)
            stops.append(running.stop);
    }
    for (const std::function<void()>& stop : std::as_const(stops))
        stop();
}

} // namespace parvolan
