#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

// Tells floating overlays (players, link-health cards) how much room to leave at the bottom
// and when to hide, without their knowing the screens: bottom bars report their height
// against the route (page or modal) they belong to, screens may ask to hide the overlays, and
// the page stack and overlay host announce which route is on top. `inset` is the largest
// height reported for the top route; only the window's root page stack announces its pages
// (with itself as `navigator`): a push from another stack than the last adopts that one and
// forgets everything known so far. The overlay host announces its modals without a navigator.
// `inset` is the largest height reported for the top route; `hidden` is true while the top route is a modal (a
// sheet, panel or menu: an object whose `velkOverlay` property is true) or asked to hide.
// Listeners hear one `changed` per turn of the event loop however many reports came in.
class VelkBottomChrome : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double inset READ inset NOTIFY changed)
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
public:
    // No default argument: QML makes a singleton that can be made without arguments itself,
    // and would never ask `create` for the run's one.
    explicit VelkBottomChrome(QObject* parent);
    // What QML reads as `VelkBottomChrome`: the run's one, from the app context.
    static VelkBottomChrome* create(QQmlEngine* engine, QJSEngine* script);

    double inset() const;
    bool hidden() const;
    Q_INVOKABLE QObject* top() const;

    Q_INVOKABLE void push(QObject* route, QObject* navigator = nullptr);
    Q_INVOKABLE void pop(QObject* route);
    Q_INVOKABLE void replace(QObject* oldRoute, QObject* newRoute);
    // `key` is the reporting bar; a height below zero (or nothing) withdraws its report.
    Q_INVOKABLE void report(QObject* route, QObject* key, double height);
    void report(QObject* route, QObject* key, std::optional<double> height);
    Q_INVOKABLE void hide(QObject* route, bool hide);
    // Forgets everything (tests, and a window that goes away).
    void reset();

signals:
    void changed();

private:
    void forget(QObject* route);
    void notifySoon();

    QPointer<QObject> m_navigator;
    QList<QPointer<QObject>> m_stack;
    QHash<QObject*, QHash<QObject*, double>> m_heights;
    QSet<QObject*> m_hidden;
    bool m_pending = false;
};

} // namespace parvolan
