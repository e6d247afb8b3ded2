#pragma once

#include <QString>

#include <cstring>
#include <stdexcept>

namespace parvolan {

// A file operation that failed, with the sentence to show the user, the path it concerned
// (often empty: the sentence says enough) and the system's error number when one caused it.
class FileSystemException : public std::runtime_error {
public:
    // The failures callers decide on; the sentence shown stays the thrower's own.
    enum class Reason {
        unnamed,       // decided on by no one: shown as it is
        alreadyExists, // the name is taken
        timedOut,      // the storage did not answer in time
        accessEnded,   // the access or the connection that carried the file is over
    };

    explicit FileSystemException(const QString& message, const QString& path = {}, int osError = 0)
        : FileSystemException(Reason::unnamed, message, path, osError) {}
    FileSystemException(Reason reason, const QString& message, const QString& path = {}, int osError = 0)
        : std::runtime_error(message.toStdString())
        , m_reason(reason)
        , m_message(message)
        , m_path(path)
        , m_osError(osError) {}

    Reason reason() const { return m_reason; }
    const QString& message() const { return m_message; }
    const QString& path() const { return m_path; }
    int osError() const { return m_osError; }

private:
    Reason m_reason;
    QString m_message;
    QString m_path;
    int m_osError;
};

// Throws the failure of a system call on `path` in the system's own words; `error` is the errno
// value, read by the caller before anything else could change it.
[[noreturn]] inline void throwFileSystemError(int error, const QString& path) {
    throw FileSystemException(QString::fromLocal8Bit(std::strerror(error)), path, error);
}

} // namespace parvolan
