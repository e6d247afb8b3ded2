#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class KitTimer;

// The one toast slot of the process. A toast reports the outcome of an action; only one is on
// screen, and a new one replaces the old at once, without the old one's exit. The slot keeps
// the message and its phase; the toast layer at the window's root draws it and tells the slot
// when its exit has finished. Without a layer (no window yet) toasts are dropped.
class VelkToasts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int serial READ serial NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(Tone tone READ tone NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(bool hasLayer READ hasLayer WRITE setHasLayer NOTIFY hasLayerChanged)
    // The label of the toast's one action ("Undo"), "" when it has none.
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    // The height the window's own bars take at its top (the toolbar and its breadcrumb):
    // toasts rest below it, never over the path a person is reading.
    Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY topInsetChanged)
public:
    enum class Tone { Neutral, Success, Warning, Danger };
    Q_ENUM(Tone)
    // Shown: entering or resting; Leaving: the exit runs; Empty: nothing on screen.
    enum class Phase { Empty, Shown, Leaving };
    Q_ENUM(Phase)

    static constexpr int kDefaultDurationMs = 2600;

    explicit VelkToasts(std::unique_ptr<KitTimer> timer, QObject* parent = nullptr);
    ~VelkToasts() override;

    // What QML reads as `VelkToasts`: the run's one, from the app context.
    static VelkToasts* create(QQmlEngine* engine, QJSEngine* script);

    int serial() const { return m_serial; }
    QString message() const { return m_message; }
    Tone tone() const { return m_tone; }
    QString icon() const { return m_icon; }
    Phase phase() const { return m_phase; }
    bool hasLayer() const { return m_hasLayer; }
    void setHasLayer(bool present);
    QString actionLabel() const { return m_actionLabel; }
    double topInset() const { return m_topInset; }
    void setTopInset(double inset);

    static QString defaultIcon(Tone tone);
    // Shows `message` on the run's toasts (the app context's), for code that outlives any one
    // view and so holds none; dropped where the run has none (no window yet).
    static void showInRun(const QString& message, Tone tone);

    // Shows `message` for `durationMs`, replacing the toast on screen. An empty `icon` takes
    // the tone's.
    Q_INVOKABLE void show(const QString& message, parvolan::VelkToasts::Tone tone = Tone::Neutral,
                          int durationMs = kDefaultDurationMs, const QString& icon = {});
    // The same with one action the person can take from the toast ("Undo"); `action` runs
    // when they do, and never once another toast has replaced this one.
    void showWithAction(const QString& message, Tone tone, const QString& actionLabel, std::function<void()> action,
                        int durationMs = kDefaultDurationMs);
    // The action of toast `serial` was chosen: it runs once and the toast leaves.
    Q_INVOKABLE void act(int serial);
    // Starts the exit of toast `serial` (timer, tap or swipe); a replaced toast is ignored.
    Q_INVOKABLE void dismiss(int serial);
    // The layer finished the exit of toast `serial`.
    Q_INVOKABLE void exitFinished(int serial);

signals:
    void changed();
    void hasLayerChanged();
    void topInsetChanged();

private:
    std::unique_ptr<KitTimer> m_timer;
    int m_serial = 0;
    QString m_message;
    Tone m_tone = Tone::Neutral;
    QString m_icon;
    Phase m_phase = Phase::Empty;
    bool m_hasLayer = false;
    QString m_actionLabel;
    std::function<void()> m_action;
    double m_topInset = 0;
};

} // namespace parvolan
