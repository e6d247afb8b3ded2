#pragma once

#include "app/services/space/space_service.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace parvolan {

class SpacePageModel;

// The review page's view of one finding: its lines (headings and items) read from the service
// on each of its changes, and the selection, which is the page's own. Items that went leave
// the lines by themselves; the selection keeps only what the user and a deletion changed.
class SpaceReviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::SpacePageModel* space READ space WRITE setSpace NOTIFY changed)
    Q_PROPERTY(QString kind READ kindName WRITE setKind NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY changed)
    Q_PROPERTY(bool canPick READ canPick NOTIFY changed)
    Q_PROPERTY(bool allPicked READ allPicked NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY changed)
    Q_PROPERTY(QString deleteLabel READ deleteLabel NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
public:
    using Clock = std::function<QDateTime()>;

    explicit SpaceReviewModel(QObject* parent = nullptr);
    // Tests give the service and the clock that ages are told from.
    SpaceReviewModel(SpaceService* service, SpaceKind kind, Clock clock, QObject* parent = nullptr);
    ~SpaceReviewModel() override;

    SpacePageModel* space() const { return m_space; }
    void setSpace(SpacePageModel* space);
    QString kindName() const;
    void setKind(const QString& name);

    QString title() const;
    QString subtitle() const;
    QVariantList lines() const;
    bool canPick() const;
    bool allPicked() const;
    bool canDelete() const;
    int pickedCount() const;
    qint64 pickedBytes() const;
    QString deleteLabel() const;
    bool deleting() const { return m_deleting; }

    Q_INVOKABLE void toggle(const QString& path);
    Q_INVOKABLE void all(bool on);
    // The question before a deletion ({ title, message }), empty with nothing ticked.
    Q_INVOKABLE QVariant deleteQuestion() const;
    // Deletes the ticked items (the question was answered yes).
    Q_INVOKABLE void deletePicked();
    Q_INVOKABLE void uninstall(const QString& package);

signals:
    void changed();
    // A deletion left nothing that can go: the page closes.
    void closeWanted();
    // A deletion ended, however it went (tests wait on it).
    void deleted();

private:
    void attach(SpaceService* service);
    std::optional<SpaceFinding> finding() const;
    QList<SpaceItem> items() const;
    bool apps() const { return m_kind == SpaceKind::unusedApps; }
    QVariantMap lineOf(const SpaceItem& item) const;
    // Fills the selection from the items' own picks, once.
    void seedPicks();
    // The runs hold the page weakly: it may go while they wait.
    static Task<void> runDelete(QPointer<SpaceReviewModel> page, QPointer<SpaceService> service, SpaceKind kind,
                                QList<SpaceItem> items);
    static Task<void> runUninstall(QPointer<SpaceReviewModel> page, QPointer<SpaceService> service, SpaceItem item);
    void finishDelete(const SpaceCleaned* result);
    void finishUninstall(const QString& package);

    QPointer<SpacePageModel> m_space;
    QPointer<SpaceService> m_service;
    std::optional<SpaceKind> m_kind;
    Clock m_clock;
    QSet<QString> m_picked;
    QSet<QString> m_removing;
    bool m_seeded = false;
    bool m_deleting = false;
};

} // namespace parvolan
