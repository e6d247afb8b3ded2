#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/services/device_links/device_links.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// The words of one health card, by what happened to the device.
struct VelkHealthText {
    QString title;
    QString subtitle;
    // The colour token of the card's tone.
    QString tone;
    static VelkHealthText of(PeerAlertKind kind, const QString& name);
};

// The cards of the health overlay: at most four alerts show, newest state each; a card whose
// alert went keeps its place while it leaves, and comes back unchanged when its alert returns
// before it is gone. Cards are matched by the device's key, so two devices of one name keep
// two cards.
class VelkHealthCards {
public:
    static constexpr int kShown = 4;
    struct Entry {
        int id = 0;
        DeviceAlert alert;
        bool leaving = false;
    };

    // Takes the hub's alerts; returns whether anything a reader sees changed.
    bool sync(const QList<DeviceAlert>& alerts);
    // A leaving card finished leaving; nothing when it came back meanwhile.
    bool drop(int id);
    // A swiped card goes at once.
    bool remove(int id);

    const QList<Entry>& entries() const { return m_entries; }
    int hidden() const { return m_hidden; }
    const Entry* find(int id) const;

private:
    QList<Entry> m_entries;
    int m_hidden = 0;
    int m_nextId = 1;
};

// What covers a device's files page while its link is in trouble.
enum class VelkTrouble { none, reconnecting, lost, gone, back };

// The curtain's state: follows the hub's view of one client on every change, counts the
// seconds of a reconnection and lets "back" fade after a moment. Time comes from two timers,
// so tests move it by hand.
class VelkCurtainMachine {
public:
    struct Reading {
        bool open = false;
        bool reconnecting = false;
        std::optional<LostDevice> lost;
        std::optional<QString> name;
    };
    static constexpr int kBackFadeMs = 1100;

    VelkCurtainMachine(std::unique_ptr<KitTimer> tick, std::unique_ptr<KitTimer> fade);

    // Called when the link came back, so the page reloads.
    std::function<void()> onRestored;
    // Called after every change a reader sees.
    std::function<void()> onChanged;

    void evaluate(const Reading& reading);

    VelkTrouble trouble() const { return m_trouble; }
    bool shown() const { return m_trouble != VelkTrouble::none; }
    std::optional<int> seconds() const { return m_seconds; }
    const QString& name() const { return m_name; }
    const std::optional<LostDevice>& lastLost() const { return m_lastLost; }
    // "Trying for 12s", "Trying for 1m 05s".
    static QString elapsedText(int seconds);

private:
    void everySecond();
    void changed();

    std::unique_ptr<KitTimer> m_tick;
    std::unique_ptr<KitTimer> m_fade;
    VelkTrouble m_trouble = VelkTrouble::none;
    QString m_name = QObject::tr("The other phone");
    std::optional<LostDevice> m_lastLost;
    std::optional<int> m_seconds;
    bool m_seenOpen = false;
};

// The health overlay's cards as QML reads them, following the hub's alerts.
class VelkPeerHealthModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int hidden READ hidden NOTIFY hiddenChanged)
public:
    enum Role { KindRole = Qt::UserRole + 1, NameRole, TitleRole, SubtitleRole, ToneRole, LeavingRole,
                SwipeableRole, EntryRole, BusyRole };

    explicit VelkPeerHealthModel(QObject* parent = nullptr);
    // Tests hand their own links.
    void setLinks(DeviceLinks* links);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int hidden() const { return m_cards.hidden(); }

    Q_INVOKABLE void retry(int entry);
    Q_INVOKABLE void dismiss(int entry);
    Q_INVOKABLE void swiped(int entry);
    Q_INVOKABLE void reconnect(int entry);
    // The view finished a card's leaving animation.
    Q_INVOKABLE void left(int entry);

signals:
    void hiddenChanged();

private:
    void refresh();

    DeviceLinks* m_links = nullptr;
    QMetaObject::Connection m_watch;
    VelkHealthCards m_cards;
};

} // namespace parvolan
