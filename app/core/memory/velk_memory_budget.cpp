#include "app/core/memory/velk_memory_budget.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <QSet>

namespace parvolan {

QuickGraphicsCaches::QuickGraphicsCaches(QQuickWindow* window)
    : m_window(window) {}

void QuickGraphicsCaches::setImageLimits(int, qint64) {
    // Qt Quick sizes its pixmap cache itself and offers no control over it; the limits stay
    // the budget's constants, and hiding or pressure still empties what can be emptied.
}

void QuickGraphicsCaches::clearImages() {
    if (!m_window)
        return;
    // The interface's engine is not the window's: it is found through the items it made,
    // which hang under the window's content item.
    QSet<QQmlEngine*> engines;
    for (QQuickItem* item : m_window->contentItem()->childItems()) {
        if (QQmlEngine* engine = qmlEngine(item))
            engines.insert(engine);
    }
    for (QQmlEngine* engine : std::as_const(engines))
        engine->trimComponentCache();
    m_window->releaseResources();
}

void QuickGraphicsCaches::setGpuLimit(qint64 bytes) {
    if (!m_window)
        return;
    const bool keep = bytes > 0;
    // Not persistent: Qt may let go of the graphics device and the scene graph while the
    // window is hidden, and builds them again when it is shown.
    m_window->setPersistentGraphics(keep);
    m_window->setPersistentSceneGraph(keep);
    if (!keep)
        m_window->releaseResources();
}

VelkMemoryBudget::VelkMemoryBudget(QQuickWindow* window, TrimCallback trimCallback,
                                   std::unique_ptr<MemoryPressureSource> pressure, QObject* parent)
    : VelkMemoryBudget(window, std::move(trimCallback), std::move(pressure),
                       std::make_unique<QuickGraphicsCaches>(window), parent) {}

VelkMemoryBudget::VelkMemoryBudget(QQuickWindow* window, TrimCallback trimCallback,
                                   std::unique_ptr<MemoryPressureSource> pressure,
                                   std::unique_ptr<GraphicsCaches> caches, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_trimCallback(std::move(trimCallback))
    , m_pressure(std::move(pressure))
    , m_caches(std::move(caches)) {}

VelkMemoryBudget::~VelkMemoryBudget() = default;

void VelkMemoryBudget::start() {
    if (m_started)
        return;
    m_started = true;
    m_caches->setImageLimits(kImageCacheEntries, kImageCacheBytes);
    setGpuLimit(kGpuCacheBytes);
    m_gpuLowered = false;

    // Changes are measured from where the application stands now.
    m_lifecycle = currentLifecycle();
    if (m_window)
        connect(m_window, &QWindow::visibilityChanged, this, &VelkMemoryBudget::followLifecycle);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, &VelkMemoryBudget::followLifecycle);
    if (m_pressure)
        connect(m_pressure.get(), &MemoryPressureSource::pressure, this, &VelkMemoryBudget::didHaveMemoryPressure);
}

void VelkMemoryBudget::didChangeAppLifecycleState(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        trim();
        if (!m_gpuLowered) {
            setGpuLimit(0);
            m_gpuLowered = true;
        }
        break;
    case AppLifecycleState::resumed:
    case AppLifecycleState::inactive:
        if (m_gpuLowered) {
            setGpuLimit(kGpuCacheBytes);
            m_gpuLowered = false;
        }
        break;
    }
}

void VelkMemoryBudget::didHaveMemoryPressure() {
    trim();
}

AppLifecycleState VelkMemoryBudget::lifecycleOf(std::optional<QWindow::Visibility> window,
                                                Qt::ApplicationState application) {
    if (application == Qt::ApplicationSuspended)
        return AppLifecycleState::paused;
    if (window && (*window == QWindow::Hidden || *window == QWindow::Minimized))
        return AppLifecycleState::hidden;
    switch (application) {
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    default:
        return AppLifecycleState::resumed;
    }
}

void VelkMemoryBudget::trim() {
    m_caches->clearImages();
    if (m_trimCallback)
        m_trimCallback();
}

void VelkMemoryBudget::setGpuLimit(qint64 bytes) {
    m_caches->setGpuLimit(bytes);
}

AppLifecycleState VelkMemoryBudget::currentLifecycle() const {
    std::optional<QWindow::Visibility> visibility;
    if (m_window)
        visibility = m_window->visibility();
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    return lifecycleOf(visibility, gui ? QGuiApplication::applicationState() : Qt::ApplicationActive);
}

void VelkMemoryBudget::followLifecycle() {
    // The window and the application report separately, and some reports change nothing:
    // only a change of the combined state reaches the budget, so one hide lowers once.
    const AppLifecycleState now = currentLifecycle();
    if (now == m_lifecycle)
        return;
    m_lifecycle = now;
    didChangeAppLifecycleState(now);
}

} // namespace parvolan
