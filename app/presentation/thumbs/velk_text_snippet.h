#pragma once

#include "app/core/async/task.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {



// The first lines of a text file for its paper, read from its first bytes in a worker and kept
// in the shared snippet cache under the path, modification time and length. A binary or unreadable
// file has no snippet and is read again next time.
class VelkTextSnippet : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(parvolan::VelkThumbs* hub READ hub WRITE setHub NOTIFY hubChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QVariant modified READ modified WRITE setModified NOTIFY modifiedChanged)
    // The file's length, -1 when not known.
    Q_PROPERTY(double bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    // The lines to show; "" while none (loading, empty, binary or unreadable).
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // The text was read after the first look: it fades in. A signal of its own, as the fade's
    // end clears it from the handler of a change the text caused.
    Q_PROPERTY(bool fresh READ fresh NOTIFY freshChanged)
public:
    explicit VelkTextSnippet(QObject* parent = nullptr);
    ~VelkTextSnippet() override;

    VelkThumbs* hub() const { return m_hub; }
    void setHub(VelkThumbs* hub);
    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    QVariant modified() const { return m_modified; }
    void setModified(const QVariant& modified);
    double bytes() const { return double(m_bytes); }
    void setBytes(double bytes);
    QString text() const { return m_text; }
    bool fresh() const { return m_fresh; }

    void classBegin() override {}
    void componentComplete() override;

    // The first lines of the file, "" for an empty one, none for a binary or unreadable one.
    // Touches the disk.
    static std::optional<QString> read(const QString& path);

    Q_INVOKABLE void faded();

signals:
    void hubChanged();
    void pathChanged();
    void modifiedChanged();
    void bytesChanged();
    void textChanged();
    void freshChanged();

private:
    void load();
    void setFresh(bool fresh);
    static Task<void> readLater(QPointer<VelkTextSnippet> self, QString path, QString key);

    QPointer<VelkThumbs> m_hub;
    QString m_path;
    QVariant m_modified;
    qint64 m_bytes = -1;
    QString m_key;
    QString m_text;
    bool m_fresh = false;
    bool m_complete = false;
};

} // namespace parvolan
