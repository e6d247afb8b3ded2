#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The one place paths are normalised, confined to a root and resolved through their links.
// Confinement is security-critical: every check that keeps a path inside a root goes through
// these functions, so a fix here reaches all of them. The text forms are for paths that are
// shown or compared as text; the byte forms keep the file system's own bytes, which need not
// be UTF-8, for walks that never turn names into text.
namespace parvolan::paths {

// Whether the root itself counts as inside it.
enum class Root { included, excluded };

// The path by text alone: "." steps and repeated "/" go, a name followed by ".." goes with it,
// and ".." at the top of an absolute path stays at "/", as the file system does there (keeping
// it would make "/../home/ann" look outside "/home"). A relative path keeps its leading ".."
// steps; an empty result is ".". No trailing "/" except for "/" itself.
QString normalised(const QString& path);
QByteArray normalised(const QByteArray& path);

// `path` made absolute against the working folder, then normalised.
QString normalisedAbsolute(const QString& path);

// True when `path` is `root` (unless excluded) or lies inside it, compared by whole steps:
// "/a/bc" is not inside "/a/b". Both must be normalised absolute paths; a trailing "/" on the
// root is allowed.
bool isWithin(const QString& path, const QString& root, Root self = Root::included);
bool isWithin(const QByteArray& path, const QByteArray& root, Root self = Root::included);
// isWithin for any of `roots`.
bool isWithinAny(const QString& path, const QStringList& roots, Root self = Root::included);

// The steps of `path` below `root` ("" for the root itself), or nullopt when it is not
// within it. Same input rules as isWithin.
std::optional<QString> relativeWithin(const QString& path, const QString& root);

// `path` relative to `root`, both normalised first: ".." for each step of the root that the
// path leaves, then the rest; "" for the root itself.
QString relativePath(const QString& path, const QString& root);

// True when `path`, taken relative to `root`, has a step beginning with "." — a hidden item,
// or a ".." that leads out of the root. False for the root itself.
bool hasHiddenStep(const QString& path, const QString& root);

// The real path of an existing item with every link followed, or nullopt with the system's
// error in `*error` (missing, dangling link, loop, no permission). Touches the disk: call it
// from a worker.
std::optional<QString> realPath(const QString& path, int* error = nullptr);
std::optional<QByteArray> realPath(const QByteArray& path, int* error = nullptr);

// The real path when it can be learned, else the normalised absolute path as written: for
// comparing a path that may not exist yet. Touches the disk.
QString realPathOrAsWritten(const QString& path);

// The folder holding a normalised absolute path ("/" for "/" itself).
QString parentOf(const QString& path);

// The last step of a path as written, by text alone: the whole of a path without "/", "" for
// one that ends in "/".
QString lastStep(const QString& path);

} // namespace parvolan::paths
