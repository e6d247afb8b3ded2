#include "app/core/fs/security_utils.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"

#include "app/core/fs/paths.h"
#include "app/core/http/percent_decoding.h"
#include "app/core/log/logging_service.h"

#include <QFile>
#include <QStringList>

#include <array>

#include <sys/stat.h>

namespace parvolan {

namespace {

const QString kSecurityUtilsTag = QStringLiteral("SecurityUtils");

constexpr qsizetype kMaxPathLength = 1024;
constexpr qsizetype kMaxNameLength = 255;
// A doubly encoded "../" still has to be recognised; deeper layers are left as literal text.
constexpr int kMaxDecodingRounds = 2;

// Checked in this order, against the lower-cased text; the first match names the refusal.
const std::array<QLatin1String, 13> kDangerousPatterns = {
    QLatin1String("../"),         QLatin1String("/.."),      QLatin1String("~/"),
    QLatin1String("/etc/"),       QLatin1String("/system/"), QLatin1String("/data/data/"),
    QLatin1String("/proc/"),      QLatin1String("/sys/"),    QLatin1String(".ssh/"),
    QLatin1String(".aws/"),       QLatin1String("wallet"),   QLatin1String("keystore"),
    QLatin1String("credentials"),
};

// Device names that other systems refuse as file names, whatever the extension.
const std::array<QLatin1String, 22> kReservedNames = {
    QLatin1String("CON"),  QLatin1String("PRN"),  QLatin1String("AUX"),  QLatin1String("NUL"),
    QLatin1String("COM1"), QLatin1String("COM2"), QLatin1String("COM3"), QLatin1String("COM4"),
    QLatin1String("COM5"), QLatin1String("COM6"), QLatin1String("COM7"), QLatin1String("COM8"),
    QLatin1String("COM9"), QLatin1String("LPT1"), QLatin1String("LPT2"), QLatin1String("LPT3"),
    QLatin1String("LPT4"), QLatin1String("LPT5"), QLatin1String("LPT6"), QLatin1String("LPT7"),
    QLatin1String("LPT8"), QLatin1String("LPT9"),
};

// The text a later consumer might see after decoding it, used only to look for patterns.
QString decodedForPatternTest(const QString& input) {
    QString decoded = input;
    for (int round = 0; round < kMaxDecodingRounds; ++round) {
        const std::optional<QString> next = http::percentDecoded(decoded);
        if (!next || *next == decoded)
            break;
        decoded = *next;
    }
    return decoded;
}

QString withoutControlCharacters(const QString& input) {
    QString cleaned;
    cleaned.reserve(input.size());
    for (const QChar c : input) {
        if (c.unicode() > 0x1F && c.unicode() != 0x7F)
            cleaned.append(c);
    }
    return cleaned;
}

QString joined(const QString& folder, const QString& rest) {
    if (rest.isEmpty())
        return folder;
    return folder == QLatin1String("/") ? folder + rest : folder + QLatin1Char('/') + rest;
}

QString lastName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Whether something, a dangling link included, is at `path`; a link at the last step is not
// followed. Any failure of the file system counts as nothing there.
bool existsHere(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<mode_t> followedType(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_mode & S_IFMT;
}

SecurityException unableToResolve(const QString& path) {
    return SecurityException(QStringLiteral("Unable to safely resolve path: ") + path);
}

} // namespace

std::optional<QString> SecurityUtils::validateAndSanitizePath(const QString& input, const QString& base,
                                                              bool followLastLink) {
    if (input.isEmpty()) {
        LoggingService::debug(QStringLiteral("Path validation: null or empty input"), kSecurityUtilsTag);
        return std::nullopt;
    }
    LoggingService::debug(QStringLiteral("Path validation input: ") + input, kSecurityUtilsTag);

    // Patterns are looked for in the decoded text too, but only the text as given (without
    // control characters) ever names a file: the file system does not decode escapes.
    const QString decoded = decodedForPatternTest(input);
    const QString cleaned = withoutControlCharacters(input);
    if (cleaned.size() > kMaxPathLength)
        throw SecurityException(QStringLiteral("Path too long: %1 characters").arg(cleaned.size()));

    const QString cleanedLower = cleaned.toLower();
    const QString decodedLower = decoded.toLower();
    for (const QLatin1String pattern : kDangerousPatterns) {
        if (cleanedLower.contains(pattern) || decodedLower.contains(pattern))
            throw SecurityException(QStringLiteral("Dangerous path pattern detected: ") + pattern);
    }

    const QString normalised = paths::normalised(cleaned);
    const QString basePath = paths::normalisedAbsolute(base);
    LoggingService::debug(
        QStringLiteral("Path validation - normalized: %1, basePath: %2").arg(normalised, basePath),
        kSecurityUtilsTag);

    QString path = normalised;
    if (!paths::isWithin(normalised, basePath)) {
        LoggingService::debug(QStringLiteral("Path does not start with base path"), kSecurityUtilsTag);
        LoggingService::debug(QStringLiteral("Treating as relative path"), kSecurityUtilsTag);
        const QString relative = normalised.startsWith(QLatin1Char('/')) ? normalised.mid(1) : normalised;
        path = paths::normalised(joined(basePath, relative));
        if (!paths::isWithin(path, basePath)) {
            LoggingService::warning(QStringLiteral("Resolved path outside base directory: ") + path,
                                    kSecurityUtilsTag);
            throw SecurityException(QStringLiteral("Path outside allowed directory: ") + path);
        }
        LoggingService::debug(QStringLiteral("Resolved path: ") + path, kSecurityUtilsTag);
    }

    const QString resolved = resolveWithinBase(path, basePath, followLastLink);
    LoggingService::debug(QStringLiteral("Path validation successful (resolved): ") + resolved,
                          kSecurityUtilsTag);
    return resolved;
}

std::optional<QString> SecurityUtils::validateEntryPath(const QString& input, const QString& base) {
    return validateAndSanitizePath(input, base, false);
}

// `path` is normalised, absolute and inside `base`. Missing trailing names are allowed (an
// item about to be created); the part that exists is resolved, so a link anywhere on the way
// that leaves the base, or lands somewhere private, is refused.
QString SecurityUtils::resolveWithinBase(const QString& path, const QString& base, bool followLastLink) {
    try {
        if (!followLastLink && isSymbolicLink(path)) {
            const std::optional<QString> realBase = paths::realPath(base);
            if (!realBase)
                throw unableToResolve(path);
            const QString parent = resolveWithinBase(paths::parentOf(path), base, true);
            const QString entry = joined(parent, lastName(path));
            if (isPrivate(entry, *realBase))
                throw SecurityException(QStringLiteral("This location is private: ") + path);
            return entry;
        }

        QString existing = path;
        QStringList missing;
        while (!existsHere(existing)) {
            const QString parent = paths::parentOf(existing);
            if (parent == existing)
                throw SecurityException(QStringLiteral("Cannot resolve path"));
            missing.prepend(lastName(existing));
            existing = parent;
        }

        const std::optional<QString> realBase = paths::realPath(base);
        const std::optional<QString> realExisting = paths::realPath(existing);
        if (!realBase || !realExisting)
            throw unableToResolve(path);
        const QString result = joined(*realExisting, missing.join(QLatin1Char('/')));
        if (!paths::isWithin(result, *realBase)) {
            LoggingService::warning(
                QStringLiteral("Symlink resolves outside base: %1 -> %2").arg(path, result),
                kSecurityUtilsTag);
            throw SecurityException(QStringLiteral("Path resolves outside allowed directory via symlink: ") +
                                    result);
        }
        if (isPrivate(result, *realBase))
            throw SecurityException(QStringLiteral("This location is private: ") + result);
        return result;
    } catch (const SecurityException&) {
        throw;
    } catch (const std::exception& e) {
        // The user sees one sentence; the cause is kept here.
        LoggingService::warning(QStringLiteral("Could not resolve ") + path, kSecurityUtilsTag, e);
        throw unableToResolve(path);
    }
}

std::optional<QString> SecurityUtils::validateFileName(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;

    static const QString kReplaced = QStringLiteral("<>:/\\|?*\"");
    QString sanitised = name;
    for (QChar& c : sanitised) {
        if (c.unicode() <= 0x1F || kReplaced.contains(c))
            c = QLatin1Char('_');
    }
    if (sanitised.size() > kMaxNameLength)
        throw SecurityException(QStringLiteral("File name too long: %1 characters").arg(sanitised.size()));

    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = sanitised.lastIndexOf(QLatin1Char('.'));
    const QString stem = (dot > 0 ? sanitised.left(dot) : sanitised).toUpper();
    for (const QLatin1String reserved : kReservedNames) {
        if (stem == reserved)
            throw SecurityException(QStringLiteral("Reserved file name: ") + stem);
    }
    return sanitised;
}

// Reading the status waits on the disk, so it runs in a worker.
Task<bool> SecurityUtils::validateFileAccess(QString path) {
    auto isFile = [path] { return followedType(path) == mode_t(S_IFREG); };
    const bool answer = co_await inWorker(std::move(isFile));
    co_return answer;
}

Task<bool> SecurityUtils::validateDirectoryAccess(QString path) {
    auto isFolder = [path] { return followedType(path) == mode_t(S_IFDIR); };
    const bool answer = co_await inWorker(std::move(isFolder));
    co_return answer;
}

bool SecurityUtils::isPrivate(const QString& path, const QString& root) {
    const QString relative = paths::relativePath(path, root);
    return relative == QLatin1String("Library") || relative.startsWith(QLatin1String("Library/")) ||
           paths::hasHiddenStep(path, root);
}

} // namespace parvolan
