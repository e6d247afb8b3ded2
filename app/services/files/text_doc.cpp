/*
 * Loads text files for editing and saves them back in their own encoding and line endings. Each of
 * load and save hands one blocking job to a worker. loadNow checks the file's status and place,
 * reads its start and has decode turn the bytes into text with "\n" endings and a meta; saveNow
 * checks again, compares the file with that meta to notice outside changes, encodes, and writes
 * atomically or, failing that, in place. afterSave makes the meta that the next save can be
 * compared with. The writer hook is the one piece of shared mutable state, guarded by a mutex.
 */
#include "app/services/files/text_doc.h"

#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/atomic_file.h"
#include "app/services/files/local_files_service.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace parvolan {

namespace {

constexpr qsizetype kSniffBytes = 8192;
// Counted in UTF-16 units without the line ending: a line of 20,000 still passes, one of 20,001
// makes the file minified.
constexpr qsizetype kMinifiedLine = 20'000;

const QString kNotFound = QStringLiteral("File not found");
const QString kNotAFile = QStringLiteral("Not a file");
const QString kTooLarge = QStringLiteral("Too large to edit (over 2 MB)");
const QString kDamaged = QStringLiteral("Damaged text encoding: view only");
const QString kMinified = QStringLiteral("Minified file: view only");
const QString kOutside = QStringLiteral("Outside your storage");
const QString kAndroid = QStringLiteral("Android app data: view only");
const QString kInTrash = QStringLiteral("In the trash: restore it to edit");
const QString kOwnTrash = QStringLiteral(".parvolantrash");

// Guards `atomicWriter`, which saves read on worker threads while setAtomicWriterForTesting may
// replace it.
std::mutex writerMutex;
TextDoc::AtomicWriter atomicWriter;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Cuts to whole milliseconds: 5 s and 123,456,789 ns become 5123. Load and save must both take the
// time through here, since saveNow compares the two for equality and a finer time on one side
// would look like a change.
QDateTime modifiedOf(const struct stat& info) {
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

// The status following links, or nothing when nothing is there.
std::optional<struct stat> statusOf(const QString& path) {
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) == 0)
        return info;
    // Only a missing file or a missing folder on the way counts as "nothing there". Other errors
    // throw, so that saveNow does not take a file it cannot examine for a new one.
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    throwFileSystemError(errno, path);
}

TextFileStatus fileStatus(const struct stat& info) {
    return TextFileStatus{modifiedOf(info), qint64(info.st_size)};
}

// --- Decoding ----------------------------------------------------------------------------------

bool isBinary(const QByteArray& bytes) {
    const qsizetype looked = std::min(bytes.size(), kSniffBytes);
    qsizetype control = 0;
    for (qsizetype i = 0; i < looked; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0)
            return true;
        if (byte < 32 && byte != 9 && byte != 10 && byte != 12 && byte != 13)
            ++control;
    }
    // More than a tenth of the bytes looked at must be control characters: 10 in 100 is still
    // text, 11 is binary. An empty file gives 0 > 0 and so is text. Bytes from 128 up are not
    // counted, as UTF-8 and Latin-1 letters use them.
    return control * 10 > looked;
}

// A read that stopped inside a character ends before that character.
QByteArray cutToWholeCharacter(QByteArray bytes) {
    // Steps back over at most three continuation bytes to the lead byte, whose value tells how
    // long the character should be. For E2 82, `lead` is 0 and 3 bytes are needed but 2 are there,
    // so both go; E2 82 AC is whole and stays.
    qsizetype end = bytes.size();
    qsizetype continuation = 0;
    while (continuation < 3 && end - continuation > 0 &&
           (static_cast<unsigned char>(bytes[end - continuation - 1]) & 0xC0) == 0x80)
        ++continuation;
    const qsizetype lead = end - continuation - 1;
    // Empty input, or nothing but continuation bytes: there is no lead byte to judge by, so
    // strictUtf8 gets the bytes as they are.
    if (lead < 0)
        return bytes;
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (end - lead < needed)
        bytes.truncate(lead);
    return bytes;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // A mark inside the text is text: only the caller strips the file's own mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder does its work only when its result becomes a QString, so hasError has to be
    // asked after this line. Stateless makes a character left incomplete at the end an error too,
    // instead of keeping it for a next call.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString fromUtf16Bytes(const QByteArray& bytes, bool littleEndian) {
    // Skips the two-byte mark, which the caller has already found, so the size is at least 2. An
    // odd last byte is dropped: 7 bytes give 2 units. decode reports that case as damaged.
    const qsizetype units = (bytes.size() - 2) / 2;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 + 2 * i]);
        const auto second = static_cast<unsigned char>(bytes[3 + 2 * i]);
        text[i] = QChar(littleEndian ? char16_t(first | (second << 8)) : char16_t((first << 8) | second));
    }
    return text;
}

