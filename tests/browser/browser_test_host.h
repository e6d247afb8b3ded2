// What the browser tests' host programs share: the real web file server over stand-in thumbnails,
// previews, archives and uploads, and the owner at standard input. The owner's side speaks in
// lines: the program prints "URL <address>" once it listens and "ASK <id> <code>" for each
// browser that asks; "allow-edit <id>", "allow-view <id>" or "deny <id>" answers an ask (the
// program replies "OK", or "NO" for an ask it does not know), and "quit", or the end of the
// input, stops the server and ends the program. Each program adds lines of its own.
#pragma once

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/main/web_file_server.h"
#include "app/services/files/previews.h"
#include "app/services/files/thumbnail_queue.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace parvolan::test {

// One line to the test driving the program, at once: it waits on it.
inline void say(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The parts of the web file server that stand in for the application's: thumbnails and previews
// over the host channels, archives in a folder of the program's own, and uploads journalled in
// `journal`; the server's settings in a folder of their own, gone when the program ends.
class WebServerStandIns {
public:
    explicit WebServerStandIns(const QString& journal)
        : m_thumbnails(Thumbnails::overHostChannels())
        , m_previews(*m_thumbnails)
        , m_store(m_settingsFolder.filePath(QStringLiteral("web-server.json"))) {
        m_parts.thumbnails = m_thumbnails.get();
        m_parts.previews = &m_previews;
        m_parts.archives.tempRoot = [folder = m_archives.path()] { return folder; };
        WebUploadsOptions uploads;
        uploads.journal = journal;
        m_parts.uploads = std::make_shared<WebUploads>(uploads);
    }

    SettingsStore& store() { return m_store; }
    // The parts to hand the server, with whatever the program adds to them.
    WebFileServerParts& parts() { return m_parts; }

private:
    QTemporaryDir m_settingsFolder;
    QTemporaryDir m_archives;
    std::unique_ptr<Thumbnails> m_thumbnails;
    FilePreviewService m_previews;
    SettingsStore m_store;
    WebFileServerParts m_parts;
};

// The owner of `server` at standard input. `more` answers the program's own lines (its words
// split on spaces) with the reply to print, or nothing for a line it does not know, which
// replies "NO".
class OwnerAtStandardInput {
public:
    using More = std::function<std::optional<QString>(const QStringList& words)>;

    OwnerAtStandardInput(FileServerService& server, More more = {})
        : m_server(server)
        , m_more(std::move(more))
        , m_input(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&server.access(), &WebAccess::asked, &m_input,
                         [](const WebAccessAsk& ask) { say(QStringLiteral("ASK %1 %2").arg(ask.id, ask.code)); });
        QObject::connect(&m_input, &QSocketNotifier::activated, &m_input, [this] { readLine(); });
    }

    // Starts the server and prints its address, or "FAILED" and ends the program.
    void serve() { startDetached(serving(&m_server), QStringLiteral("browser test host")); }

private:
    void readLine() {
        char buffer[512];
        const bool read = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
        const QStringList words =
            read ? QString::fromUtf8(buffer).trimmed().split(u' ', Qt::SkipEmptyParts) : QStringList();
        if (!read || words.value(0) == u"quit") {
            m_input.setEnabled(false);
            startDetached(stopping(&m_server), QStringLiteral("browser test host"));
            return;
        }
        const std::optional<WebAccessDecision> decision = decisionOf(words.value(0));
        if (decision) {
            const bool answered = m_server.access().answer(words.value(1), *decision);
            say(answered ? QStringLiteral("OK") : QStringLiteral("NO"));
            return;
        }
        say((m_more ? m_more(words) : std::nullopt).value_or(QStringLiteral("NO")));
    }
    static std::optional<WebAccessDecision> decisionOf(const QString& word) {
        if (word == u"allow-edit")
            return WebAccessDecision::allowEdit;
        if (word == u"allow-view")
            return WebAccessDecision::allowView;
        if (word == u"deny")
            return WebAccessDecision::deny;
        return std::nullopt;
    }
    static Task<void> serving(FileServerService* server) {
        const std::optional<QString> url = co_await server->startServer();
        if (!url) {
            say(QStringLiteral("FAILED"));
            QCoreApplication::exit(1);
            co_return;
        }
        say(QStringLiteral("URL ") + *url);
    }
    static Task<void> stopping(FileServerService* server) {
        co_await server->stopServer();
        QCoreApplication::quit();
    }

    FileServerService& m_server;
    More m_more;
    QSocketNotifier m_input;
};

} // namespace parvolan::test
