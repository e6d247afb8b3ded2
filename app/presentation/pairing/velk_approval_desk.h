#pragma once

#include "app/core/async/task.h"
#include "app/presentation/pairing/approval_queue.h"
#include "app/presentation/pairing/approval_words.h"
#include "app/services/device_links/device_links.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class VelkToasts;
class WebAccess;

// One question as the screen gets it: its kind ("files", "relay", "browser", "connect",
// "preview"), what the sheet shows, whether the owner may swipe it away, a signal that closes it
// unanswered (its deadline, or its asker went away), and that deadline.
struct ApprovalQuestion {
    QString kind;
    QVariantMap content;
    bool dismissible = true;
    toolkit::Completer<void> close;
    // When it closes by itself, on the desk's clock; set as it is put in line.
    QDateTime deadline{};
};

// The owner's side of every question other devices and browsers put to this device: it
// answers for the owner through the device links, follows the web file server's asks, puts each
// question through the one approval queue, and toasts when offered files have landed. The
// screen shows the questions (VelkConnectApprovals.qml): it listens to `showRequested`, closes
// a sheet on `closeRequested`, and reports `settled` with the owner's answer and `gone` once the
// sheet has slid away. Without a screen listening, questions are answered with nothing.
class VelkApprovalDesk : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Shows a question and yields the owner's answer; null when dismissed or closed.
    using Presenter = std::function<Task<QVariant>(ApprovalQuestion)>;

    struct Setup {
        std::shared_ptr<ApprovalClock> clock;
        std::function<AppPresence()> presence;
        std::function<void()> attention;
        DeviceLinks* links = nullptr;
        WebAccess* access = nullptr;
        // Where landed files are toasted; null: nowhere.
        VelkToasts* toasts = nullptr;
        // Empty: the screen, through the signals below.
        Presenter presenter;
    };

    static constexpr std::chrono::seconds kFilesWait{120};
    static constexpr std::chrono::seconds kRelayWait = DeviceLinks::kRelayWait;
    static constexpr std::chrono::seconds kConnectWait = DeviceLinks::kConnectWait;
    // A device waits this long for the owner's word on showing a file here.
    static constexpr std::chrono::seconds kPreviewWait{60};

    // The desk of the mounted interface, or null.
    static VelkApprovalDesk* current();

    // For QML: wall time, the application's state, the window channel, and the run's device
    // links, web file server's gate and toasts.
    explicit VelkApprovalDesk(QObject* parent = nullptr);
    explicit VelkApprovalDesk(Setup setup, QObject* parent = nullptr);
    ~VelkApprovalDesk() override;

    // Puts a question in line with the mounted desk; without one it is asked at once.
    template <typename T>
    static Task<std::optional<T>> queue(QDateTime deadline, ApprovalQueue::Ask<T> ask,
                                        std::optional<toolkit::Completer<void>> giveUp = std::nullopt);

    // The questions other devices ask through the device links. Files wait until `deadline`, the
    // asking side's own, so that both give up at the same moment; without one, `kFilesWait`.
    Task<FilesAnswer> askFiles(QString device, QList<OfferedFile> items, std::optional<QDateTime> deadline = std::nullopt);
    Task<PeerRelayAnswer> askRelay(RelayQuestion ask);
    Task<std::optional<ConnectGrant>> askConnect(ConnectAsk request);
    Task<bool> askPreview(QString device, QString file);
    // A browser that asks for the web file server; one ask is never put in line twice.
    void askBrowser(const WebAccessAsk& ask);

    ApprovalQueue& approvals() { return m_queue; }
    // The application's presence changed (the QML constructor follows the application itself).
    void presenceChanged();

    Q_INVOKABLE void settled(int id, const QVariant& answer);
    Q_INVOKABLE void gone(int id);

signals:
    void showRequested(int id, const QString& kind, const QVariantMap& content, bool dismissible);
    void closeRequested(int id);

private:
    struct Shown {
        toolkit::Completer<QVariant> answer;
        toolkit::Completer<void> gone;
    };

    void start();
    void answerForOwner();
    // Shows a question of the device links' desk on the sheet of its kind.
    static Task<std::optional<QVariant>> showQuestion(QPointer<VelkApprovalDesk> self, OwnerQuestion question);
    // The files sheet's answer as the owner gave it; nothing when it ran out unanswered.
    Task<std::optional<FilesAnswer>> filesAnswer(QString device, QList<OfferedFile> items, QDateTime deadline);
    void toastReceived(const QString& device, const QStringList& paths);
    // Puts `question` in line; `giveUp` withdraws it (and closes its sheet), `stillWanted` is
    // asked once more just before it shows.
    Task<std::optional<QVariant>> ask(QDateTime deadline, ApprovalQuestion question,
                                      std::optional<toolkit::Completer<void>> giveUp,
                                      std::function<bool()> stillWanted);
    static Task<std::optional<QVariant>> present(QPointer<VelkApprovalDesk> self, QDateTime deadline,
                                                 ApprovalQuestion question,
                                                 std::optional<toolkit::Completer<void>> giveUp,
                                                 std::function<bool()> stillWanted);
    Task<QVariant> showOnScreen(ApprovalQuestion question);
    static Task<QVariant> nothingShown();
    static Task<void> leftScreen(QPointer<VelkApprovalDesk> self);
    static Task<void> closeWhen(QPointer<VelkApprovalDesk> self, int id, toolkit::Completer<void> close);
    static Task<void> askBrowserInLine(QPointer<VelkApprovalDesk> self, WebAccessAsk ask);
    void askPendingBrowser();

    ApprovalQueue m_queue;
    Presenter m_presenter;
    QPointer<DeviceLinks> m_links;
    QPointer<WebAccess> m_access;
    QPointer<VelkToasts> m_toasts;
    QSet<QString> m_browserAsks;
    QHash<QString, toolkit::Completer<void>> m_closedAsks;
    QHash<int, Shown> m_shown;
    std::optional<toolkit::Completer<void>> m_leaving;
    int m_lastId = 0;
};

template <typename T>
Task<std::optional<T>> VelkApprovalDesk::queue(QDateTime deadline, ApprovalQueue::Ask<T> ask,
                                               std::optional<toolkit::Completer<void>> giveUp) {
    VelkApprovalDesk* const desk = current();
    if (!desk || !desk->m_queue.mounted()) {
        if (giveUp && giveUp->isCompleted())
            co_return std::nullopt;
        std::optional<T> now = co_await ask();
        co_return now;
    }
    std::optional<T> answer = co_await desk->m_queue.queue<T>(deadline, std::move(ask), std::move(giveUp));
    co_return answer;
}

} // namespace parvolan
