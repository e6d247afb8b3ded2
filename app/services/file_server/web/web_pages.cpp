/*
 * Builds complete HTML pages by taking a packaged template from WebAssets and putting values in
 * place of its double-brace placeholders. Values are made fit for where they land before they go
 * in: plain text passes through escapeHtml, data for scripts through scriptJson. The waiting page
 * draws its words from one table, which fills the visible text and is also sent along whole as
 * JSON. The desktop page differs from the rest in that its stylesheet and scripts are placed
 * inside the page itself. Nothing is kept between calls, so each page depends only on its
 * arguments and the packaged files.
 */
#include "app/services/file_server/web/web_pages.h"

#include "app/services/file_server/web/web_assets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace parvolan {
namespace {

struct StateWords {
    QString status;
    QString title;
    QString text;
    QString button; // empty: the state offers no button
};

// Rebuilt for each call because the device name is worked into several sentences. The strings are
// plain text, not yet escaped: waitingPage sends the same entries to HTML and to JSON, and each
// needs its own escaping.
QList<std::pair<QString, StateWords>> copyTable(const QString& name) {
    return {
        {QStringLiteral("pending"),
         {QStringLiteral("Waiting for an answer"), QStringLiteral("Waiting for %1 to allow this browser").arg(name),
          QStringLiteral("Your computer shows the same code. Open Parvolan on it if you see no question."), {}}},
        {QStringLiteral("allowed"), {QStringLiteral("Allowed"), QStringLiteral("Allowed. Opening your files"), {}, {}}},
        {QStringLiteral("denied"),
         {QStringLiteral("Not allowed"), QStringLiteral("%1 did not allow this browser").arg(name),
          QStringLiteral("You can ask again in a moment."), QStringLiteral("Ask again")}},
        {QStringLiteral("expired"),
         {QStringLiteral("Timed out"), QStringLiteral("Nobody answered in time"),
          QStringLiteral("Ask again, then answer on your computer."), QStringLiteral("Ask again")}},
        {QStringLiteral("busy"),
         {QStringLiteral("Busy"), QStringLiteral("Too many requests from this device"),
          QStringLiteral("Answer or wait for the ones already on your computer."), QStringLiteral("Try again")}},
        {QStringLiteral("blocked"),
         {QStringLiteral("Blocked"), QStringLiteral("This browser is blocked"),
          QStringLiteral("The owner of %1 blocked it. They can unblock it in Parvolan.").arg(name), {}}},
        {QStringLiteral("disconnected"),
         {QStringLiteral("Disconnected"), QStringLiteral("%1 disconnected this browser").arg(name),
          QStringLiteral("Ask again to get back in."), QStringLiteral("Ask again")}},
    };
}

// Takes the page by value, so the caller's template stays as it was. Every occurrence of a key is
// replaced, and a key the template lacks changes nothing. Values go in as raw bytes, so the caller
// must have escaped them already.
QByteArray fill(QByteArray page, const QList<std::pair<QByteArray, QByteArray>>& values) {
    for (const auto& [key, value] : values) {
        page.replace("{{" + key + "}}", value);
    }
    return page;
}

QByteArray html(const QString& text) {
    return WebPages::escapeHtml(text).toUtf8();
}

} // namespace

// Works in a single pass over the input, so the ampersands of entities it has just written are not
// escaped a second time. Calling it twice on the same text would do that, so escape once, at the
// point of output.
QString WebPages::escapeHtml(const QString& text) {
    QString out;
    // Only a first guess at the size; the string grows when entities make it longer.
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        case u'/': out += QStringLiteral("&#47;"); break;
        default: out += c;
        }
    }
    return out;
}

// QJsonDocument holds only an object or an array at its top level, hence the separate path for
// strings, numbers and null.
QByteArray WebPages::scriptJson(const QJsonValue& value) {
    QByteArray json;
    if (value.isObject()) {
        json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A lone value: wrap it in a list and take the list's brackets off again.
        json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // For the string a, the list is written as ["a"], five bytes; taking three bytes from
        // index 1 leaves "a" with its quotes.
        json = json.mid(1, json.size() - 2);
    }
    return json.replace("<", "\\u003c");
}