// Line endings and the longest line, then the text with "\n" endings.
void analyse(TextDoc::Decoded& out, const QString& text) {
    qsizetype pairs = 0;
    qsizetype carriage = 0;
    qsizetype feeds = 0;
    qsizetype longest = 0;
    qsizetype line = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ++pairs;
                // Steps over the "\n" of the pair, which would otherwise be counted as a lone feed
                // as well and make every "\r\n" file look mixed.
                ++i;
            } else {
                ++carriage;
            }
            longest = std::max(longest, line);
            line = 0;
        } else if (c == QLatin1Char('\n')) {
            ++feeds;
            longest = std::max(longest, line);
            line = 0;
        } else {
            ++line;
        }
    }
    // The last line may have no ending, so it is measured here; a file that is one single line is
    // measured nowhere else.
    longest = std::max(longest, line);
    // The most frequent ending wins. On a tie "\n" goes before both others and "\r\n" before "\r":
    // 3 pairs and 3 feeds give "\n", 2 pairs and 2 lone returns give "\r\n". A text without
    // endings gets "\n".
    if (pairs > feeds && pairs >= carriage)
        out.eol = QStringLiteral("\r\n");
    else if (carriage > pairs && carriage > feeds)
        out.eol = QStringLiteral("\r");
    else
        out.eol = QStringLiteral("\n");
    out.mixedEol = (pairs > 0) + (carriage > 0) + (feeds > 0) > 1;
    out.finalNewline = text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'));
    out.minified = longest > kMinifiedLine;
    QString normal = text;
    // Pairs go first: replacing single returns before them would turn each "\r\n" into two line
    // breaks.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.text = std::move(normal);
}

// --- Where the file lies ----------------------------------------------------------------------------

