#pragma once

#include "app/core/time/steady_clock.h"
#include "app/services/cast/cast_target.h"
#include "app/services/cast/dlna_documents.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace parvolan {

struct DlnaFinderOptions {
    // Where the search goes: the SSDP group by default, a test's own listener otherwise.
    QHostAddress searchAddress{QStringLiteral("239.255.255.250")};
    quint16 searchPort = 1900;
    Millis resend{6'000};
    Millis descriptionLimit{5'000};
    // How long a description address whose read failed (too large, too slow, refused, not a
    // renderer) is left alone: searches go on every few seconds and are answered every time,
    // and reading a hostile description again at each answer only costs us.
    Millis failurePause{120'000};
    // The steady clock in milliseconds; tests move it by hand.
    std::function<qint64()> clock = &steadyMilliseconds;
};

// Finds DLNA media renderers: searches by SSDP now and every few seconds while looking, reads
// the description each reply names, and lists the renderers that can be cast to.
class DlnaFinder : public QObject {
    Q_OBJECT
public:
    using Options = DlnaFinderOptions;

    explicit DlnaFinder(Options options = {}, QObject* parent = nullptr);
    ~DlnaFinder() override;

    // Starts searching; nothing while a search runs.
    void look();
    // Stops searching; the list found so far stays.
    void stop();
    bool isLooking() const { return m_socket != nullptr; }
    // The renderers found, sorted by name (case-insensitively).
    const QList<CastTarget>& found() const { return m_found; }

    static CastTarget targetOf(const DlnaDevice& device, bool pictures);

signals:
    void foundChanged(const QList<parvolan::CastTarget>& found);

private:
    struct State;
    void search();
    void readReplies();
    static Task<void> readDescription(std::shared_ptr<State> state, QUrl location);

    Options m_options;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QUdpSocket> m_socket;
    QTimer m_resend;
    QList<CastTarget> m_found;
};

} // namespace parvolan
