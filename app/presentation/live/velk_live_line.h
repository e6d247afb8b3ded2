#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class LiveThings;

// The one line that names every device with something live and stops them all.
class VelkLiveLineModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList names READ names NOTIFY changed)
    // "Live: " and the names, then what the features add; empty when nothing is live.
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
public:
    // Over the run's registry.
    explicit VelkLiveLineModel(QObject* parent = nullptr);
    VelkLiveLineModel(LiveThings* things, QObject* parent = nullptr);

    const QStringList& names() const { return m_names; }
    QString text() const;
    bool stopping() const { return m_stopping; }

    // Stops everything live; a second press while it runs does nothing.
    Q_INVOKABLE void stopAll();

signals:
    void changed();

private:
    void read();

    QPointer<LiveThings> m_things;
    QStringList m_names;
    QStringList m_notes;
    bool m_stopping = false;
};

} // namespace parvolan