QStringList lowerSteps(const QString& path, const QString& root) {
    // Lower case, so that "Android/Data" is recognised however it is written; the names compared
    // with these steps must be lower case too. A path outside the root gives no steps and so
    // matches neither place.
    const std::optional<QString> relative = paths::relativeWithin(path, root);
    if (!relative)
        return {};
    return relative->toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool androidData(const QStringList& steps) {
    // Needs a step below the folder itself: "android/data/x" matches, "android/data" alone does
    // not.
    return steps.size() > 2 && steps[0] == QLatin1String("android") &&
           (steps[1] == QLatin1String("data") || steps[1] == QLatin1String("obb"));
}

// Why a file at `path` may only be viewed because of where it lies, if it may not be edited.
std::optional<QString> locationReason(const QString& path, const QString& rootPath, bool newFile) {
    const QString root = paths::normalisedAbsolute(rootPath);
    QString plain;
    QString resolved;
    QString resolvedRoot;
    try {
        plain = LocalFilesService::checkedIn(root, path, newFile);
        int error = 0;
        const std::optional<QString> realRoot = paths::realPath(root, &error);
        if (!realRoot)
            throwFileSystemError(error, root);
        resolvedRoot = *realRoot;
        // A new file has no real path yet, so its folder is resolved and the name joined on again.
        // With "link" pointing to "/s/docs", "/s/link/a.txt" becomes "/s/docs/a.txt".
        const QString item = newFile ? paths::parentOf(plain) : plain;
        const std::optional<QString> realItem = paths::realPath(item, &error);
        if (!realItem)
            throwFileSystemError(error, item);
        resolved = newFile ? *realItem + QLatin1Char('/') + plain.mid(plain.lastIndexOf(QLatin1Char('/')) + 1) : *realItem;
    } catch (const FileSystemException&) {
        return kOutside;
    }
    // Both the path as written and the path with links resolved are looked at, since a link with
    // an ordinary name can lead into the trash or app data. The resolved path is set against the
    // resolved root, as the root may itself be reached through a link.
    const QStringList views[] = {lowerSteps(plain, root), lowerSteps(resolved, resolvedRoot)};
    for (const QStringList& steps : views)
        if (androidData(steps))
            return kAndroid;
    for (const QStringList& steps : views)
        if (steps.contains(kOwnTrash))
            return kInTrash;
    return std::nullopt;
}

// --- Loading ----------------------------------------------------------------------------------------

QByteArray readStart(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(file.errorString(), path);
    QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(file.errorString(), path);
    return bytes;
}

TextDoc loadNow(const QString& path, const QString& root) {
    const QString file = paths::normalisedAbsolute(path);
    // Taken before the content is read. If the file changes during the read, the meta holds the
    // older time and size, and the next save without force meets a conflict instead of overwriting
    // that change.
    const std::optional<struct stat> info = statusOf(file);
    if (!info)
        throw FileSystemException(kNotFound, file, ENOENT);
    if (!S_ISREG(info->st_mode))
        throw FileSystemException(kNotAFile, file);
    const std::optional<QString> location = locationReason(file, root, false);
    // Only the first kSizeLimit bytes are read. The document then holds just a part of the file
    // and must stay read-only, because saving it would drop the rest; the size in its meta is
    // still that of the whole file.
    const bool truncated = info->st_size > TextDoc::kSizeLimit;
    std::optional<TextDoc::Decoded> decoded = TextDoc::decode(readStart(file, TextDoc::kSizeLimit), truncated);
    if (!decoded)
        throw TextDocBinary(file);
    TextDoc doc;
    doc.meta = TextDocMeta{decoded->encoding, decoded->eol,         decoded->mixedEol,
                           decoded->finalNewline, modifiedOf(*info), qint64(info->st_size)};
    doc.text = std::move(decoded->text);
    // Only one reason is kept, the first that applies, with the file's place before anything about
    // its content.
    if (location)
        doc.readOnlyReason = location;
    else if (truncated)
        doc.readOnlyReason = kTooLarge;
    else if (decoded->damaged)
        doc.readOnlyReason = kDamaged;
    else if (decoded->minified)
        doc.readOnlyReason = kMinified;
    return doc;
}

// --- Saving -----------------------------------------------------------------------------------------

QString shortWrite(qint64 written, qint64 expected) {
    return QStringLiteral("Short write: %1 of %2 bytes").arg(written).arg(expected);
}

qint64 lengthOf(const QString& path) {
    struct stat info {};
    // No real size equals -1, so a file whose status cannot be read fails the callers' comparisons
    // with a byte count.
    return ::stat(encoded(path).constData(), &info) == 0 ? qint64(info.st_size) : -1;
}

// Rewrites the open file from its start; 0 or the error of the write that failed.
int rewrite(int fd, const QByteArray& bytes) {
    if (::ftruncate(fd, 0) != 0)
        return errno;
    // One write may take fewer bytes than asked: if 4 of 10 are taken, the next starts at 4 with 6
    // left. A write interrupted by a signal is simply tried again.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += n;
    }
    // Until fsync the bytes may sit in memory alone, and errors of the device may first show here,
    // while the caller can still put the old content back.
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes `bytes` over the file at `path`; throws with the reason on failure.
void writeOver(const QString& path, const QByteArray& bytes, bool create) {
    // Opening does not truncate; rewrite empties the file, so a failed open leaves the content as
    // it was. O_CREAT is given for a new file only: an existing one that has vanished meanwhile is
    // an error here and is not made anew.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        throwFileSystemError(errno, path);
    const int error = rewrite(fd, bytes);
    // Both error numbers are stored before lengthOf runs, as its own system call may overwrite
    // errno. Closing can also report a write that failed late.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    // The size found on disk is judged first, so a write cut short reports how much arrived along
    // with its error number. A missing file counts as 0 bytes in that message.
    const qint64 length = lengthOf(path);
    if (length != bytes.size())
        throw FileSystemException(shortWrite(std::max<qint64>(length, 0), bytes.size()), path, error);
    if (error != 0 || closed != 0)
        throwFileSystemError(error != 0 ? error : closed, path);
}

// The fallback where no new file can be made beside the target: the old content is kept twice,
// in a sibling backup where the folder allows one and in memory (the folder may refuse the
// backup for the same reason it refused the temporary file), and comes back should the write fail.
void writeInPlace(const QString& path, const QByteArray& bytes, bool existed) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString backup = paths::parentOf(path) + QStringLiteral("/.") + name + QStringLiteral(".parvolan-backup");
    QByteArray old;
    bool backedUp = false;
    if (existed) {
        // Reads at most four times the edit limit. For a bigger file the lengths differ and the
        // save stops here, before anything has been overwritten, because the memory copy would not
        // be enough to put the file back.
        old = readStart(path, TextDoc::kSizeLimit * 4);
        if (lengthOf(path) != old.size())
            throw FileSystemException(QStringLiteral("Could not keep a copy of the file before saving"), path);
        ::unlink(encoded(backup).constData());
        // QFile's copy does not overwrite, which is why a backup left from earlier is removed
        // first. A failed copy does not stop the save, as the content in `old` remains.
        QFile copy(path);
        backedUp = copy.copy(backup);
    }
    try {
        writeOver(path, bytes, !existed);
    } catch (const FileSystemException&) {
        if (!existed) {
            ::unlink(encoded(path).constData()); // no half-written new file is left
        } else {
            try {
                writeOver(path, old, false);
            } catch (const FileSystemException& e) {
                // The sibling backup, when one was made, still holds the old content and stays.
                LoggingService::warning(QStringLiteral("The old content could not be put back"), QStringLiteral("TextDoc"), e);
            }
        }
        // Passes on the failure of the save itself, also when the old content was put back or when
        // that failed and was logged.
        throw;
    }
    if (backedUp)
        ::unlink(encoded(backup).constData());
}

