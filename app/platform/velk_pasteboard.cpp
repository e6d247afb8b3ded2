/*
 * Turns clipboard requests into calls on one host channel and checks the type of each answer
 * before using it. An answer of an unexpected type becomes an empty list or no count. copyInto
 * calls the channel directly, so a host error reaches its caller, and keeps only paths that lie
 * directly in the folder it was given.
 */
#include "app/platform/velk_pasteboard.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/method_channel.h"

#include <QDir>

namespace parvolan {

namespace {

const QString kPasteboardChannel = QStringLiteral("parvolan/files");

// Other types are refused, not converted: toLongLong() would turn an invalid answer into 0, which
// a caller would take for a real count.
std::optional<qint64> countOf(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Int || type == QMetaType::LongLong)
        return value.toLongLong();
    return std::nullopt;
}

QVariantMap pathsArgument(const QStringList& paths) {
    return QVariantMap{{QStringLiteral("paths"), paths}};
}

QVariantMap textArgument(const QString& text) {
    return QVariantMap{{QStringLiteral("text"), text}};
}

} // namespace

Task<void> VelkPasteboard::writeFiles(QStringList paths) {
    if (paths.isEmpty())
        co_return;
    const QVariantMap arguments = pathsArgument(paths);
    co_await callOrUnavailable(kPasteboardChannel, QStringLiteral("writeFiles"), arguments);
}

Task<QStringList> VelkPasteboard::readFiles() {
    const QVariant answer = co_await callOrUnavailable(kPasteboardChannel, QStringLiteral("readFiles"));
    QStringList paths;
    // QVariant tells the two list types apart, so both are accepted; an invalid answer ends here
    // with the empty list.
    if (answer.typeId() != QMetaType::QVariantList && answer.typeId() != QMetaType::QStringList)
        co_return paths;
    for (const QVariant& item : answer.toList()) {
        if (item.typeId() == QMetaType::QString)
            paths.append(item.toString());
    }
    co_return paths;
}

Task<std::optional<qint64>> VelkPasteboard::stamp() {
    co_return countOf(co_await callOrUnavailable(kPasteboardChannel, QStringLiteral("stamp")));
}

Task<std::optional<qint64>> VelkPasteboard::changeCount() {
    co_return countOf(co_await callOrUnavailable(kPasteboardChannel, QStringLiteral("changeCount")));
}

Task<std::optional<qint64>> VelkPasteboard::holdText(QString text) {
    const QVariantMap arguments = textArgument(text);
    co_return countOf(co_await callOrUnavailable(kPasteboardChannel, QStringLiteral("holdText"), arguments));
}

Task<QStringList> VelkPasteboard::copyInto(QString folder) {
    const QVariantMap arguments{{QStringLiteral("folder"), folder}};
    QVariant answer;
    try {
        answer = co_await PlatformChannels::method(kPasteboardChannel).call(QStringLiteral("copyInto"), arguments);
    } catch (const toolkit::MissingPluginException&) {
        // A host without the clipboard: nothing was copied here.
    }
    QStringList written;
    if (answer.typeId() != QMetaType::QVariantList && answer.typeId() != QMetaType::QStringList)
        co_return written;
    // Only files the host made inside the folder asked for are taken.
    const QString inside = QDir(folder).absolutePath() + QLatin1Char('/');
    for (const QVariant& item : answer.toList()) {
        const QString path = QDir::cleanPath(item.toString());
        // For the folder "/tmp/in", "/tmp/in/a.png" is kept; "/tmp/in/sub/a.png" is dropped for
        // its second slash and "/tmp/in/../b" because it was cleaned to "/tmp/b". The slash ending
        // `inside` keeps "/tmp/inner/a" out.
        if (item.typeId() == QMetaType::QString && path.startsWith(inside) && !path.mid(inside.size()).contains(QLatin1Char('/')))
            written.append(path);
    }
    co_return written;
}

} // namespace parvolan
