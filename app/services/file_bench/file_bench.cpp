/*
 * Measures how fast a file travels to each connected device and back. fileBench keeps the open
 * clients, makes a working folder, writes one test file and awaits one() for a client at a time,
 * so the transfers do not compete with each other. one() uploads the file, downloads it again,
 * compares the length and has the device trash its copy; it traces a failed transfer instead of
 * passing it on, so the next client still gets its turn. Local file work runs in workers while the
 * coroutines wait. The folder is removed after success and failure alike.
 */
#include "app/services/file_bench/file_bench.h"

#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/core/log/velk_trace.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/transfers/private_temp.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <exception>
#include <stdexcept>

namespace parvolan {

namespace {

// The printed rates say MB but count in this unit of 1024 × 1024 bytes.
constexpr qint64 kMiB = 1'048'576;
const QString kBenchTag = QStringLiteral("bench");

struct Bench {
    FileBenchOptions options;
    QString folder;
    // Computed from the megabytes asked for, not read from the disk; both the rates and the length
    // check rest on it.
    qint64 bytes = 0;

    void trace(const QString& line) const {
        if (options.trace)
            options.trace(line);
        else
            velkTrace(kBenchTag, line);
    }
    qint64 nowMs() const { return options.nowMs ? options.nowMs() : QDateTime::currentMSecsSinceEpoch(); }
    QString file(const QString& name) const { return folder + QLatin1Char('/') + name; }
};

QString textOf(std::exception_ptr error) {
    const QString text = peerErrorText(error);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The test file: one block of random bytes, written as often as there are megabytes.
void writeTestFile(const QString& path, int megabytes) {
    // Only one block is held in memory, whatever the file's size. It starts uninitialized because
    // the loop below sets each byte, and random bytes hardly compress, so a road that compresses
    // gains little within a block.
    QByteArray block(kMiB, Qt::Uninitialized);
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    for (char& byte : block)
        byte = char(random.bounded(256));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write the test file: " + out.errorString()).toStdString());
    for (int i = 0; i < megabytes; ++i)
        if (out.write(block) != block.size())
            throw std::runtime_error(("cannot write the test file: " + out.errorString()).toStdString());
    // QFile buffers its writes, so a full disk may show only here; closing in the destructor would
    // drop that error.
    if (!out.flush())
        throw std::runtime_error(("cannot write the test file: " + out.errorString()).toStdString());
}

// QFile::rename does not overwrite: it fails when the target name is already taken.
Task<void> renameIn(QString from, QString to) {
    const auto rename = [from, to] {
        if (!QFile::rename(from, to))
            throw std::runtime_error(("cannot rename the test file to " + QFileInfo(to).fileName()).toStdString());
    };
    co_await inWorker(rename);
}

// The reference to the bench stays valid across the waits because fileBench holds it in its own
// frame until this ends.
Task<void> one(const Bench& bench, std::shared_ptr<SecurePeerClient> client) {
    const QString label = client->peerPlatform().value_or(QStringLiteral("device"));
    // The clock in the name keeps runs apart on the device: at 5000 ms the file is called
    // parvolan-bench-5000.bin.
    const QString remoteName = QStringLiteral("parvolan-bench-%1.bin").arg(bench.nowMs());
    const QString remotePath = QStringLiteral("/Download/") + remoteName;
    const QString outFile = bench.file(QStringLiteral("out.bin"));
    const QString sentFile = bench.file(remoteName);
    const QString backFile = bench.file(QStringLiteral("back.bin"));
    // Set only once the upload has returned, and it alone decides whether the device is asked to
    // trash the file.
    bool uploaded = false;
    std::exception_ptr failure;
    try {
        // The time outwards covers the mkdir request and both renames as well as the upload
        // itself.
        QElapsedTimer out;
        out.start();
        const QString outRoad = fileBenchRoad(*client);
        const QString mkdir = QStringLiteral("mkdir");
        const QJsonObject folder{{QStringLiteral("path"), QStringLiteral("/")}, {QStringLiteral("name"), QStringLiteral("Download")}};
        try {
            co_await remoteAction(client, mkdir, folder);
        } catch (...) {
            // The folder is there already, or the upload will say what is wrong.
            LoggingService::debug(QStringLiteral("%1: no Download folder made: %2").arg(label, textOf(std::current_exception())),
                                  kBenchTag);
        }
        // The upload is given a local path and a folder but no remote name, so the file takes that
        // name first; remotePath counts on it.
        co_await renameIn(outFile, sentFile);
        // Kept rather than thrown on at once: the file must get its old name back for the next
        // client, and a catch block cannot await that rename.
        std::exception_ptr sendFailure;
        try {
            const QString into = QStringLiteral("/Download");
            co_await upload(client, sentFile, into);
            uploaded = true;
        } catch (...) {
            sendFailure = std::current_exception();
        }
        co_await renameIn(sentFile, outFile);
        if (sendFailure)
            std::rethrow_exception(sendFailure);
        const qint64 outMicros = out.nsecsElapsed() / 1000;
        bench.trace(QStringLiteral("%1: Computer to there %2, %3").arg(label, fileBenchRate(bench.bytes, outMicros), outRoad));

        QElapsedTimer back;
        back.start();
        const QString backRoad = fileBenchRoad(*client);
        DownloadOptions options;
        options.expectedSize = bench.bytes;
        co_await download(client, remotePath, backFile, options);
        const qint64 backMicros = back.nsecsElapsed() / 1000;
        // The length is read before the file is deleted, and deleting it frees the name for the
        // next client's download. A missing file measures 0 and is reported as a wrong size.
        const auto measure = [backFile] {
            const qint64 size = QFileInfo(backFile).size();
            QFile::remove(backFile);
            return size;
        };
        const qint64 length = co_await inWorker(measure);
        QString line = QStringLiteral("%1: there to computer %2, %3").arg(label, fileBenchRate(bench.bytes, backMicros), backRoad);
        // Only the length is compared, not the content, and the rate in the line is still reckoned
        // from the expected bytes.
        if (length != bench.bytes)
            line += QStringLiteral(", SIZE WRONG: %1").arg(length);
        bench.trace(line);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        bench.trace(QStringLiteral("%1: failed: %2").arg(label, textOf(failure)));
    // Runs after a failed download too, as the uploaded file is on the device either way. It
    // stands outside the catch above because a handler cannot await.
    if (uploaded) {
        const QString trash = QStringLiteral("trash");
        const QJsonObject item{{QStringLiteral("path"), remotePath}};
        try {
            co_await remoteAction(client, trash, item);
        } catch (...) {
            bench.trace(QStringLiteral("%1: test file left at %2: %3").arg(label, remotePath, textOf(std::current_exception())));
        }
    }
}

} // namespace

QString fileBenchRate(qint64 bytes, qint64 micros) {
    const double mb = double(bytes) / double(kMiB);
    const double seconds = double(micros) / 1e6;
    return QStringLiteral("%1 MB/s (%2 MB in %3 s)")
        .arg(QString::number(seconds > 0 ? mb / seconds : 0.0, 'f', 1))
        .arg(bytes / kMiB)
        .arg(QString::number(double(micros / 1000) / 1000.0, 'f', 1));
}

// Both roads together are tested first, since either single test would also match them. Called
// anew before each direction, so the two trace lines can name different roads.
QString fileBenchRoad(const SecurePeerClient& client) {
    const bool cable = client.cableRoad().has_value();
    const bool direct = client.directRoad().has_value();
    if (cable && direct)
        return QStringLiteral("Turbo (cable + their own Wi-Fi)");
    if (cable)
        return QStringLiteral("cable");
    if (direct)
        return QStringLiteral("their own Wi-Fi");
    return QStringLiteral("Wi-Fi");
}

Task<void> fileBench(QList<std::shared_ptr<SecurePeerClient>> clients, int megabytes, FileBenchOptions options) {
    Bench bench;
    bench.options = std::move(options);
    // Reckoned in 64 bits: 4096 megabytes are 4,294,967,296 bytes, more than a 32-bit int holds.
    bench.bytes = qint64(megabytes) * kMiB;
    QList<std::shared_ptr<SecurePeerClient>> open;
    // Checked only here: a client that closes later is still tried.
    for (const std::shared_ptr<SecurePeerClient>& client : clients)
        if (client && !client->closed())
            open.append(client);
    if (open.isEmpty()) {
        bench.trace(QStringLiteral("no device connected"));
        co_return;
    }
    const QString temp = bench.options.tempFolder;
    const auto makeFolder = [temp] {
        // This user's own folder, not a shared /tmp where another user could lay a link in the
        // way; the cache one, as the test file may be larger than memory-backed runtime folders.
        const QString base = temp.isEmpty() ? PrivateTemp::cacheFolder() : temp;
        QTemporaryDir dir(base + QStringLiteral("/parvolan-bench-XXXXXX"));
        if (!dir.isValid())
            throw std::runtime_error(("cannot make the bench folder: " + dir.errorString()).toStdString());
        // Otherwise the folder would be deleted as soon as this lambda returns; from here on the
        // end of fileBench has to remove it.
        dir.setAutoRemove(false);
        return dir.path();
    };
    // Outside the try below, so a failure here reaches the caller, before there is any test file
    // to clear away.
    bench.folder = co_await inWorker(makeFolder);
    std::exception_ptr failure;
    try {
        const QString outFile = bench.file(QStringLiteral("out.bin"));
        const auto write = [outFile, megabytes] { writeTestFile(outFile, megabytes); };
        co_await inWorker(write);
        for (const std::shared_ptr<SecurePeerClient>& client : open)
            co_await one(bench, client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        bench.trace(QStringLiteral("failed: ") + textOf(failure));
    const QString folder = bench.folder;
    const auto remove = [folder] { QDir(folder).removeRecursively(); };
    try {
        co_await inWorker(remove);
    } catch (...) {
        // A folder that will not go is left to the system's cleaning of its temporary files.
        LoggingService::debug(QStringLiteral("%1 left behind: %2").arg(folder, textOf(std::current_exception())), kBenchTag);
    }
}

} // namespace parvolan