bool atomicWrite(const QString& path, const QByteArray& bytes, mode_t mode, QString* error) {
    TextDoc::AtomicWriter writer;
    {
        // Copied under the lock and called outside it, so a long write does not hold up other
        // saves.
        std::lock_guard lock(writerMutex);
        writer = atomicWriter;
    }
    // A writer set for testing replaces the whole step and is not told the mode. If it returns
    // false, saveNow goes on to writeInPlace just as after a failed real write.
    if (writer)
        return writer(path, bytes, error);
    AtomicWriteOptions options;
    options.mode = mode;
    return writeFileAtomically(path, bytes, error, options);
}

TextFileStatus saveNow(const QString& path, const QString& text, const TextDocMeta& meta, bool force,
                       const QString& root) {
    const QString file = paths::normalisedAbsolute(path);
    const std::optional<struct stat> before = statusOf(file);
    // The place is checked before the conflict, and `force` skips only the conflict check further
    // down. A path where nothing exists is checked as a new file.
    if (const std::optional<QString> reason = locationReason(file, root, !before))
        throw FileSystemException(*reason, file);
    if (meta.size > TextDoc::kSizeLimit)
        throw FileSystemException(kTooLarge, file);
    if (before && !S_ISREG(before->st_mode))
        throw FileSystemException(kNotAFile, file);
    // Time and size must both be as the meta has them. A missing file counts as a conflict as
    // well, with no current status, so making a new file needs `force`.
    if (!force && (!before || modifiedOf(*before) != meta.modified || qint64(before->st_size) != meta.size))
        throw TextDocConflict(file, before ? std::optional(fileStatus(*before)) : std::nullopt);
    QString target = file;
    // Follows links to the real file, so that the link stays: swapping a new file in at the link's
    // own path would replace the link. A new file has nothing to resolve.
    if (before) {
        int error = 0;
        const std::optional<QString> real = paths::realPath(file, &error);
        if (!real)
            throwFileSystemError(error, file);
        target = *real;
    }
    const QByteArray bytes = TextDoc::encode(text, meta);
    QString why;
    // A new file gets the usual mode; an existing one keeps its own.
    if (!atomicWrite(target, bytes, before ? (before->st_mode & 07777) : 0644, &why))
        writeInPlace(target, bytes, before.has_value());
    // Read again from disk, because the next conflict check needs the time and size the written
    // file really has.
    const std::optional<struct stat> after = statusOf(target);
    if (!after)
        throw FileSystemException(kNotFound, target, ENOENT);
    return fileStatus(*after);
}

