#pragma once

#include "app/services/live/live_feature.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

class LiveThings;

// What is live with one device, for its tray, its picture and its sidebar glyphs: the
// abilities its features offer now and what this computer lends it. Rebuilt whenever the
// registry changes.
class VelkDeviceLive : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // "computer", "browser" or "phone".
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    // Lends skip those whose tile is shown; off: no lends at all.
    Q_PROPERTY(bool showStarted READ showStarted WRITE setShowStarted NOTIFY changed)
    // [{ ability, icon, label, detail, tone, on, busy, failed, fix, levelId, toggles }]
    Q_PROPERTY(QVariantList abilities READ abilities NOTIFY changed)
    // [{ text, tone }]
    Q_PROPERTY(QVariantList lends READ lends NOTIFY changed)
    Q_PROPERTY(bool anyOn READ anyOn NOTIFY changed)
    // A feature offers to work the device's screen: its picture is a button.
    Q_PROPERTY(bool canWork READ canWork NOTIFY changed)
    // The device's screen while it is watched and shows a picture: { view, width, height };
    // empty otherwise.
    Q_PROPERTY(QVariantMap screenPicture READ screenPicture NOTIFY changed)
    // The shape of the device's screen as its watched screen reports it (DeviceLook's map);
    // empty while none is watched or it said nothing.
    Q_PROPERTY(QVariantMap screenLook READ screenLook NOTIFY changed)
public:
    // Over the run's registry.
    explicit VelkDeviceLive(QObject* parent = nullptr);
    VelkDeviceLive(LiveThings* things, QObject* parent = nullptr);
    ~VelkDeviceLive() override;

    const QString& fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    const QString& kind() const { return m_kind; }
    void setKind(const QString& kind);
    bool showStarted() const { return m_showStarted; }
    void setShowStarted(bool on);
    const QVariantList& abilities() const { return m_abilities; }
    QVariantList lends() const;
    bool anyOn() const { return m_anyOn; }
    bool canWork() const { return m_canWork; }
    const QVariantMap& screenPicture() const { return m_screenPicture; }
    const QVariantMap& screenLook() const { return m_screenLook; }

    // A click on the tile of `ability` (its name, as in `abilities`).
    Q_INVOKABLE void act(const QString& ability);
    // "Open settings" on a failed tile: the system settings its fix names.
    Q_INVOKABLE void openFix(const QString& ability, const QString& fix);
    Q_INVOKABLE void stopLend(int index);

signals:
    void changed();

private:
    void read();

    QPointer<LiveThings> m_things;
    QString m_fingerprint;
    QString m_name;
    QString m_kind = QStringLiteral("phone");
    bool m_showStarted = true;
    QVariantList m_abilities;
    QList<LiveLend> m_lends;
    bool m_anyOn = false;
    bool m_canWork = false;
    QVariantMap m_screenPicture;
    QVariantMap m_screenLook;
};

} // namespace parvolan
