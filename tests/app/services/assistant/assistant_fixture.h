/*
 * Gives each test a temporary storage root with real files, a change history for it, and an agent
 * whose search is replaced by a canned answer. A test writes files, sets the answer, calls ask()
 * and then looks at the turn, at what was searched and at the disk. Requests to the host go
 * through a messenger to a handler that moves files to the desktop's Trash. SetUp has to install
 * the channels before the file service calls the host, and TearDown takes them away last.
 */
#pragma once

// A storage root inside the sandbox home, a host whose Trash is the desktop's, the storage's
// change history, and a search that answers what a test sets.
#include "app/core/host/platform_channels.h"
#include "app/services/assistant/ask_agent.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Sentences print as text when an expectation fails.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace parvolan::test {

// The order of the members matters: the root is computed from the directory, and the file service
// and the history are built on the root. Destruction runs the other way, so the directory is
// removed after everything that uses it.
class AssistantTest : public ::testing::Test {
protected:
    QTemporaryDir dir{sandboxRoot() + QStringLiteral("/home/ask-XXXXXX")};
    // The canonical path has its symbolic links resolved, so paths built with at() compare equal
    // to paths the services resolve themselves.
    QString root = QDir(dir.path()).canonicalPath();
    toolkit::Messenger messenger;
    toolkit::MethodChannel setAs{messenger.hostEnd(), QStringLiteral("parvolan/set_as")};
    LocalFilesService files{root};
    std::unique_ptr<FileChangeHistory> history = std::make_unique<FileChangeHistory>(root);
    // What the index answers, and what it was asked.
    ContentResults answer;
    QString searched;
    QStringList searchedWithin;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PlatformChannels::install(&messenger.libraryEnd());
        // Plays the host's side of the channel. After moveToTrash() succeeds, fileName() is the
        // file's new path inside the Trash, so the reply tells the library where the file went.
        setAs.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            QFile file(call.arguments.toMap().value(QStringLiteral("path")).toString());
            result.success(file.moveToTrash() ? QStringLiteral("ok:") + file.fileName()
                                              : QStringLiteral("error:") + file.errorString());
        });
    }
    // The history goes first, then the events still queued are run while the channels are
    // installed, and only then are the channels removed.
    void TearDown() override {
        history.reset();
        drainEvents();
        PlatformChannels::install(nullptr);
    }

    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    void write(const QString& relative, const QByteArray& bytes = "x", int daysOld = 0) {
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        if (daysOld)
            file.setFileTime(QDateTime::currentDateTime().addDays(-daysOld), QFileDevice::FileModificationTime);
    }
    // A missing file reads as a marker text, so it cannot be mistaken for a file that is there but
    // empty.
    QByteArray read(const QString& relative) const {
        QFile file(at(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }

    // Without a snippet the hit carries its file name in that place. The path need not exist on
    // disk.
    static ContentHit hit(const QString& path, ContentSource source = ContentSource::name, const QString& snippet = {}) {
        ContentHit h;
        h.path = path;
        h.source = source;
        h.snippet = snippet.isEmpty() ? QFileInfo(path).fileName() : snippet;
        return h;
    }

    AskAgent agent() {
        AskAgent::Parts parts;
        parts.root = root;
        parts.places = {{QStringLiteral("Downloads"), at("Downloads")}, {QStringLiteral("Pictures"), at("Pictures")}};
        parts.downloads = at("Downloads");
        parts.received = at("Downloads/Parvolan");
        parts.history = history.get();
        // Notes the text and the folders of the request, then gives the canned answer. The lambda
        // is a coroutine that uses its captured this, so the agent holding it has to live until
        // the task is done.
        parts.search = [this](QString text, int, QStringList within) -> Task<ContentResults> {
            searched = text;
            searchedWithin = within;
            ContentResults found = answer; // a copy: the next request gets the same answer
            co_return found;
        };
        return AskAgent(std::move(parts));
    }
    // The agent is a temporary that lives to the end of this statement, and await finishes the
    // task within it. The folder and the selection change places here, because read() takes the
    // folder first.
    AskTurn ask(const QString& text, const QStringList& selection = {}, const QString& folder = {}) {
        return await(agent().read(text, folder, selection));
    }
};

} // namespace parvolan::test
