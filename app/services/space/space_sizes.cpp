#include "app/services/space/space_sizes.h"

#include "app/services/space/space_scan.h"

#include <QProcess>

namespace parvolan {

namespace {

constexpr qsizetype kBatch = 20;

} // namespace

QHash<QString, qint64> spaceDuSizes(const QStringList& paths, const QString& program) {
    QHash<QString, qint64> sizes;
    for (qsizetype start = 0; start < paths.size(); start += kBatch) {
        const QStringList batch = paths.mid(start, kBatch);
        QProcess du;
        du.setProgram(program);
        du.setArguments(QStringList{QStringLiteral("-sk"), QStringLiteral("--")} + batch);
        du.setStandardErrorFile(QProcess::nullDevice());
        du.start(QIODevice::ReadOnly);
        if (!du.waitForStarted()) {
            for (const QString& path : batch)
                sizes.insert(path, SpaceScan::walkSize(path));
            continue;
        }
        // A hung mount may keep `du` for long; the scan waits, as it would for a walk.
        du.waitForFinished(-1);
        // Whatever `du` could not read is simply missing from its output; its status says nothing more.
        const QList<QByteArray> lines = du.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const qsizetype tab = line.indexOf('\t');
            if (tab < 0)
                continue;
            bool number = false;
            const qint64 kilobytes = line.left(tab).trimmed().toLongLong(&number);
            if (!number)
                continue;
            sizes.insert(QString::fromLocal8Bit(line.mid(tab + 1)), kilobytes * 1024);
        }
    }
    return sizes;
}

} // namespace parvolan
