#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class NoticeHub;

// What the notices page of one device shows, rebuilt on every change of the hub: the state
// that stands in for the list (not linked, cannot share, not allowed, turned off, caught up), or
// the device's notices as rows; and what the person does with them, each through the hub.
class NoticesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY changed)
    // Whether a hub exists at all: without one the page does not open.
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // Empty while the list shows.
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    // {key, app, head, title, text, canOpen, replyAt, actions: [{title, reply, index}], avatar, icon}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    explicit NoticesPageModel(QObject* parent = nullptr);
    NoticesPageModel(NoticeHub* hub, QObject* parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    QString deviceName() const { return m_deviceName; }
    void setDeviceId(const QString& id);
    void setDeviceName(const QString& name);
    bool available() const;
    QString subtitle() const;
    QString emptyTitle() const { return m_emptyTitle; }
    QString emptyText() const { return m_emptyText; }
    QVariantList rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    // Dismisses every notice the page listed when it last built, in that order.
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void open(const QString& key);
    Q_INVOKABLE void act(const QString& key, int index);
    // Sends a typed reply; false (nothing sent) for a blank text or a notice without a reply.
    Q_INVOKABLE bool reply(const QString& key, const QString& text);
    Q_INVOKABLE void dismiss(const QString& key);

signals:
    void changed();

private:
    void rebuild();

    QPointer<NoticeHub> m_hub;
    QString m_deviceId;
    QString m_deviceName;
    QString m_emptyTitle;
    QString m_emptyText;
    QVariantList m_rows;
    // The notices listed at the last build: what "Clear all" dismisses.
    QStringList m_listed;
};

} // namespace parvolan