QString encodingName(TextEncodingKind kind) {
    switch (kind) {
    case TextEncodingKind::utf8:
        return QStringLiteral("utf8");
    case TextEncodingKind::utf8Bom:
        return QStringLiteral("utf8Bom");
    case TextEncodingKind::utf16le:
        return QStringLiteral("utf16le");
    case TextEncodingKind::utf16be:
        return QStringLiteral("utf16be");
    case TextEncodingKind::latin1:
        return QStringLiteral("latin1");
    }
    return {};
}

} // namespace

QString TextDocMeta::toString() const {
    // A JSON array is used just to quote and escape the ending. For a "\r\n" file the compact form
    // has 8 characters, and cutting off the brackets leaves the 6 of the quoted string.
    const QString quotedEol = QString::fromUtf8(QJsonDocument(QJsonArray{eol}).toJson(QJsonDocument::Compact));
    return QStringLiteral("TextDocMeta(%1, eol: %2, mixed: %3, finalNewline: %4, size: %5, modified: %6)")
        .arg(encodingName(encoding), quotedEol.mid(1, quotedEol.size() - 2), mixedEol ? "true" : "false",
             finalNewline ? "true" : "false", QString::number(size), modified.toString(Qt::ISODateWithMs));
}

size_t qHash(const TextDocMeta& meta, size_t seed) {
    // The time goes in as milliseconds since the epoch, so the same instant hashes alike in
    // whatever time zone it is expressed.
    return qHashMulti(seed, int(meta.encoding), meta.eol, meta.mixedEol, meta.finalNewline,
                      meta.modified.toMSecsSinceEpoch(), meta.size);
}

TextDocBinary::TextDocBinary(const QString& path)
    : std::runtime_error(QStringLiteral("TextDocBinary: This file is not text (%1)").arg(path).toStdString())
    , m_path(path) {}

// The base class is made first, so `current` can still choose the wording there before it is moved
// into the member. No current status means the file was deleted.
TextDocConflict::TextDocConflict(const QString& path, std::optional<TextFileStatus> current)
    : std::runtime_error(QStringLiteral("TextDocConflict: %1 (%2)")
                             .arg(current ? QStringLiteral("This file changed since it was opened")
                                          : QStringLiteral("This file was deleted since it was opened"),
                                  path)
                             .toStdString())
    , m_path(path)
    , m_current(std::move(current)) {}

QString TextDocConflict::message() const {
    return m_current ? QStringLiteral("This file changed since it was opened")
                     : QStringLiteral("This file was deleted since it was opened");
}

// Gives nothing for binary content only. Other input yields text, with `damaged` set where bytes
// did not fit the encoding their mark declares. `truncated` says that the bytes may stop inside a
// character.
std::optional<TextDoc::Decoded> TextDoc::decode(QByteArray bytes, bool truncated) {
    const auto starts = [&bytes](std::initializer_list<unsigned char> mark) {
        if (bytes.size() < qsizetype(mark.size()))
            return false;
        qsizetype i = 0;
        for (const unsigned char byte : mark)
            if (static_cast<unsigned char>(bytes[i++]) != byte)
                return false;
        return true;
    };
    Decoded out;
    QString text;
    if (starts({0xFF, 0xFE}) && !starts({0xEF, 0xBB, 0xBF})) {
        out.encoding = TextEncodingKind::utf16le;
    } else if (starts({0xFE, 0xFF})) {
        out.encoding = TextEncodingKind::utf16be;
    }
    // Settled before the binary check, because UTF-16 is full of zero bytes ("A" is 41 00 in
    // little endian) and isBinary would reject it.
    const bool wide = out.encoding == TextEncodingKind::utf16le || out.encoding == TextEncodingKind::utf16be;
    const bool utf8Mark = starts({0xEF, 0xBB, 0xBF});
    if (!wide && isBinary(bytes))
        return std::nullopt;
    if (wide) {
        out.damaged = bytes.size() % 2 != 0;
        text = fromUtf16Bytes(bytes, out.encoding == TextEncodingKind::utf16le);
    } else if (utf8Mark) {
        out.encoding = TextEncodingKind::utf8Bom;
        QByteArray body = bytes.mid(3);
        if (truncated)
            body = cutToWholeCharacter(std::move(body));
        if (std::optional<QString> strict = strictUtf8(body)) {
            text = *std::move(strict);
        } else {
            // The mark declares UTF-8, so there is no falling back to Latin-1: the bad bytes
            // become replacement characters. Saving that text would lose the original bytes, hence
            // the flag that makes loadNow set a read-only reason.
            out.damaged = true;
            text = QString::fromUtf8(body);
        }
    } else {
        const QByteArray body = truncated ? cutToWholeCharacter(bytes) : bytes;
        if (std::optional<QString> strict = strictUtf8(body)) {
            text = *std::move(strict);
            out.encoding = TextEncodingKind::utf8;
        } else {
            // Uses all the bytes and not the shortened `body`: in Latin-1 each byte is one
            // character, so none can be cut in half. A file with "caf" and the byte E9 is not
            // valid UTF-8 and becomes "café" here. Each byte value has a character, so nothing is
            // damaged.
            text = QString::fromLatin1(bytes);
            out.encoding = TextEncodingKind::latin1;
        }
    }
    analyse(out, text);
    return out;
}

