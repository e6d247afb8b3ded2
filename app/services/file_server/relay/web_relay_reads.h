#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

// The relayed file reads under way, by the browser each one runs for, so that taking a browser's
// access back ends its reads at once rather than when their files are through.
class WebRelayReads {
public:
    // Keeps `stop` for a read of the browser `owner` while the answered holder lives.
    [[nodiscard]] static std::shared_ptr<void> add(const std::shared_ptr<WebRelayReads>& self, QString owner,
                                                   std::function<void()> stop);
    // Stops every read of the browser `owner`.
    void stopOwnedBy(const QString& owner);

private:
    struct Running {
        QString owner;
        std::function<void()> stop;
    };
    QHash<quint64, Running> m_running;
    quint64 m_next = 0;
};

} // namespace parvolan
