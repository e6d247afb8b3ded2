#pragma once

#include "app/services/space/space_service.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {


// The space page's view of one device's space service: the title, the caption, the storage
// card and the rows of the two sections, rebuilt from the service on each of its changes, and
// the page's one-tap cleanings. The page keeps no finding of its own; only which one-tap
// cleanings run is held here.
class SpacePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY deviceChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
    Q_PROPERTY(QVariantList quick READ quick NOTIFY changed)
    Q_PROPERTY(QVariantList look READ look NOTIFY changed)
    // "" when there is nothing of a phone's unused applications, "access" while the phone
    // withholds them, "card" when they have a card (`unusedEntry`).
    Q_PROPERTY(QString unused READ unused NOTIFY changed)
    Q_PROPERTY(QVariantMap unusedEntry READ unusedEntry NOTIFY changed)
    // Not scanning, and nothing found.
    Q_PROPERTY(bool nothing READ nothing NOTIFY changed)
public:
    explicit SpacePageModel(QObject* parent = nullptr);
    // Shows `service` (tests, and pages given their service).
    explicit SpacePageModel(SpaceService* service, QObject* parent = nullptr);
    ~SpacePageModel() override;

    QString device() const { return m_device; }
    // The connected device whose space is shown, by fingerprint; empty for this computer.
    void setDevice(const QString& fingerprint);
    SpaceService* service() const { return m_service; }

    QString title() const;
    QString caption() const;
    bool scanning() const;
    QVariantMap header() const;
    QVariantList quick() const;
    QVariantList look() const;
    QString unused() const;
    QVariantMap unusedEntry() const;
    bool nothing() const;

    // A finding's card as the page shows it.
    static QVariantMap entryOf(const SpaceFinding& finding);

    // Scans unless the service's last scan is recent; a failure is told in a toast.
    Q_INVOKABLE void start();
    // The program came back to the foreground: free space or access may have changed in the
    // system's settings meanwhile.
    Q_INVOKABLE void resumed();
    // Cleans a one-tap kind whole; a second call while it runs is ignored.
    Q_INVOKABLE void clean(const QString& kind);
    Q_INVOKABLE bool busy(const QString& kind) const { return m_busy.contains(kind); }
    Q_INVOKABLE QString emptyTrashText() const;
    Q_INVOKABLE void openUsageAccess();

signals:
    void deviceChanged();
    void changed();
    // A one-tap cleaning ended (tests wait on it).
    void cleaned(const QString& kind);

private:
    void attach(SpaceService* service);
    static Task<void> runClean(QPointer<SpacePageModel> page, QPointer<SpaceService> service, SpaceKind kind,
                               QString name);
    void finishClean(const QString& kind);

    QString m_device;
    // A connected device's service lives while a page shows it.
    std::shared_ptr<SpaceService> m_held;
    QPointer<SpaceService> m_service;
    // The kinds whose one-tap cleaning runs.
    QSet<QString> m_busy;
};

} // namespace parvolan