// Walks the table once, both to collect every state's words for the page's JSON and to pick out
// the entry for the current state. An unknown state borrows the words of "expired", while the
// STATE placeholder still receives the state as given.
QByteArray WebPages::waitingPage(const QString& state, const QString& code, int retryIn,
                                 const QString& deviceName) {
    const QString trimmed = deviceName.trimmed();
    const QString name = trimmed.isEmpty() ? QStringLiteral("your computer") : trimmed;
    const auto table = copyTable(name);
    StateWords words;
    bool known = false;
    QJsonObject copyJson;
    for (const auto& [key, entry] : table) {
        QJsonObject item{{QStringLiteral("status"), entry.status},
                         {QStringLiteral("title"), entry.title},
                         {QStringLiteral("text"), entry.text}};
        // A state without a button is written as JSON null rather than an empty string, so the key
        // is present in every item.
        item.insert(QStringLiteral("button"), entry.button.isEmpty() ? QJsonValue() : QJsonValue(entry.button));
        copyJson.insert(key, item);
        if (key == state) {
            words = entry;
            known = true;
        }
    }
    if (!known) {
        for (const auto& [key, entry] : table) {
            if (key == u"expired") {
                words = entry;
            }
        }
    }
    // The code 042 gives the label "Code 0 4 2" and three span elements, one per character. An
    // empty code leaves the digits empty.
    QStringList spaced;
    QByteArray digits;
    for (const QChar digit : code) {
        spaced << QString(digit);
        digits += "<span>" + html(QString(digit)) + "</span>";
    }
    // The code and the dot are shown only while the ask is open; in other states both get the word
    // "hidden".
    const bool pending = state == u"pending";
    // A negative wait is raised to 0. The button gets a caption even when the state offers none,
    // and is then hidden through BUTTON_HIDDEN.
    return fill(WebAssets::pageTemplate(u"waiting"),
                {{"STATE", html(state)},
                 {"RETRY", QByteArray::number(qMax(0, retryIn))},
                 {"STATUS", html(words.status)},
                 {"TITLE", html(words.title)},
                 {"TEXT", html(words.text)},
                 {"CODE_LABEL", html(QStringLiteral("Code ") + spaced.join(u' '))},
                 {"DIGITS", digits},
                 {"CODE_HIDDEN", pending ? QByteArray() : QByteArrayLiteral("hidden")},
                 {"DOT_HIDDEN", pending ? QByteArray() : QByteArrayLiteral("hidden")},
                 {"BUTTON", html(words.button.isEmpty() ? QStringLiteral("Ask again") : words.button)},
                 {"BUTTON_HIDDEN", words.button.isEmpty() ? QByteArrayLiteral("hidden") : QByteArray()},
                 {"COPY_JSON", scriptJson(copyJson)}});
}

QByteArray WebPages::claimPage() {
    return WebAssets::pageTemplate(u"claim");
}

// The path is a lone string, so scriptJson returns it as a quoted JSON literal that a script can
// use as it stands.
QByteArray WebPages::folderPage(const QJsonObject& host, const QString& currentPath) {
    return fill(WebAssets::pageTemplate(u"folder"),
                {{"HOST_JSON", scriptJson(host)}, {"CURRENT_PATH_JSON", scriptJson(currentPath)}});
}

// Yields an empty page when the stylesheet or the main script is not in the package, so a caller
// can tell by the empty result.
QByteArray WebPages::desktopPage(const QJsonObject& host) {
    const std::optional<WebAsset> style = WebAssets::find(u"/assets/desktop/desktop.css");
    const std::optional<WebAsset> script = WebAssets::find(u"/assets/desktop/desktop.js");
    if (!style || !script)
        return {};
    // The access guard runs before the page's own script, as it does in the folder page; without
    // it the page still works, it only stops noticing a lost access.
    const std::optional<WebAsset> guard = WebAssets::find(u"/assets/web/access-guard.js");
    // The assignment has to stand ahead of both scripts, since they run in the order they are
    // joined here.
    QByteArray js = "window.VELK_HOST=" + scriptJson(host) + ";\n";
    // The added newline keeps the guard's last line apart from the first line of the page script,
    // which matters if the guard ends in a line comment.
    if (guard)
        js += guard->bytes + '\n';
    js += script->bytes;
    // The stylesheet goes in first: the host description comes from outside (folder names), and
    // a placeholder written inside it must stay text.
    QByteArray page = WebAssets::pageTemplate(u"desktop");
    page.replace("{{CSS_CONTENT}}", style->bytes);
    page.replace("{{JS_CONTENT}}", js);
    return page;
}

// The status is written as a number and needs no escaping; title and text are escaped here, so
// callers pass them plain.
QByteArray WebPages::errorPage(int status, const QString& title, const QString& text) {
    return fill(WebAssets::pageTemplate(u"error"),
                {{"STATUS", QByteArray::number(status)}, {"TITLE", html(title)}, {"TEXT", html(text)}});
}

} // namespace parvolan
