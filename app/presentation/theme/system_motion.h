#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

// The process-wide switch that turns every kit animation off in every window, on top of the
// desktop's own "reduce animations" setting (the two add up: either one stops animations).
// Nothing in the application turns it on yet; QML reads and sets `SystemMotion.off`.
class SystemMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool off READ off WRITE setOff NOTIFY offChanged)
public:
    // No default argument: QML makes a singleton that can be made without arguments itself,
    // and would never ask `create` for the run's one.
    explicit SystemMotion(QObject* parent);
    // What QML reads as `SystemMotion`: the run's one, from the app context.
    static SystemMotion* create(QQmlEngine* engine, QJSEngine* script);

    bool off() const { return m_off; }
    void setOff(bool off);

signals:
    void offChanged();

private:
    bool m_off = false;
};

} // namespace parvolan
