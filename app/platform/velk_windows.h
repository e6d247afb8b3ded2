#pragma once

#include "app/core/async/task.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>

#include <functional>
#include <optional>

namespace parvolan {

// How a floating window looks: drawn wholly by its content, or a standard framed window.
enum class VelkFloatChrome { Shape, Window };
// Where the host first puts it: beside the main window, or beside another floating window.
enum class VelkFloatPlace { BesideApp, BesideFloat };

// One open floating window.
struct VelkFloat {
    QString key;   // the caller's key: one window per key
    QString token; // "parvolan-window-<n>": the window's name on the host channel
    QString title;
    QPointer<QQuickWindow> window;
    bool onTop = false;
    bool closing = false;
};

// Secondary windows beside the main window (a device's screen or camera, a phone's pages):
// each is a window of this process whose look, place, size, layer and focus the host sets
// over "parvolan/windows". The host finds the new window by its token, which is its first
// title. The record of a window leaves the open list only when the window is really gone,
// however it was closed.
class VelkWindows : public QObject {
    Q_OBJECT
public:
    // Fills a new window with its content.
    using Builder = std::function<void(QQuickWindow& window)>;

    struct Options {
        QSize minimumSize;
        QSize preferredSize;
        QString title;
        std::optional<double> aspectRatio;
        std::optional<QColor> background;
        QString beside; // the key of the window to place it beside
        VelkFloatChrome chrome = VelkFloatChrome::Shape;
        VelkFloatPlace place = VelkFloatPlace::BesideApp;
    };

    explicit VelkWindows(QObject* parent = nullptr);
    // Closes the windows still open.
    ~VelkWindows() override;

    // Opens the window of `key`, or focuses it when one is open (or closing); false when it
    // could not be made.
    Task<bool> show(Builder builder, QString key, Options options);
    // Closes the window of `key`; nothing when none is open or it is already closing.
    void close(const QString& key);
    bool isOpen(const QString& key) const;
    std::optional<VelkFloat> of(const QString& key) const;
    const QList<VelkFloat>& open() const { return m_open; }

    Task<void> resize(QString key, QSizeF size, double aspectRatio);
    Task<void> drag(QString key);
    Task<void> setOnTop(QString key, bool on);

signals:
    // The open list changed.
    void openChanged();

private:
    void forget(const QString& token);
    const VelkFloat* find(const QString& key) const;

    QList<VelkFloat> m_open;
    int m_counter = 0;
};

} // namespace parvolan
