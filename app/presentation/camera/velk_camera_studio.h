#pragma once

#include "app/services/picture_sharing/camera_look.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

class CameraActions;
class VelkCamera;

// The studio of a device's watched camera: its tabs (those whose choices the picture pipeline
// draws), the choices of the current tab with the one in force, which tabs have changes, and
// "clear all". A choice becomes the device's look at once: the engine keeps it for the device and
// hands it to the host view, so it shows in the picture. While the filters tab is open the live
// filter strip is fetched every 1.2 s.
class VelkCameraStudio : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The camera engine's key of the device.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    // "filters", "background" or "frame".
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY changed)
    // Maps of "tab", "label", "description" and "changed", in order.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
    // Maps of "name", "label", "selected" and, for filters, "cell" (its cell in the strip).
    Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
    Q_PROPERTY(bool hasEffects READ hasEffects NOTIFY changed)
    // The background is a photo the host kept.
    Q_PROPERTY(bool photoShown READ photoShown NOTIFY changed)
    // The current tab's label and one-line description.
    Q_PROPERTY(QString tabLabel READ tabLabel NOTIFY changed)
    Q_PROPERTY(QString tabDescription READ tabDescription NOTIFY changed)
    // The live filter strip as a data address, and one cell's width; empty before one came.
    Q_PROPERTY(QString strip READ strip NOTIFY stripChanged)
    Q_PROPERTY(int stripCell READ stripCell NOTIFY stripChanged)
    Q_PROPERTY(int stripHeight READ stripHeight NOTIFY stripChanged)
public:
    static constexpr int kThumbsEveryMs = 1200;
    static constexpr int kStripCells = 26;

    explicit VelkCameraStudio(QObject* parent = nullptr);
    VelkCameraStudio(VelkCamera* engine, CameraActions* actions, QObject* parent = nullptr);
    ~VelkCameraStudio() override;

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);
    const QString& tab() const { return m_tab; }
    void setTab(const QString& tab);
    QVariantList tabs() const;
    QVariantList choices() const;
    QString tabLabel() const { return currentTab().value(QStringLiteral("label")).toString(); }
    QString tabDescription() const { return currentTab().value(QStringLiteral("description")).toString(); }
    bool hasEffects() const { return look().hasEffects(); }
    bool photoShown() const { return look().background() == QLatin1String("photo") && !look().photo().isEmpty(); }
    const QString& strip() const { return m_strip; }
    int stripCell() const { return m_stripCell; }
    int stripHeight() const { return m_stripHeight; }

    CameraLook look() const;

    // Takes the choice `name` of the current tab.
    Q_INVOKABLE void choose(const QString& name);
    Q_INVOKABLE void clearAll();
    // The photo the owner picked becomes the background once the host kept it.
    Q_INVOKABLE void usePhoto(const QUrl& file);
    // The studio opens or closes: the strip is fetched only while it is open on the filters tab.
    Q_INVOKABLE void setOpen(bool open);

signals:
    void changed();
    // "Your photo" was chosen while the look has none: the owner is to pick one.
    void photoWanted();
    void stripChanged();

private:
    QVariantMap currentTab() const;
    void apply(const CameraLook& look);
    void followThumbs();
    void fetchThumbs();
    void keepStrip(const QByteArray& jpeg);

    QPointer<VelkCamera> m_engine;
    QPointer<CameraActions> m_actions;
    QString m_device;
    QString m_tab = QStringLiteral("filters");
    bool m_open = false;
    QTimer m_thumbs;
    QByteArray m_lastStrip;
    QString m_strip;
    int m_stripCell = 0;
    int m_stripHeight = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
