#pragma once

#include "app/core/async/latest_reply.h"
#include "app/services/picture_sharing/camera_look.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class CameraActions;
class VelkCamera;

// The studio of a device's watched camera: its six tabs, the choices of each with the ones in
// force, which tabs have changes, and "clear all". A choice becomes the device's look at once: the
// engine keeps it for the device and hands it to the host view, so it shows in the picture. While
// the filters tab is open the live filter strip is fetched every 1.2 s. The camera tab's own
// settings are VelkStudioCamera's.
class VelkCameraStudio : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The camera engine's key of the device.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    // "filters", "background", "stickers", "adjust", "frame" or "camera".
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY changed)
    // Maps of "tab", "label", "description" and "changed", in order.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
    // The current tab's main choices (filters, background kinds, stickers or borders): maps of
    // "name", "label", "extra" (a filter's group, a sticker's emoji), "selected" and, for
    // filters, "cell" (its cell in the strip).
    Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
    // The filter groups: maps of "name" and "label".
    Q_PROPERTY(QVariantList groups READ groups CONSTANT)
    Q_PROPERTY(bool hasEffects READ hasEffects NOTIFY changed)
    Q_PROPERTY(QString tabLabel READ tabLabel NOTIFY changed)
    Q_PROPERTY(QString tabDescription READ tabDescription NOTIFY changed)
    // Filters: the strength while a filter is on.
    Q_PROPERTY(QString filter READ filter NOTIFY changed)
    Q_PROPERTY(double amount READ amount NOTIFY changed)
    // Background: the kind, its slider's label (empty: no slider), amount, scenes and colours.
    Q_PROPERTY(QString backgroundKind READ backgroundKind NOTIFY changed)
    Q_PROPERTY(QString backgroundSlider READ backgroundSlider NOTIFY changed)
    Q_PROPERTY(double backgroundAmount READ backgroundAmount NOTIFY changed)
    // Maps of "name", "label", "colors" (three "#rrggbb") and "selected".
    Q_PROPERTY(QVariantList scenes READ scenes NOTIFY changed)
    // Maps of "argb" (a number), "color" ("#rrggbb"), "name" and "selected".
    Q_PROPERTY(QVariantList colours READ colours NOTIFY changed)
    // Adjust: maps of "name", "label", "minimum", "value", "text" and "centred", and the touch-up.
    Q_PROPERTY(QVariantList tunes READ tunes NOTIFY changed)
    Q_PROPERTY(double touchUp READ touchUp NOTIFY changed)
    Q_PROPERTY(QString touchUpText READ touchUpText NOTIFY changed)
    Q_PROPERTY(bool adjusted READ adjusted NOTIFY changed)
    // Frame: the name tag's lines and style, the clock and auto framing.
    Q_PROPERTY(QString tagName READ tagName NOTIFY changed)
    Q_PROPERTY(QString tagTitle READ tagTitle NOTIFY changed)
    // Maps of "name", "label" and "selected".
    Q_PROPERTY(QVariantList tagStyles READ tagStyles NOTIFY changed)
    Q_PROPERTY(bool clock READ clock NOTIFY changed)
    Q_PROPERTY(bool autoFrame READ autoFrame NOTIFY changed)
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
    static QVariantList groups();
    QString tabLabel() const { return currentTab().value(QStringLiteral("label")).toString(); }
    QString tabDescription() const { return currentTab().value(QStringLiteral("description")).toString(); }
    bool hasEffects() const { return look().hasEffects(); }
    QString filter() const { return look().filter(); }
    double amount() const { return look().amount(); }
    QString backgroundKind() const { return look().background(); }
    QString backgroundSlider() const;
    double backgroundAmount() const { return look().backgroundAmount(); }
    QVariantList scenes() const;
    QVariantList colours() const;
    QVariantList tunes() const;
    double touchUp() const { return look().touchUp(); }
    QString touchUpText() const;
    bool adjusted() const;
    QString tagName() const { return look().name(); }
    QString tagTitle() const { return look().title(); }
    QVariantList tagStyles() const;
    bool clock() const { return look().clock(); }
    bool autoFrame() const { return look().autoFrame(); }
    const QString& strip() const { return m_strip; }
    int stripCell() const { return m_stripCell; }
    int stripHeight() const { return m_stripHeight; }

    CameraLook look() const;

    // Takes the choice `name` of the current tab's main list.
    Q_INVOKABLE void choose(const QString& name);
    Q_INVOKABLE void setAmount(double amount);
    Q_INVOKABLE void setBackgroundAmount(double amount);
    Q_INVOKABLE void chooseScene(const QString& scene);
    Q_INVOKABLE void chooseColour(double argb);
    // The picked photo file, shrunk, kept by the host and put behind the person; nothing
    // happens when it cannot be read or kept.
    Q_INVOKABLE void keepPhoto(const QUrl& file);
    Q_INVOKABLE void setTune(const QString& tune, double value);
    Q_INVOKABLE void setTouchUp(double value);
    // Every slider of the adjust tab back to 0.
    Q_INVOKABLE void resetAdjust();
    Q_INVOKABLE void setNames(const QString& name, const QString& title);
    Q_INVOKABLE void chooseTag(const QString& tag);
    Q_INVOKABLE void setClock(bool on);
    Q_INVOKABLE void setAutoFrame(bool on);
    Q_INVOKABLE void clearAll();
    // The studio opens or closes: the strip is fetched only while it is open on the filters tab.
    Q_INVOKABLE void setOpen(bool open);

    // The photo a picked file becomes: decoded upright, its longer side at most 1920, as JPEG;
    // none when it is not a picture. Runs on a worker.
    static std::optional<QByteArray> shrunkPhoto(const QString& path);
    static constexpr int kLongestPhotoSide = 1920;

signals:
    void changed();
    void stripChanged();
    // "Your photo" was chosen while no photo is kept: the window asks for one.
    void photoWanted();

private:
    QVariantMap currentTab() const;
    bool cameraChanged() const;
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
    // Fetches of the strip overlap when the host is slow: only a newer one replaces it.
    LatestReply m_stripAsks;
    QByteArray m_lastStrip;
    QString m_strip;
    int m_stripCell = 0;
    int m_stripHeight = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
