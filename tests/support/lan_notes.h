#pragma once

// The notes two programs on two hosts leave each other in the folder they share. Free of the
// test framework, so the benchmarks that run on two hosts use it too.

#include <QFile>
#include <QString>

#include <cstdio>
#include <optional>

namespace parvolan::test {

// Leaves the note `name` with `text` in `folder`; answers whether it could. Written aside and
// renamed, so the other side never reads a note that is still empty, and rename(2) replaces an
// older note of the same name in one step.
inline bool writeNote(const QString& folder, const QString& name, const QString& text = {}) {
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path + QStringLiteral(".writing"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
        return false;
    file.close();
    return std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// The note `name` in `folder`, or nothing while it has not been left.
inline std::optional<QString> noteIn(const QString& folder, const QString& name) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace parvolan::test
