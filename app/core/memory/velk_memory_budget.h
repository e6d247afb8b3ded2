#pragma once

#include "app/core/memory/memory_pressure.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace parvolan {

// Where the application stands, as the budget sees it.
enum class AppLifecycleState { resumed, inactive, hidden, paused };

// The interface's decoded images and graphics resources, as far as the budget can reach them.
class GraphicsCaches {
public:
    virtual ~GraphicsCaches() = default;
    virtual void setImageLimits(int images, qint64 bytes) = 0;
    virtual void clearImages() = 0;
    // 0 asks for nothing to be held on the graphics device.
    virtual void setGpuLimit(qint64 bytes) = 0;
};

// The Qt Quick caches of one window. Qt Quick does not let us size its pixmap cache, nor
// give its graphics resources a byte limit; what it does let us do is drop what the QML
// engine and the window's scene graph hold, and let the window give up its graphics device
// and scene graph while hidden. A null window makes every call do nothing.
class QuickGraphicsCaches final : public GraphicsCaches {
public:
    explicit QuickGraphicsCaches(QQuickWindow* window);

    void setImageLimits(int images, qint64 bytes) override;
    void clearImages() override;
    void setGpuLimit(qint64 bytes) override;

private:
    QPointer<QQuickWindow> m_window;
};

// Keeps the interface's memory bounded while the application runs for days: frees whatever
// can be rebuilt when the main window is hidden or the system runs short of memory, and lets
// the graphics resources go while nobody can see them.
class VelkMemoryBudget : public QObject {
    Q_OBJECT
public:
    static constexpr int kImageCacheEntries = 256;
    static constexpr qint64 kImageCacheBytes = 50'331'648;  // 48 MiB
    static constexpr qint64 kGpuCacheBytes = 100'663'296;   // 96 MiB

    using TrimCallback = std::function<void()>;

    // `window` (may be null) is the main window whose visibility the budget follows and whose
    // caches it trims; `trimCallback` frees the other rebuildable caches (trimSpareCaches);
    // `pressure` (may be null: no pressure information) tells of memory shortage.
    VelkMemoryBudget(QQuickWindow* window, TrimCallback trimCallback,
                     std::unique_ptr<MemoryPressureSource> pressure, QObject* parent = nullptr);
    // The same with other graphics caches than the window's own.
    VelkMemoryBudget(QQuickWindow* window, TrimCallback trimCallback,
                     std::unique_ptr<MemoryPressureSource> pressure, std::unique_ptr<GraphicsCaches> caches,
                     QObject* parent = nullptr);
    ~VelkMemoryBudget() override;

    // Sets the limits and starts following the window, the application and memory pressure.
    // A second call does nothing.
    void start();

    bool started() const { return m_started; }
    bool gpuLowered() const { return m_gpuLowered; }

    void didChangeAppLifecycleState(AppLifecycleState state);
    void didHaveMemoryPressure();

    // The state a window's visibility (null: no window) and the application's state amount to.
    // A hidden or minimised window counts as hidden whatever the focus says: on a desktop the
    // application turns inactive as soon as its window goes, and that must not undo the hide.
    static AppLifecycleState lifecycleOf(std::optional<QWindow::Visibility> window,
                                         Qt::ApplicationState application);

private:
    void trim();
    void setGpuLimit(qint64 bytes);
    AppLifecycleState currentLifecycle() const;
    void followLifecycle();

    QPointer<QQuickWindow> m_window;
    TrimCallback m_trimCallback;
    std::unique_ptr<MemoryPressureSource> m_pressure;
    std::unique_ptr<GraphicsCaches> m_caches;
    bool m_started = false;
    bool m_gpuLowered = false;
    AppLifecycleState m_lifecycle = AppLifecycleState::resumed;
};

} // namespace parvolan
