/*
 * Opens a QML page in a window of its own and gives pages a handle on such a window.
 * openFloatingPage hands VelkWindows a builder that creates the page inside the window it
 * receives, under a key that is also passed to the page. VelkFloatScope uses a key to ask
 * VelkWindows about that window and to close, drag, pin or resize it. With no VelkWindows, its
 * queries answer false and its actions do nothing.
 */
#include "app/presentation/screen/floating_page.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/screen/screen_context.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <stdexcept>

namespace parvolan {

namespace {

const QString kFloatTag = QStringLiteral("Floating page");

// Makes the page inside `window`, sized with it; throws when the page cannot be made, after
// letting the window go.
void fillWindow(QQuickWindow& window, QQmlEngine& engine, const QUrl& page, const QVariantMap& properties) {
    // Readiness is checked on the very next line, so the page has to load synchronously; one still
    // loading counts as failed.
    QQmlComponent component(&engine, page, QQmlComponent::PreferSynchronous);
    QObject* made = component.isReady() ? component.createWithInitialProperties(properties, engine.rootContext()) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(made);
    // Reached when loading failed, but also when the page's root is not a visual item; that object
    // is then deleted here, and deleting null does no harm.
    if (!item) {
        delete made;
        window.deleteLater();
        throw std::runtime_error(component.errorString().toStdString());
    }
    // Keeps the QML garbage collector away from the page. The parent set next makes the window
    // destroy it, while the parent item is what makes it appear there.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(&window);
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    // The item is the context of both connections, so they end with it and the captured pointer is
    // not used after its destruction.
    QObject::connect(&window, &QWindow::widthChanged, item, [item](int width) { item->setWidth(width); });
    QObject::connect(&window, &QWindow::heightChanged, item, [item](int height) { item->setHeight(height); });
    item->forceActiveFocus();
}

} // namespace

Task<bool> openFloatingPage(QPointer<VelkWindows> windows, QPointer<QQmlEngine> engine, QUrl page,
                            QVariantMap properties, QString key, VelkWindows::Options options) {
    if (!windows || !engine)
        co_return false;
    // Replaces any "windowKey" the caller supplied. It must also come before the builder copies
    // the properties and before the key is moved into show().
    properties.insert(QStringLiteral("windowKey"), key);
    // The engine is held weakly, because it may be gone by the time the builder runs.
    auto builder = [engine, page, properties](QQuickWindow& window) {
        if (!engine) {
            window.deleteLater();
            throw std::runtime_error("the window's engine is gone");
        }
        fillWindow(window, *engine, page, properties);
    };
    const bool shown = co_await windows->show(std::move(builder), std::move(key), std::move(options));
    co_return shown;
}

VelkFloatScope::VelkFloatScope(QObject* parent) : VelkFloatScope(ScreenContext::current().windows, parent) {}

VelkFloatScope::VelkFloatScope(VelkWindows* windows, QObject* parent) : QObject(parent), m_windows(windows) {
    // Any change in the open windows is passed on as changed, even one that concerns another key.
    if (m_windows)
        connect(m_windows, &VelkWindows::openChanged, this, &VelkFloatScope::changed);
}

void VelkFloatScope::setKey(const QString& key) {
    if (key == m_key)
        return;
    m_key = key;
    emit changed();
}

bool VelkFloatScope::inWindow() const { return !m_key.isEmpty() && m_windows && m_windows->isOpen(m_key); }

bool VelkFloatScope::onTop() const {
    const std::optional<VelkFloat> open = m_windows && !m_key.isEmpty() ? m_windows->of(m_key) : std::nullopt;
    // A window that is not open counts as not on top.
    return open && open->onTop;
}

void VelkFloatScope::close() {
    if (m_windows && !m_key.isEmpty())
        m_windows->close(m_key);
}

void VelkFloatScope::drag() {
    // The call yields a task; it runs detached, so the caller neither waits for it nor learns how
    // it ended.
    if (m_windows && !m_key.isEmpty())
        startDetached(m_windows->drag(m_key), kFloatTag);
}

void VelkFloatScope::setOnTop(bool on) {
    if (m_windows && !m_key.isEmpty())
        startDetached(m_windows->setOnTop(m_key, on), kFloatTag);
}

void VelkFloatScope::resize(double width, double height, double aspect) {
    // Sizes of zero or less are ignored, while the aspect is passed on unchecked.
    if (m_windows && !m_key.isEmpty() && width > 0 && height > 0)
        startDetached(m_windows->resize(m_key, QSizeF(width, height), aspect), kFloatTag);
}

bool VelkFloatScope::isOpen(const QString& key) const { return m_windows && m_windows->isOpen(key); }

} // namespace parvolan
