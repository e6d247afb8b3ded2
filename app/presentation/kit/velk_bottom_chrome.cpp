/*
 * Keeps a stack of routes, with bar heights and hide requests stored per route, and answers the
 * inset and hidden state for the topmost route still alive. Stack changes schedule a change
 * signal, while reports and hide requests do so only when they alter the top route. The per-route
 * tables are keyed by raw pointers, so popping or replacing a route must also forget its entries.
 */
#include "app/presentation/kit/velk_bottom_chrome.h"

#include "app/presentation/kit/kit_context.h"

#include <QJSEngine>
#include <QTimer>

#include <algorithm>

namespace parvolan {

VelkBottomChrome::VelkBottomChrome(QObject* parent) : QObject(parent) {}

VelkBottomChrome* VelkBottomChrome::create(QQmlEngine*, QJSEngine*) {
    VelkBottomChrome* chrome = KitContext::current().bottomChrome;
    // The context's object must stay with C++, or the QML engine could claim and delete it.
    if (chrome)
        QJSEngine::setObjectOwnership(chrome, QJSEngine::CppOwnership);
    return chrome;
}

QObject* VelkBottomChrome::top() const {
    // Entries are weak pointers, so a route destroyed while on the stack reads as null and is
    // skipped.
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it) {
        if (*it)
            return it->data();
    }
    return nullptr;
}

double VelkBottomChrome::inset() const {
    // With no live route the key is null, which report never stores, so the inset is 0.
    const auto heights = m_heights.constFind(top());
    if (heights == m_heights.cend() || heights->isEmpty())
        return 0;
    const auto values = heights->values();
    return *std::max_element(values.cbegin(), values.cend());
}

bool VelkBottomChrome::hidden() const {
    QObject* route = top();
    if (!route)
        return false;
    return m_hidden.contains(route) || route->property("velkOverlay").toBool();
}

void VelkBottomChrome::push(QObject* route, QObject* navigator) {
    if (!route)
        return;
    if (navigator && navigator != m_navigator) {
        m_navigator = navigator;
        m_stack.clear();
        m_heights.clear();
        m_hidden.clear();
    }
    m_stack.append(route);
    // A route that goes away without a pop must not stay on top.
    connect(route, &QObject::destroyed, this, [this, route] { pop(route); });
    notifySoon();
}

void VelkBottomChrome::pop(QObject* route) {
    // By the time destroyed is emitted the weak pointers already read null, so the empty test is
    // what removes a dying route.
    m_stack.removeIf([route](const QPointer<QObject>& entry) { return !entry || entry.data() == route; });
    forget(route);
    notifySoon();
}

void VelkBottomChrome::replace(QObject* oldRoute, QObject* newRoute) {
    if (oldRoute)
        forget(oldRoute);
    const auto at = std::find_if(m_stack.begin(), m_stack.end(),
                                 [oldRoute](const QPointer<QObject>& entry) { return entry.data() == oldRoute; });
    // Swapping in place keeps the stacking order; a route that is not on the stack puts the new
    // one on top instead.
    if (oldRoute && at != m_stack.end())
        *at = newRoute;
    else if (newRoute)
        m_stack.append(newRoute);
    notifySoon();
}

void VelkBottomChrome::report(QObject* route, QObject* key, double height) {
    report(route, key, height < 0 ? std::nullopt : std::optional<double>(height));
}

void VelkBottomChrome::report(QObject* route, QObject* key, std::optional<double> height) {
    if (!route || !key)
        return;
    auto& heights = m_heights[route];
    bool changedNow = false;
    if (!height) {
        changedNow = heights.remove(key) > 0;
    } else {
        const auto existing = heights.constFind(key);
        changedNow = existing == heights.cend() || *existing != *height;
        heights.insert(key, *height);
    }
    if (heights.isEmpty())
        m_heights.remove(route);
    // A report for a covered route is stored silently and counts once that route is on top again.
    if (changedNow && route == top())
        notifySoon();
}

void VelkBottomChrome::hide(QObject* route, bool hide) {
    if (!route)
        return;
    const bool changedNow = hide ? !m_hidden.contains(route) : m_hidden.contains(route);
    if (hide)
        m_hidden.insert(route);
    else
        m_hidden.remove(route);
    if (changedNow && route == top())
        notifySoon();
}

void VelkBottomChrome::reset() {
    m_navigator = nullptr;
    m_stack.clear();
    m_heights.clear();
    m_hidden.clear();
    notifySoon();
}

void VelkBottomChrome::forget(QObject* route) {
    m_heights.remove(route);
    m_hidden.remove(route);
}

void VelkBottomChrome::notifySoon() {
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a listener that changes something here schedules another
        // one.
        m_pending = false;
        emit changed();
    });
}

} // namespace parvolan
