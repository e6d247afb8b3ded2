#pragma once

#include "app/core/async/task.h"
#include "app/presentation/kit/kit_timer.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Where this computer's code link comes from: the hub, or a test's stand-in.
struct VelkMyCodeSource {
    // The link, with this computer's web file server as "<host>:<port>" when given. Throws
    // std::invalid_argument for an address the hub does not take.
    std::function<Task<QString>(std::optional<QString> webAddress)> link;
    // When the one-time code in the last link stops being valid, when known.
    std::function<std::optional<QDateTime>()> expiry;
    std::function<QDateTime()> now;
};

// This computer's own connect code as the My code card shows it: the link, a countdown to the
// next code, and the failure in place of both. It fetches a new link shortly before the code
// inside expires, so the code on screen is always one the other device can still use.
class VelkMyCodeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString webAddress READ webAddress WRITE setWebAddress NOTIFY webAddressChanged)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // The failure carried a sentence of its own (no usable network), not a generic fault.
    Q_PROPERTY(bool failedWithReason READ failedWithReason NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(QString browserAddress READ browserAddress NOTIFY changed)
    // Whether the card is on screen: the countdown ticks only then (the code still renews).
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    using TimerFactory = std::function<std::unique_ptr<KitTimer>()>;

    static constexpr int kDebounceMs = 250;
    static constexpr int kLeadSeconds = 55;
    static constexpr int kMinimumDelaySeconds = 5;
    static inline const QString kGenericError = QStringLiteral("Could not make your code. Try again.");

    // Over the installed hub (or the source a test set), loading at once.
    explicit VelkMyCodeModel(QObject* parent = nullptr);
    // What models made from QML read instead of the hub; nothing restores the hub.
    static void setDefaultSourceForTesting(std::optional<VelkMyCodeSource> source);
    // Over `source`; nothing loads until `start`.
    VelkMyCodeModel(VelkMyCodeSource source, TimerFactory timers, QObject* parent = nullptr);
    ~VelkMyCodeModel() override;

    // The host and port of an address for display ("http://10.0.0.2:9999/x" gives
    // "10.0.0.2:9999"); nothing when it has none.
    static std::optional<QString> hostPort(const QString& address);
    // "New code in m:ss", or empty when the expiry is unknown or has passed.
    static QString countdownText(const std::optional<QDateTime>& expires, const QDateTime& now);
    // How long to wait before fetching the next link.
    static int refreshDelayMs(const QDateTime& expires, const QDateTime& now);

    void start();
    Q_INVOKABLE void retry();
    // The hub changed: reload once the burst is over.
    Q_INVOKABLE void sourceChanged();
    Q_INVOKABLE void copy(const QString& text) const;

    QString webAddress() const { return m_webAddress; }
    void setWebAddress(const QString& address);
    QString link() const { return m_link.value_or(QString()); }
    bool failed() const { return m_error.has_value(); }
    bool failedWithReason() const { return m_error && !m_error->isEmpty(); }
    QString errorText() const;
    QString countdown() const;
    QString browserAddress() const;
    bool shown() const { return m_shown; }
    void setShown(bool shown);

signals:
    void webAddressChanged();
    void shownChanged();
    void changed();
    void countdownChanged();

private:
    Task<void> load();
    void schedule();
    void tick();
    void startTicking();

    VelkMyCodeSource m_source;
    std::unique_ptr<KitTimer> m_reload;
    std::unique_ptr<KitTimer> m_tick;
    std::unique_ptr<KitTimer> m_debounce;
    QString m_webAddress;
    std::optional<QString> m_link;
    // The failure's own sentence; an empty one for a failure without.
    std::optional<QString> m_error;
    std::optional<QDateTime> m_expires;
    bool m_shown = true;
    int m_loads = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
