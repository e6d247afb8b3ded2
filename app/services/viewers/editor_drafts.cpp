#include "app/services/viewers/editor_drafts.h"

#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/atomic_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parvolan {

namespace {

// A draft bigger than this is not the editor's (it edits files up to 2 MiB; as UTF-16 in JSON
// with escapes a little more).
constexpr qint64 kMaxDraftBytes = 16 * 1024 * 1024;

// The drafts' folder: made 0700 when missing; an existing one must be a real folder of this user,
// so that no one else reads the drafts or points their writes elsewhere.
bool makePrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(name.constData(), 0700) == 0;
}

} // namespace

EditorDrafts::EditorDrafts(std::function<QString()> folder) : m_folder(std::move(folder)) {}

QString EditorDrafts::key(const QString& path) {
    const QString normal = paths::normalised(path);
    quint32 hash = 0x811C9DC5u;
    for (const QChar c : normal) {
        hash ^= c.unicode();
        hash *= 0x01000193u;
    }
    return QString::number(hash, 16) + QLatin1Char('-') + QString::number(normal.size());
}

std::optional<QString> EditorDrafts::fileFor(const QString& path) const {
    try {
        const QString folder = m_folder();
        if (!makePrivateFolder(folder)) {
            LoggingService::warning(QStringLiteral("the drafts folder is not private: %1").arg(folder), QStringLiteral("Drafts"));
            return std::nullopt;
        }
        return folder + QLatin1Char('/') + key(path) + QStringLiteral(".txt");
    } catch (const std::exception& error) {
        LoggingService::warning(QStringLiteral("no folder for editor drafts"), QStringLiteral("Drafts"), LogError(error));
        return std::nullopt;
    }
}

void EditorDrafts::writeNow(const QString& path, const QString& text, const QDateTime& modified, qint64 size) const {
    const std::optional<QString> file = fileFor(path);
    if (!file)
        return;
    QJsonObject object;
    object.insert(QStringLiteral("modified"), double(modified.toMSecsSinceEpoch()) * 1000.0);
    object.insert(QStringLiteral("size"), double(size));
    object.insert(QStringLiteral("text"), text);
    QString error;
    // The draft holds the file's contents: readable by this user only.
    AtomicWriteOptions options;
    options.mode = 0600;
    if (!writeFileAtomically(*file, QJsonDocument(object).toJson(QJsonDocument::Compact), &error, options))
        LoggingService::warning(QStringLiteral("editor draft not written: %1").arg(error), QStringLiteral("Drafts"));
}

std::optional<EditorDraft> EditorDrafts::readNow(const QString& path) const {
    const std::optional<QString> file = fileFor(path);
    if (!file)
        return std::nullopt;
    // Not through a link someone put in the folder's place of a draft.
    const int fd = ::open(QFile::encodeName(*file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QFile input;
    if (!input.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (input.size() > kMaxDraftBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
    const QJsonObject object = document.object();
    const QJsonValue modified = object.value(QStringLiteral("modified"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!document.isObject() || !modified.isDouble() || !size.isDouble() || !text.isString())
        return std::nullopt;
    EditorDraft draft;
    draft.text = text.toString();
    draft.modified = QDateTime::fromMSecsSinceEpoch(qint64(modified.toDouble() / 1000.0));
    draft.size = qint64(size.toDouble());
    return draft;
}

void EditorDrafts::clearNow(const QString& path) const {
    if (const std::optional<QString> file = fileFor(path))
        QFile::remove(*file);
}

Task<void> EditorDrafts::write(QString path, QString text, QDateTime modified, qint64 size) {
    // Copied before waiting: the store this was called on may go meanwhile.
    const EditorDrafts drafts = *this;
    SerialQueue::Waiting waiting = drafts.m_turns->turn();
    const SerialQueue::Turn turn = co_await waiting;
    auto work = [drafts, path, text, modified, size] { drafts.writeNow(path, text, modified, size); };
    co_await inWorker(std::move(work));
}

Task<std::optional<EditorDraft>> EditorDrafts::read(QString path) {
    // Copied before waiting: the store this was called on may go meanwhile.
    const EditorDrafts drafts = *this;
    SerialQueue::Waiting waiting = drafts.m_turns->turn();
    const SerialQueue::Turn turn = co_await waiting;
    auto work = [drafts, path] { return drafts.readNow(path); };
    co_return co_await inWorker(std::move(work));
}

Task<void> EditorDrafts::clear(QString path) {
    // Copied before waiting: the store this was called on may go meanwhile.
    const EditorDrafts drafts = *this;
    SerialQueue::Waiting waiting = drafts.m_turns->turn();
    const SerialQueue::Turn turn = co_await waiting;
    auto work = [drafts, path] { drafts.clearNow(path); };
    co_await inWorker(std::move(work));
}

} // namespace parvolan
