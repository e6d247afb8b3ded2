#include "host/promised_files.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace parvolan {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

} // namespace

PromisedFiles::PromisedFiles(const toolkit::MethodChannel& channel, int id, QList<Item> items, QString folder)
    : m_channel(channel)
    , m_id(id)
    , m_items(std::move(items))
    , m_folder(std::move(folder)) {}

QStringList PromisedFiles::formats() const { return {kUriList, kFormat}; }

bool PromisedFiles::hasFormat(const QString& type) const { return type == kUriList || type == kFormat; }

QVariant PromisedFiles::retrieveData(const QString& type, QMetaType preferred) const {
    Q_UNUSED(preferred);
    if (type == kFormat)
        return QByteArray::number(m_id);
    if (type != kUriList)
        return {};
    QByteArray list;
    for (const QUrl& url : written())
        list += url.toEncoded() + "\r\n";
    return list;
}

QList<QUrl> PromisedFiles::written() const {
    if (m_written)
        return *m_written;
    // Asked once; a receiver that asks again gets the same answer without a second fetch.
    m_written.emplace();
    for (int index = 0; index < m_items.size(); ++index) {
        if (write(index))
            m_written->append(QUrl::fromLocalFile(QDir(m_folder).filePath(m_items.at(index).name)));
    }
    return *m_written;
}

bool PromisedFiles::write(int index) const {
    const QString path = QDir(m_folder).filePath(m_items.at(index).name);
    // The receiver waits for the URIs; the library fetches the item meanwhile on this thread's
    // loop, so the wait runs that loop rather than blocking it.
    QEventLoop waiting;
    const QPointer<QEventLoop> loop(&waiting);
    auto outcome = std::make_shared<std::optional<bool>>();
    // A late answer only finds the outcome it shares; the loop it would stop is gone by then.
    m_channel.invokeMethod(QStringLiteral("writePromise"),
                           QVariantMap{{QStringLiteral("id"), m_id},
                                       {QStringLiteral("index"), index},
                                       {QStringLiteral("path"), path}},
                           [outcome, loop](toolkit::MethodOutcome answer) {
                               *outcome = std::holds_alternative<QVariant>(answer);
                               if (loop)
                                   loop->quit();
                           });
    if (!*outcome) {
        QTimer::singleShot(kWriteTimeoutMs, &waiting, &QEventLoop::quit);
        waiting.exec();
    }
    return outcome->value_or(false);
}

} // namespace parvolan
