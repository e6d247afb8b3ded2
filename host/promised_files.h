#pragma once

#include "toolkit/method_channel.h"

#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <memory>

class QTemporaryDir;

namespace parvolan {

// The data of a drag of files that exist only on another device. This desktop has no way to
// promise a file, so the drag offers file URIs inside a private folder of its own, and the
// library writes each file there only when the receiving application asks for the URIs, that
// is when the user drops them. The folder stays after the drop, since the receiver copies
// from it afterwards; its owner removes it later.
class PromisedFiles : public QMimeData {
    Q_OBJECT
public:
    struct Item {
        QString name; // already safe: a single path component
        bool isDirectory = false;
    };

    // Offered beside the URIs, and read without fetching anything: this window's own drop places
    // tell by it that the files are not here yet (a device's file dropped back on its own page
    // would otherwise be fetched and sent back to it as a copy).
    static inline const QString kFormat = QStringLiteral("application/x-parvolan-promised-files");

    // How long one item may take to arrive before the drop gives up on it.
    static constexpr int kWriteTimeoutMs = 30 * 60 * 1000;

    PromisedFiles(const toolkit::MethodChannel& channel, int id, QList<Item> items, QString folder);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

    // The URIs of the items that were written; writes them the first time it is asked.
    QList<QUrl> written() const;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    bool write(int index) const;

    const toolkit::MethodChannel& m_channel;
    int m_id;
    QList<Item> m_items;
    QString m_folder;
    mutable std::optional<QList<QUrl>> m_written;
};

} // namespace parvolan
