#pragma once

#include <QString>

#include <cstring>
#include <stdexcept>

namespace parvolan {

// A file operation that failed, with the sentence to show the user, the path it concerned
// (often empty: the sentence says enough) and the system's error number when one caused it.
class FileSystemException : public std::runtime_error {
public:
    explicit FileSystemException(const QString& message, const QString& path = {}, int osError = 0)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_path(path)
        , m_osError(osError) {}

    const QString& message() const { return m_message; }
    const QString& path() const { return m_path; }
    int osError() const { return m_osError; }

private:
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
