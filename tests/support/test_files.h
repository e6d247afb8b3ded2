#pragma once

// Files and failures as tests of file work see them: a file written with its folders, its bytes
// read back, its SHA-256, bytes whose every offset differs from its neighbours', and the sentence
// a failure ended with.

#include "app/core/fs/file_system_exception.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <exception>

namespace parvolan::test {

// Writes `bytes` to `path`, making its folders; answers whether all of it was written.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes, or "<missing>" when it cannot be read, so that no expected content matches.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The SHA-256 of the file's bytes in hex, or empty when it cannot be read.
inline QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// `size` bytes in a pattern that does not repeat within a piece or a block, so a piece written
// at the wrong offset shows.
inline QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 253) & 0xff);
    return bytes;
}

// The sentence a failure ends with: a file operation's own message, or any other's text.
inline QString messageOf(const std::exception& failure) {
    if (const auto* files = dynamic_cast<const FileSystemException*>(&failure))
        return files->message();
    return QString::fromUtf8(failure.what());
}

// The sentence a failed task ended with, or empty when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return messageOf(e);
    }
    return {};
}

} // namespace parvolan::test
