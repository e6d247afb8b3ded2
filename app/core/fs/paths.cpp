/*
 * Works on paths as text: folds "." and "..", tests whether one path lies inside another and
 * expresses one relative to another. The realPath functions alone resolve symbolic links on disk,
 * so the text results say nothing about where a link leads. QString and QByteArray overloads
 * forward to shared templates, which take the separator and dot names from Spelling. The
 * containment tests compare the text they are given, less one trailing slash, so both paths need
 * the same normalised or resolved form beforehand.
 */
#include "app/core/fs/paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace parvolan::paths {

namespace {

// The text and byte forms share one implementation; these say how each spells its pieces.
template <typename S> struct Spelling;

template <> struct Spelling<QString> {
    static constexpr QLatin1Char slash{'/'};
    static QString dot() { return QStringLiteral("."); }
    static QString dotDot() { return QStringLiteral(".."); }
};

template <> struct Spelling<QByteArray> {
    static constexpr char slash = '/';
    static QByteArray dot() { return QByteArrayLiteral("."); }
    static QByteArray dotDot() { return QByteArrayLiteral(".."); }
};

// Empty pieces are dropped: "/a//b/" gives "a" and "b", while "" and "/" both give an empty list.
template <typename S> QList<S> stepsOf(const S& path) {
    QList<S> steps;
    qsizetype begin = 0;
    while (begin <= path.size()) {
        qsizetype end = path.indexOf(Spelling<S>::slash, begin);
        if (end < 0)
            end = path.size();
        if (end > begin)
            steps.append(path.mid(begin, end - begin));
        begin = end + 1;
    }
    return steps;
}

template <typename S> S normalisedImpl(const S& path) {
    using Sp = Spelling<S>;
    const bool absolute = path.startsWith(Sp::slash);
    QList<S> kept;
    for (const S& step : stepsOf(path)) {
        if (step == Sp::dot())
            continue;
        if (step == Sp::dotDot()) {
            // A ".." cancels the step before it, unless that is itself a kept "..". With nothing
            // to cancel it vanishes at the root but stays in a relative path: "/../b" becomes
            // "/b", "a/../../b" becomes "../b".
            if (!kept.isEmpty() && kept.constLast() != Sp::dotDot())
                kept.removeLast();
            else if (!absolute)
                kept.append(step);
            continue;
        }
        kept.append(step);
    }
    S joined;
    if (absolute)
        joined.append(Sp::slash);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            joined.append(Sp::slash);
        joined.append(kept.at(i));
    }
    // Only a relative path can end up empty here: "" and "a/.." both become ".".
    return joined.isEmpty() ? Sp::dot() : joined;
}

// A trailing "/" names the same folder; "/" itself keeps it.
template <typename S> S withoutTrailingSlash(S path) {
    if (path.size() > 1 && path.endsWith(Spelling<S>::slash))
        path.chop(1);
    return path;
}

template <typename S> bool isWithinImpl(const S& pathAsGiven, const S& rootAsGiven, Root self) {
    using Sp = Spelling<S>;
    const S path = withoutTrailingSlash(pathAsGiven);
    const S root = withoutTrailingSlash(rootAsGiven);
    if (root.isEmpty())
        return false; // no root confines nothing rather than everything
    if (path == root)
        return self == Root::included;
    // The root folder needs its own case: its only character is already the separator, so the test
    // below would look for a second slash at index 1 of "/etc" and fail.
    if (root.size() == 1 && root.at(0) == Sp::slash)
        return path.size() > 1 && path.startsWith(Sp::slash);
    // For "/home/ann" (9 characters) the path needs at least 11, with a slash at index 9. The size
    // test comes first because it keeps at() in range.
    return path.size() > root.size() + 1 && path.startsWith(root) && path.at(root.size()) == Sp::slash;
}

// realpath needs every step to exist, so a file not yet created gives nullopt. `error` may be
// null; otherwise it receives errno on failure and 0 on success.
template <typename S> std::optional<S> realPathImpl(const char* path, int* error) {
    // realpath allocates its answer: no fixed buffer to outgrow.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (!resolved) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    if (error)
        *error = 0;
    if constexpr (std::is_same_v<S, QString>)
        return QFile::decodeName(resolved.get());
    else
        return QByteArray(resolved.get());
}

} // namespace

QString normalised(const QString& path) {
    return normalisedImpl(path);
}

QByteArray normalised(const QByteArray& path) {
    return normalisedImpl(path);
}

QString normalisedAbsolute(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return normalised(path);
    return normalised(QDir::currentPath() + QLatin1Char('/') + path);
}

bool isWithin(const QString& path, const QString& root, Root self) {
    return isWithinImpl(path, root, self);
}

bool isWithin(const QByteArray& path, const QByteArray& root, Root self) {
    return isWithinImpl(path, root, self);
}

bool isWithinAny(const QString& path, const QStringList& roots, Root self) {
    for (const QString& root : roots) {
        if (isWithin(path, root, self))
            return true;
    }
    return false;
}

std::optional<QString> relativeWithin(const QString& path, const QString& root) {
    if (!isWithin(path, root))
        return std::nullopt;
    const QString inside = withoutTrailingSlash(path);
    const QString base = withoutTrailingSlash(root);
    if (inside == base)
        return QString();
    // Skips the root and the separator after it: "/a/b" within "/a" is cut at 3, giving "b". "/"
    // is its own separator, so only one character goes.
    return inside.mid(base == QLatin1String("/") ? 1 : base.size() + 1);
}

// Climbs one ".." for each root step past the common start, then descends: "/a/b/c" seen from
// "/a/d" is "../b/c". Equal paths give an empty string.
QString relativePath(const QString& path, const QString& root) {
    const QStringList pathSteps = stepsOf(normalisedAbsolute(path));
    const QStringList rootSteps = stepsOf(normalisedAbsolute(root));
    qsizetype common = 0;
    while (common < pathSteps.size() && common < rootSteps.size() && pathSteps[common] == rootSteps[common])
        ++common;
    QStringList relative;
    for (qsizetype i = common; i < rootSteps.size(); ++i)
        relative.append(QStringLiteral(".."));
    relative.append(pathSteps.mid(common));
    return relative.join(QLatin1Char('/'));
}

// Hidden folders above the root don't count, as only the relative steps are examined. A path
// outside the root yields "..", which starts with a dot and so answers true.
bool hasHiddenStep(const QString& path, const QString& root) {
    for (const QString& step : stepsOf(relativePath(path, root))) {
        if (step.startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

std::optional<QString> realPath(const QString& path, int* error) {
    return realPathImpl<QString>(QFile::encodeName(path).constData(), error);
}

std::optional<QByteArray> realPath(const QByteArray& path, int* error) {
    return realPathImpl<QByteArray>(path.constData(), error);
}

// When resolving fails, the answer is normalised text only and may still run through symbolic
// links.
QString realPathOrAsWritten(const QString& path) {
    std::optional<QString> real = realPath(path);
    return real ? *std::move(real) : normalisedAbsolute(path);
}

QString parentOf(const QString& path) {
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    // Covers both "/a" (slash at 0) and a name without a slash (-1).
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastStep(const QString& path) {
    // Without a slash the index is -1, so the whole text is returned; a trailing slash gives an
    // empty string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace parvolan::paths
