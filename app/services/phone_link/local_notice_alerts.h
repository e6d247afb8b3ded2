#pragma once

#include "app/services/phone_link/notice_hub.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

namespace parvolan {

class DesktopAlerts;
struct DesktopAlert;
class NotificationTaps;
struct NotificationTap;

// The notices and calls of linked devices as this computer's own desktop alerts: a notice shows
// with "Reply" where the device takes a typed answer, its own buttons and "Open there", a ringing phone with "Answer" and "Decline"; the
// person's answer goes back to the device through the hub. Each alert carries the link and the notice it stands for, so a
// tap reaches the right device even after the alert outlived what it showed.
class LocalNoticeAlerts final : public NoticeAlerts {
public:
    static inline const QString kOpenAction = QStringLiteral("open");
    // The notice's typed answer: its text goes to the notice's own reply button.
    static inline const QString kReplyAction = QStringLiteral("reply");
    static inline const QString kAnswerAction = QStringLiteral("answer");
    static inline const QString kDeclineAction = QStringLiteral("decline");
    // The notice's own button at that index: "act:0" is its first.
    static inline const QString kActPrefix = QStringLiteral("act:");

    // Takes the taps whose payload is its own from `taps`, for as long as it lives.
    LocalNoticeAlerts(NoticeHub& hub, DesktopAlerts& desktop, NotificationTaps& taps);
    ~LocalNoticeAlerts() override;
    LocalNoticeAlerts(const LocalNoticeAlerts&) = delete;
    LocalNoticeAlerts& operator=(const LocalNoticeAlerts&) = delete;

    // The same pair gives the same id for the whole run; every id lies in
    // [0x10000000, 0x3FFFFFFF], clear of the ids the program's other alerts use.
    static int idOf(const QString& a, const QString& b);

    void show(const VelkNotice& notice, const QString& deviceName) override;
    void cancel(const QString& linkId, const QString& key) override;
    void clear(const QString& linkId) override;
    void ringing(const QString& linkId, const QString& deviceName, const PhoneCall& call) override;
    void ringOff(const QString& linkId) override;

    // True when the tap was one of these alerts'.
    bool respond(const NotificationTap& tap);

private:
    // The alerts that wait for their application's icon, by alert id, each under the ticket of its
    // latest show: a later show, a cancel or the end of these alerts makes a waiting one stale.
    struct Waiting {
        LocalNoticeAlerts* owner = nullptr;
        QHash<int, quint64> tickets;
        quint64 next = 0;
    };
    static Task<void> showWithIcon(std::shared_ptr<Waiting> waiting, QPointer<NoticeHub> hub, DesktopAlert alert,
                                   QString linkId, QString package, quint64 ticket);

    QPointer<NoticeHub> m_hub;
    DesktopAlerts& m_desktop;
    QPointer<NotificationTaps> m_taps;
    int m_tapHandler = 0;
    // The notice alerts up, by link, so that a link's alerts go together.
    QHash<QString, QSet<int>> m_shown;
    std::shared_ptr<Waiting> m_waiting = std::make_shared<Waiting>();
};

} // namespace parvolan
