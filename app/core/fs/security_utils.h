#pragma once

#include "app/core/async/task.h"
#include <QString>

#include <optional>
#include <stdexcept>

namespace parvolan {

// A path or file name refused by SecurityUtils. what() and toString() give the text form
// "SecurityException: <message>"; message() is the bare sentence for the user.
class SecurityException : public std::runtime_error {
public:
    explicit SecurityException(const QString& message)
        : std::runtime_error((QStringLiteral("SecurityException: ") + message).toStdString())
        , m_message(message) {}

    const QString& message() const { return m_message; }
    QString toString() const { return QStringLiteral("SecurityException: ") + m_message; }

private:
    QString m_message;
};

// The strict validator for paths and names that arrive from browsers and from the web file
// server's programming interfaces: everything it answers is a real path inside the base,
// reached through no symbolic link that leaves it and through no private location.
class SecurityUtils {
public:
    // The real path (links resolved) of `input` inside `base` (the caller's storage root: there is
    // no default, so no listener confines to a root it did not choose), or nullopt for a null or empty
    // input. An absolute input outside the base is taken as relative to it ("/Documents/a.txt"
    // means that path under the base). With `followLastLink` false a symbolic link at the last
    // step is answered as itself, for operations on the entry rather than on what it points to.
    // Throws SecurityException.
    static std::optional<QString> validateAndSanitizePath(const QString& input,
                                                          const QString& base, bool followLastLink = true);

    // validateAndSanitizePath without following a link at the last step.
    static std::optional<QString> validateEntryPath(const QString& input, const QString& base);

    // `name` with the characters that other systems refuse replaced by "_", or nullopt for an
    // empty name. Throws SecurityException for over-long and reserved device names.
    static std::optional<QString> validateFileName(const QString& name);

    // Whether a regular file / a folder exists at `path` (links followed). Never throw.
    static Task<bool> validateFileAccess(QString path);
    static Task<bool> validateDirectoryAccess(QString path);

    // True when `path`, taken relative to `root`, has a component beginning with "." (hidden
    // items, and anything that leads out of the root) or begins with "Library". The root
    // itself is not private.
    static bool isPrivate(const QString& path, const QString& root);

private:
    static QString resolveWithinBase(const QString& path, const QString& base, bool followLastLink);
};

} // namespace parvolan
