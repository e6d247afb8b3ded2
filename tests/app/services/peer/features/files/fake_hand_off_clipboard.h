#pragma once

// The desktop clipboard and the host's storage as the files hand-off sees them, for tests.

#include "app/core/async/task.h"
#include "app/services/peer/features/files/files_hand_off.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace parvolan::test {

// The clipboard as the host keeps it: every change counts, and its stamp is the count while it
// holds files.
struct FakeClipboard {
    qint64 count = 0;
    QString text;
    QStringList files;
    QStringList heldTexts;
    int fileWrites = 0;

    void userCopies(const QString& copied) {
        ++count;
        text = copied;
        files.clear();
    }
};

inline Task<std::optional<qint64>> holdTextOn(FakeClipboard* clipboard, QString text) {
    clipboard->userCopies(text);
    clipboard->heldTexts.append(text);
    co_return clipboard->count;
}

inline Task<std::optional<qint64>> countOf(FakeClipboard* clipboard) {
    co_return clipboard->count;
}

inline Task<void> writeFilesOn(FakeClipboard* clipboard, QStringList paths) {
    ++clipboard->count;
    clipboard->text.clear();
    clipboard->files = paths;
    ++clipboard->fileWrites;
    co_return;
}

inline Task<std::optional<qint64>> stampOf(FakeClipboard* clipboard) {
    co_return clipboard->files.isEmpty() ? std::nullopt : std::optional<qint64>(clipboard->count);
}

inline Task<std::optional<QVariantMap>> storageWith(qint64 freeBytes) {
    co_return QVariantMap{{QStringLiteral("freeBytes"), freeBytes},
                          {QStringLiteral("deviceName"), QStringLiteral("Desk")}};
}

// The hand-off's clipboard on `clipboard`, and storage with `freeBytes` free.
inline HandOffClipboard handOffClipboardOn(FakeClipboard* clipboard) {
    HandOffClipboard made;
    made.holdText = [clipboard](QString text) { return holdTextOn(clipboard, std::move(text)); };
    made.changeCount = [clipboard] { return countOf(clipboard); };
    made.writeFiles = [clipboard](QStringList paths) { return writeFilesOn(clipboard, std::move(paths)); };
    made.stamp = [clipboard] { return stampOf(clipboard); };
    return made;
}

} // namespace parvolan::test
