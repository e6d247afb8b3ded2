/*
 * Turns offers, asks and codes into the English wording of the question sheets, mostly as maps
 * whose keys the sheets read. Names placed inside sentences go through isolated, while file names
 * and `usesName` are handed over as received. files builds its title and its remainder line with
 * filesTitle and moreFiles, and codeSpoken and codeLine share the fallback in otherSide. Nothing
 * is kept between calls.
 */
#include "app/presentation/pairing/approval_words.h"

#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/local_files_service.h"

#include <QVariantList>

namespace parvolan {

namespace {

// Both the row limit in files and the subtraction in moreFiles use this, so the rows shown and the
// number left over always add up to the count.
constexpr int kListedFiles = 3;

// A name from another device or a browser inside a sentence: isolated, so its own writing
// direction never reorders the words around it.
QString isolated(const QString& name) {
    // U+2068 opens a first-strong isolate and U+2069 closes it. An empty name still yields these
    // two marks, so test for emptiness before calling this, not after.
    return QChar(0x2068) + name + QChar(0x2069);
}

// The fallback applies only to a truly empty string; a name already wrapped by isolated never is
// one. `who` is inserted without adding marks.
QString otherSide(const QString& who) {
    return who.isEmpty() ? QStringLiteral("the other side") : who;
}

} // namespace

// Takes the raw name and isolates it here; passing an isolated one would nest the marks. Every
// count but 1 takes the plural, so 0 reads "0 files".
QString ApprovalWords::filesTitle(const QString& name, int count) {
    const QString device = isolated(name);
    if (count == 1)
        return device + QStringLiteral(" wants to send you a file");
    return device + QStringLiteral(" wants to send you ") + QString::number(count) + QStringLiteral(" files");
}

QString ApprovalWords::moreFiles(int count) {
    // Up to three files all have their own row, so there is no remainder line; five files give
    // "and 2 more".
    if (count <= kListedFiles)
        return {};
    return QStringLiteral("and ") + QString::number(count - kListedFiles) + QStringLiteral(" more");
}

QVariantMap ApprovalWords::files(const QString& device, const QList<OfferedFile>& items) {
    const QString name = isolated(device);
    qint64 total = 0;
    QVariantList rows;
    for (const OfferedFile& item : items) {
        // A negative size counts as zero, so sizes 500, -1 and 200 total 700. The loop runs past
        // the third file because the total covers the whole offer, not just the listed rows.
        total += std::max<qint64>(0, item.size);
        if (rows.size() < kListedFiles)
            rows.append(QVariantMap{{QStringLiteral("name"), item.name},
                                    {QStringLiteral("size"), LocalFilesService::formatSize(item.size)},
                                    {QStringLiteral("kind"), VelkKind::of(item.name, item.size).name()}});
    }
    return {
        {QStringLiteral("title"), filesTitle(device, int(items.size()))},
        {QStringLiteral("message"), LocalFilesService::formatSize(total) + QStringLiteral("  \u00B7  saved in Received")},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("more"), moreFiles(int(items.size()))},
        {QStringLiteral("alwaysLabel"), QStringLiteral("Until ") + name + QStringLiteral(" disconnects.")},
    };
}

QVariantMap ApprovalWords::relay(const RelayQuestion& ask) {
    const QString device = isolated(ask.deviceName);
    return {
        {QStringLiteral("title"), QStringLiteral("Let ") + isolated(ask.browserName) + QStringLiteral(" open your files?")},
        {QStringLiteral("message"), QStringLiteral("It came through ") + device},
        {QStringLiteral("alwaysLabel"), QStringLiteral("Also next time it comes through ") + device},
        {QStringLiteral("footer"), QStringLiteral("It can do what ") + device + QStringLiteral(" may do here.")},
    };
}

QVariantMap ApprovalWords::preview(const QString& device, const QString& file) {
    return {
        {QStringLiteral("title"), QStringLiteral("Open a file from ") + isolated(device) + QStringLiteral("?")},
        {QStringLiteral("file"), file},
        {QStringLiteral("message"), QStringLiteral("Parvolan will receive a temporary copy and open its viewer. "
                                                   "Only accept a file you expect.")},
    };
}

QVariantMap ApprovalWords::browser(const WebAccessAsk& ask) {
    // An empty `os` drops the whole "on ..." part, which would otherwise leave a gap in the
    // sentence.
    const QString title = ask.os.isEmpty()
                              ? QStringLiteral("Let ") + isolated(ask.browser) + QStringLiteral(" open your files?")
                              : QStringLiteral("Let ") + isolated(ask.browser) + QStringLiteral(" on ") +
                                    isolated(ask.os) + QStringLiteral(" open your files?");
    return {
        {QStringLiteral("title"), title},
        {QStringLiteral("message"), ask.ip},
        {QStringLiteral("code"), ask.code},
        {QStringLiteral("codeFrom"), QStringLiteral("the browser")},
        {QStringLiteral("accessLabel"), QStringLiteral("The browser can")},
        {QStringLiteral("footer"), QStringLiteral("Remove it anytime under Share in a browser.")},
    };
}

QVariantMap ApprovalWords::connect(const ConnectQuestion& question) {
    const QString name = isolated(question.name);
    // A known device gets the tag and never a code, even if the question carries one; a new device
    // without a code gets an empty string. `usesName` is the raw name, unlike the isolated one in
    // `codeFrom`.
    QVariantMap words{
        {QStringLiteral("title"), question.known ? name + QStringLiteral(" wants to connect again")
                                                 : QStringLiteral("Connect with ") + name + QStringLiteral("?")},
        {QStringLiteral("tag"), question.known ? QStringLiteral("Known device") : QString()},
        {QStringLiteral("message"), question.offersBack ? QStringLiteral("You'll see its files too.") : QString()},
        {QStringLiteral("code"), !question.known && question.code ? *question.code : QString()},
        {QStringLiteral("codeFrom"), name},
        {QStringLiteral("footer"), QStringLiteral("Change it anytime in Access.")},
        {QStringLiteral("usesName"), question.name},
        // Without a device id there is nothing to remember the answer by.
        {QStringLiteral("offersAlways"), question.hasDeviceId},
        {QStringLiteral("usesOn"), question.usesOn},
    };
    return words;
}

QString ApprovalWords::received(const QString& name, int count) {
    const QString device = isolated(name);
    // The verb changes along with the noun, so the singular needs its own sentence.
    if (count == 1)
        return QStringLiteral("1 file from ") + device + QStringLiteral(" is in Received");
    return QString::number(count) + QStringLiteral(" files from ") + device + QStringLiteral(" are in Received");
}

QString ApprovalWords::codeSpoken(const QString& code, const QString& who) {
    // Existing spaces are dropped and one is put between characters, so that they are read one by
    // one: "12 34" becomes "1 2 3 4".
    QStringList characters;
    for (const QChar c : code) {
        if (!c.isSpace())
            characters.append(QString(c));
    }
    return QStringLiteral("Code ") + characters.join(QLatin1Char(' ')) + QStringLiteral(". Allow only if ") +
           otherSide(who) + QStringLiteral(" shows the same code.");
}

QString ApprovalWords::codeLine(const QString& who) {
    return QStringLiteral("Same code on ") + otherSide(who) + QStringLiteral("? Then allow.");
}

} // namespace parvolan
