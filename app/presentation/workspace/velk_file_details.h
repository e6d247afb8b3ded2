#pragma once

#include "app/core/async/task.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

// What the details sheet says about one local file: its name, type, size, when it changed and
// where it lies. The size and the time are read from the disk in a worker once the path is
// set; a file that cannot be read has neither.
class VelkFileDetails : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The storage root the location is told against; empty: the host's home.
    Q_PROPERTY(QString root READ root WRITE setRoot NOTIFY pathChanged)
    Q_PROPERTY(QString name READ name NOTIFY pathChanged)
    Q_PROPERTY(QString type READ type NOTIFY pathChanged)
    Q_PROPERTY(QString location READ location NOTIFY pathChanged)
    // An audio file: the sheet adds its track facts below the card.
    Q_PROPERTY(bool audio READ audio NOTIFY pathChanged)
    Q_PROPERTY(QString size READ sizeText NOTIFY factsChanged)
    Q_PROPERTY(QString modified READ modifiedText NOTIFY factsChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY factsChanged)

public:
    explicit VelkFileDetails(QObject* parent = nullptr);
    ~VelkFileDetails() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QString root() const { return m_root; }
    void setRoot(const QString& root);
    QString name() const;
    QString type() const;
    // Relative to the root when the file lies inside it, else the host's display of the path.
    QString location() const;
    bool audio() const;
    // Empty while unknown.
    QString sizeText() const;
    QString modifiedText() const;
    bool ready() const { return m_ready; }

    // Facts known beforehand (the page's listing) skip the read.
    void setKnown(std::optional<qint64> size, std::optional<QDateTime> modified);

signals:
    void pathChanged();
    void factsChanged();

private:
    struct Alive {
        VelkFileDetails* owner = nullptr;
        int asked = 0;
    };
    static Task<void> read(std::shared_ptr<Alive> alive, int asked, QString path);
    void reread();

    QString m_path;
    QString m_root;
    std::optional<qint64> m_size;
    std::optional<QDateTime> m_modified;
    bool m_ready = false;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

} // namespace parvolan
