#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

struct ApkFacts;

// An Android package's facts for the package page, read from the file itself in a worker once the
// page is warm: its name and version, what it needs to run, what it holds and the permissions
// it asks for. This computer installs nothing, so the page offers no install.
class VelkPackageReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool warm READ warm WRITE setWarm NOTIFY warmChanged)
    // "idle", "loading", "ready" or "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString label READ label NOTIFY stateChanged)
    Q_PROPERTY(QString packageName READ packageName NOTIFY stateChanged)
    // "v1.2.3", or "Build 42" without a version name.
    Q_PROPERTY(QString versionBadge READ versionBadge NOTIFY stateChanged)
    // The "About this app" rows: { title, subtitle, tone ("" or "warning") }.
    Q_PROPERTY(QVariantList about READ about NOTIFY stateChanged)
    // The permissions asked for, by title: { title, subtitle }. Which are sensitive is the
    // phone's knowledge, not the package's.
    Q_PROPERTY(QVariantList permissions READ permissions NOTIFY stateChanged)
public:
    explicit VelkPackageReader(QObject* parent = nullptr);
    ~VelkPackageReader() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool warm() const { return m_warm; }
    void setWarm(bool warm);
    QString state() const { return m_state; }
    QString label() const;
    QString packageName() const;
    QString versionBadge() const;
    QVariantList about() const;
    QVariantList permissions() const;

    // Lays out the facts as read (tests give them directly).
    void show(const QVariantMap& facts, qint64 size);

    // "Android 6" for 23, "Android 12L" for 32, "API 20" for a level without a release name.
    static QString androidVersion(int level);
    // "Read contacts" for android.permission.READ_CONTACTS without a label.
    static QString permissionTitle(const QString& name, const QString& label);

signals:
    void pathChanged();
    void warmChanged();
    void stateChanged();

private:
    void start();
    static Task<void> load(QPointer<VelkPackageReader> self, QString path);

    QString m_path;
    bool m_warm = false;
    bool m_started = false;
    QString m_state = QStringLiteral("idle");
    QVariantMap m_facts;
    qint64 m_size = -1;
};

} // namespace parvolan
