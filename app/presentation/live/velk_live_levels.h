#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class LiveThings;

// The live levels of audio points, as the views' motion reads them: `of` an ability's or a
// lend's level id, 0 to 1 (0 for none). `revision` moves each time the levels do, so a binding
// that reads it is asked again; nothing else about the page is rebuilt.
class VelkLiveLevels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    // Over the run's registry.
    explicit VelkLiveLevels(QObject* parent = nullptr);
    VelkLiveLevels(LiveThings* things, QObject* parent = nullptr);

    int revision() const { return m_revision; }
    Q_INVOKABLE double of(const QString& levelId) const;

signals:
    void changed();

private:
    QPointer<LiveThings> m_things;
    int m_revision = 0;
};

} // namespace parvolan
