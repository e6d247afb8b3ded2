#pragma once

#include <QString>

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

} // namespace parvolan