// Latin-1 ends at U+00FF. A text with "é" (U+00E9) can stay, while one "€" (U+20AC) moves the
// whole file to UTF-8, since toLatin1 could not keep it. encode and afterSave both ask here, so
// the meta names the encoding that was written.
TextEncodingKind TextDoc::effectiveEncoding(const QString& text, TextEncodingKind encoding) {
    if (encoding != TextEncodingKind::latin1)
        return encoding;
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return TextEncodingKind::utf8;
    return encoding;
}

TextDocMeta TextDoc::afterSave(const TextDocMeta& meta, const QString& text, const TextFileStatus& status) {
    TextDocMeta after = meta;
    after.encoding = effectiveEncoding(text, meta.encoding);
    // encode writes one kind of line ending throughout, so a file that was mixed no longer is
    // after a save.
    after.mixedEol = false;
    after.modified = status.modified;
    after.size = status.size;
    return after;
}

QByteArray TextDoc::encode(QString text, const TextDocMeta& meta) {
    // Works on "\n" endings and so has to come before the replacement below. With "\r\n" and a
    // final newline wanted, "a\nb" first becomes "a\nb\n" and then "a\r\nb\r\n".
    if (meta.finalNewline && !text.endsWith(QLatin1Char('\n')))
        text.append(QLatin1Char('\n'));
    else if (!meta.finalNewline && text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (meta.eol != QLatin1String("\n"))
        text.replace(QLatin1Char('\n'), meta.eol);
    const TextEncodingKind encoding = effectiveEncoding(text, meta.encoding);
    switch (encoding) {
    case TextEncodingKind::utf8:
        return text.toUtf8();
    case TextEncodingKind::utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncodingKind::utf16le:
    case TextEncodingKind::utf16be: {
        const bool little = encoding == TextEncodingKind::utf16le;
        QByteArray bytes(little ? "\xFF\xFE" : "\xFE\xFF");
        bytes.reserve(2 + text.size() * 2);
        // Goes unit by unit, so a character made of two surrogates is written as its two units in
        // order. "A" gives 41 00 in little endian and 00 41 in big endian.
        for (const QChar c : std::as_const(text)) {
            const char16_t unit = c.unicode();
            const char low = char(unit & 0xFF);
            const char high = char(unit >> 8);
            bytes.append(little ? low : high);
            bytes.append(little ? high : low);
        }
        return bytes;
    }
    case TextEncodingKind::latin1:
        return text.toLatin1();
    }
    return {};
}

Task<TextDoc> TextDoc::load(QString path, QString root) {
    // The job takes its own copies, so while it runs on the worker it does not depend on this
    // coroutine's variables.
    auto loading = [path, root] { return loadNow(path, root); };
    TextDoc doc = co_await inWorker(std::move(loading));
    co_return doc;
}

Task<TextFileStatus> TextDoc::save(QString path, QString text, TextDocMeta meta, bool force, QString root) {
    auto saving = [path, text, meta, force, root] { return saveNow(path, text, meta, force, root); };
    const TextFileStatus status = co_await inWorker(std::move(saving));
    co_return status;
}

void TextDoc::setAtomicWriterForTesting(AtomicWriter writer) {
    // An empty writer brings the real atomic write back. A save that has already copied the former
    // writer still finishes with that one.
    std::lock_guard lock(writerMutex);
    atomicWriter = std::move(writer);
}

} // namespace parvolan
