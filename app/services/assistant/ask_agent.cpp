/*
 * Turns one typed request into an AskTurn: a reply text, the files found and, for a request that
 * changes files, a proposed AskChange whose question becomes the reply. read() refuses overlong
 * text and control characters, then readRequest() gathers the folder names known under the storage
 * root, parses the text with them and picks the files from the selection, a search, a folder
 * listing or the Trash. Nothing on disk changes here: a proposal waits until its own apply() is
 * called. The coroutines hold State by shared pointer, so it lives as long as the work that reads
 * it.
 */
#include "app/services/assistant/ask_agent.h"

#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/content_search/ask_words.h"
#include "app/services/content_search/content_index.h"
#include "app/services/files/local_files_service.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace parvolan {

namespace {

// Matched against the lower-cased request. \b and \w are ASCII here, as the word tables are.
const QRegularExpression& urduWords() {
    // Built once and reused. A single listed word is enough, so "photos dikhao" counts as Urdu
    // through "dikhao" alone.
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(karo|kardo|kar|do|dikhao|dikha|kholo|khol|mein|main|mai|ki|ka|ke|wali|wala|wale|sari|saari|sab|hai|"
        "hain|kal|aaj|banao|bana|hatao|mitao|daal|dal|dalo|rakh|rakho|naam|kahan|kya|jis|mujhe|meri|mera|wapas)\\b"));
    return pattern;
}

// A question mark or one question word, in either language. readRequest() uses it to choose
// between quoting a passage and just saying what was found.
const QRegularExpression& questionPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("\\?|\\b(?:kya|kitna|kitni|kitne|kab|kaun|kis|what|how|when|who|which)\\b"));
    return pattern;
}

const QRegularExpression& pointing() {
    // "is" counts only together with a following noun or particle, because alone it is the English
    // verb: "is file" points at something, "what is new" does not.
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(?:this|these|ye|yeh|ise|isko|inko|inhe|is (?:file|photo|tasveer|folder|video|pdf|gaan[ae]|wali|wale|ka|ki|ko))\\b"));
    return pattern;
}

// The one-word forms of pointing(), for taking them out of a query that has been split at blanks.
// Keep both lists in step: a word missing here would stay in the query and send the request to the
// search instead of the selection.
const QStringList& pointingWords() {
    static const QStringList words{QStringLiteral("this"), QStringLiteral("these"), QStringLiteral("ye"), QStringLiteral("yeh"),
                                   QStringLiteral("ise"),  QStringLiteral("isko"),  QStringLiteral("inko"), QStringLiteral("inhe")};
    return words;
}

// One sentence in the two languages the assistant answers in.
QString say(bool roman, const char* english, const char* urdu) {
    return roman ? QString::fromUtf8(urdu) : QString::fromUtf8(english);
}

bool hasControl(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        // Tabs and line breaks belong to ordinary typed or pasted text and pass; another control
        // character, such as U+0001, makes the whole request unreadable.
        return c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r';
    });
}

// The search takes text only, so a kind the parser recognised is handed on as a word. AskKind::any
// gives an empty string, which joinedWords() drops.
QString kindWord(AskKind kind) {
    switch (kind) {
    case AskKind::photo: return QStringLiteral("photos");
    case AskKind::video: return QStringLiteral("videos");
    case AskKind::audio: return QStringLiteral("songs");
    case AskKind::pdf: return QStringLiteral("pdf");
    case AskKind::document: return QStringLiteral("doc");
    case AskKind::code: return QStringLiteral("code");
    case AskKind::archive: return QStringLiteral("zip");
    case AskKind::any: break;
    }
    return {};
}

// The counterpart of kindWord() for times: the parsed time goes back into the search text as a
// word, and AskTime::any adds nothing.
QString timeWord(AskTime time) {
    switch (time) {
    case AskTime::today: return QStringLiteral("today");
    case AskTime::yesterday: return QStringLiteral("yesterday");
    case AskTime::thisWeek: return QStringLiteral("this week");
    case AskTime::lastWeek: return QStringLiteral("last week");
    case AskTime::thisMonth: return QStringLiteral("this month");
    case AskTime::older: return QStringLiteral("purani");
    case AskTime::any: break;
    }
    return {};
}

// Skipping empty parts avoids stray blanks: {"", "photos", ""} gives "photos", and only empty
// parts give an empty string.
QString joinedWords(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty())
            kept << part;
    return kept.join(QLatin1Char(' '));
}

// A snippet as plain text: its marks dropped, white space runs made one blank.
QString plain(QString snippet) {
    snippet.remove(snippetStart);
    snippet.remove(snippetEnd);
    return snippet.simplified();
}

// Gives a file that was selected or listed the same shape as a search hit. Its source is the name,
// so readRequest() does not take its snippet for a passage to quote.
ContentHit hitOfEntry(const LocalEntry& entry) {
    ContentHit hit;
    hit.path = entry.path;
    hit.kind = ContentIndex::kindOf(entry.path);
    hit.size = entry.isDirectory ? 0 : entry.size;
    hit.mtime = entry.modified;
    hit.source = ContentSource::name;
    hit.snippet = entry.name;
    return hit;
}

// A selected or named path as it is on disk now; nothing when it is gone or lies outside the
// storage root (a path handed in from elsewhere never becomes something the assistant changes).
std::optional<LocalEntry> statusOf(const QString& root, const QString& path) {
    const QString absolute = paths::normalisedAbsolute(path);
    // Tested on the normalised path and before the disk is asked, so nothing outside the root is
    // even looked up.
    if (!paths::isWithin(absolute, root))
        return std::nullopt;
    const QFileInfo info(absolute);
    // Something that exists but is neither a file nor a folder, such as a socket, is treated like
    // a missing path.
    if (!info.exists() || (!info.isFile() && !info.isDir()))
        return std::nullopt;
    return LocalEntry::make(absolute, info.isDir(), info.isDir() ? 0 : info.size(), info.lastModified());
}

// Keeps one slot for each path, in the given order, with an empty one where statusOf() found
// nothing. It reads the disk for each path, so hitsOf() runs it in a worker.
QList<std::optional<LocalEntry>> statusesOf(const QString& root, const QStringList& paths) {
    QList<std::optional<LocalEntry>> found;
    for (const QString& path : paths)
        found << statusOf(root, path);
    return found;
}

// Reads the item's id as a number, which fromTrash() compares with milliseconds since the epoch.
// An id that is no number counts as 0 and so sorts behind every positive one.
qint64 trashTime(const QVariantMap& item) {
    bool ok = false;
    const qint64 id = item.value(QStringLiteral("id")).toString().toLongLong(&ok);
    return ok ? id : 0;
}

} // namespace

struct AskAgent::State {
    // Must stay declared before files: members are built in declaration order, and the initialiser
    // of files reads parts.root.
    Parts parts;
    LocalFilesService files;

    explicit State(Parts p)
        : parts(std::move(p))
        , files(paths::normalisedAbsolute(parts.root)) {
        // Takes over the root as the service spells it, so that the comparisons with the root here
        // use the same string as the service.
        parts.root = files.root();
    }

    QDateTime now() const { return parts.now ? parts.now() : QDateTime::currentDateTime(); }

    // The name a person sees for a folder: a sidebar label first, then "your storage" for the
    // root, else the last part of the path. The comparison is by exact string, so the folder must
    // already be normalised.
    QString label(const QString& folder) const {
        for (const AskPlace& place : parts.places)
            if (paths::normalisedAbsolute(place.folder) == folder)
                return place.label;
        if (folder == parts.root)
            return QStringLiteral("your storage");
        return paths::lastName(folder);
    }

    // The proposal gets its own copy of the file service and a QPointer to the history, so it does
    // not depend on the agent, and the pointer turns null if the history is deleted first.
    std::shared_ptr<AskChange> change(AskChange::Fields fields) const {
        return std::make_shared<AskChange>(std::move(fields), files, parts.history);
    }
};

namespace {

using AgentState = AskAgent::State;
using KnownFolders = QList<QPair<QString, QString>>; // lower-case name, folder; the first of a name wins

// Expects the name in lower case, as resolve() looks it up that way. Folders outside the root are
// left out, so a request cannot name one as its target, and a name already held keeps its first
// folder.
void addFolder(KnownFolders& known, const QString& root, const QString& name, const QString& folder) {
    if (name.isEmpty() || folder.isEmpty())
        return;
    const QString absolute = paths::normalisedAbsolute(folder);
    if (!paths::isWithin(absolute, root))
        return;
    for (const auto& [held, path] : std::as_const(known))
        if (held == name)
            return;
    known.append(qMakePair(name, absolute));
}

// The order of the calls sets the priority: sidebar places, then downloads and received, then the
// folders listed in the root. A place labelled "Music" therefore wins over a root folder of that
// name. If the listing fails, the earlier names are still returned.
Task<KnownFolders> knownFolders(std::shared_ptr<AgentState> s) {
    KnownFolders known;
    // This reference stays valid across the co_await because s, kept in the coroutine's frame,
    // holds the State alive.
    const QString& root = s->parts.root;
    for (const AskPlace& place : s->parts.places)
        addFolder(known, root, place.label.toLower(), place.folder);
    addFolder(known, root, QStringLiteral("downloads"), s->parts.downloads);
    addFolder(known, root, QStringLiteral("received"), s->parts.received);
    try {
        const LocalEntries entries = co_await s->files.list(root);
        for (const LocalEntry& entry : entries)
            if (entry.isDirectory && !entry.name.startsWith(QLatin1Char('.')))
                addFolder(known, root, entry.lowerName, entry.path);
    } catch (const std::exception& error) {
        // The folders found so far still count.
        LoggingService::info(QStringLiteral("The storage's folders could not be listed: ") + QString::fromUtf8(error.what()),
                             QStringLiteral("Ask"));
    }
    co_return known;
}

// Tries the exact name, then the name with an "s" added, then with a final "s" removed. With only
// "pictures" known, "Picture" finds it at the second step; with both "note" and "notes" known,
// each finds its own folder. An empty word finds nothing.
std::optional<QString> resolve(const QString& word, const KnownFolders& known) {
    const QString name = word.trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    const auto find = [&known](const QString& wanted) -> std::optional<QString> {
        for (const auto& [held, path] : known)
            if (held == wanted)
                return path;
        return std::nullopt;
    };
    if (auto found = find(name))
        return found;
    if (auto found = find(name + QLatin1Char('s')))
        return found;
    if (name.endsWith(QLatin1Char('s')))
        return find(name.chopped(1));
    return std::nullopt;
}

// Turns paths into hits with their present state on disk, in the given order. Paths that are gone
// or outside the root drop out silently, so the result can be shorter than the input or empty.
Task<QList<ContentHit>> hitsOf(std::shared_ptr<AgentState> s, QStringList paths) {
    // bind_front copies the root into the callable, so the worker does not read the shared State.
    auto stating = std::bind_front(&statusesOf, s->parts.root, std::move(paths));
    const QList<std::optional<LocalEntry>> found = co_await inWorker(std::move(stating));
    QList<ContentHit> hits;
    for (const std::optional<LocalEntry>& entry : found)
        if (entry)
            hits << hitOfEntry(*entry);
    co_return hits;
}

// Lists a folder's files newest first, leaving out subfolders and names that begin with a dot.
// Nothing caps the count here; for a change, the limit check in readRequest() still applies.
Task<QList<ContentHit>> listed(std::shared_ptr<AgentState> s, QString folder) {
    LocalEntries entries = co_await s->files.list(folder);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const LocalEntry& e) { return e.isDirectory || e.name.startsWith(QLatin1Char('.')); }),
                  entries.end());
    std::sort(entries.begin(), entries.end(), &LocalEntry::newestFirst);
    QList<ContentHit> hits;
    for (const LocalEntry& entry : std::as_const(entries))
        hits << hitOfEntry(entry);
    co_return hits;
}

QVariantList fromTrash(const QVariantList& items, const AskCommand& command, const QString& words, const QDateTime& now) {
    const QStringList wanted = words.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QVariantList matches;
    for (const QVariant& item : items) {
        const QString name = item.toMap().value(QStringLiteral("name")).toString().toLower();
        // Each word must occur somewhere in the lower-cased name, in whatever order: "pdf trip"
        // matches "Trip-2.pdf". With no words, all_of is true for every item, so the time range or
        // the newest-only rule below decides.
        if (std::all_of(wanted.cbegin(), wanted.cend(), [&name](const QString& w) { return name.contains(w); }))
            matches << item;
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const QVariant& a, const QVariant& b) { return trashTime(a.toMap()) > trashTime(b.toMap()); });
    if (const auto range = ContentIndex::timeRange(command.time, now)) {
        const qint64 from = range->first.toMSecsSinceEpoch();
        const qint64 to = range->second.toMSecsSinceEpoch();
        QVariantList inside;
        for (const QVariant& item : std::as_const(matches)) {
            const qint64 at = trashTime(item.toMap());
            // The range includes its start and excludes its end, so an item trashed exactly at
            // midnight belongs to the day that begins then and not to both.
            if (at >= from && at < to)
                inside << item;
        }
        return inside;
    }
    // With neither words nor a time, only the newest item is chosen, so a bare restore request
    // does not propose emptying the whole Trash.
    if (wanted.isEmpty() && !matches.isEmpty())
        return {matches.first()};
    return matches;
}

// AskChange::what() supplies the middle part: one hit is given by its file name, several by count
// and kind, as in "Found 3 photos."
QString foundText(const QList<ContentHit>& hits, bool roman) {
    QStringList paths;
    for (const ContentHit& hit : hits)
        paths << hit.path;
    const QString what = AskChange::what(paths);
    return roman ? what + QStringLiteral(" mili.") : QStringLiteral("Found ") + what + QLatin1Char('.');
}

QStringList pathsOf(const QList<ContentHit>& hits) {
    QStringList paths;
    for (const ContentHit& hit : hits)
        paths << hit.path;
    return paths;
}

// The agent's reply to one request that passed the checks.
Task<AskTurn> readRequest(std::shared_ptr<AgentState> s, QString text, QString shown, QStringList selection) {
    AskTurn turn;
    turn.asked = text;
    const bool roman = AskAgent::isRomanUrdu(text);
    turn.roman = roman;
    const QString lower = text.toLower();

    const KnownFolders known = co_await knownFolders(s);
    QStringList names;
    for (const auto& [name, path] : known)
        names << name;
    // The parser is given the known folder names, which is why they are gathered before the text
    // is parsed.
    const AskCommand cmd = AskWords::parse(text, names);
    turn.command = cmd;
    const QString& root = s->parts.root;
    const QString folder = shown.isEmpty() ? QString() : paths::normalisedAbsolute(shown);

    // A request that names a device ends here with a hint, before any local file is looked for.
    if (!cmd.device.isEmpty()) {
        turn.text = roman ? cmd.device + QStringLiteral(" ki files uske page pe kholo, wahan Ask usi device mein dhoondhega.")
                          : QStringLiteral("Open ") + cmd.device + QStringLiteral(" first: Ask then looks on that device.");
        co_return turn;
    }

    // The words that point at the selection name nothing to search for.
    QStringList queryWords = cmd.query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    queryWords.removeIf([](const QString& word) { return pointingWords().contains(word); });
    const QString query = queryWords.join(QLatin1Char(' '));

    const std::optional<QString> target = resolve(cmd.target, known);
    const std::optional<QString> source = resolve(cmd.source, known);
    // A source that matches no known folder is treated as something to search for: with source
    // "paris" and no such folder, "paris" joins the query words.
    const QString words = joinedWords({query, source ? QString() : cmd.source});

    // These actions are settled before the file search: creating needs no existing file, restoring
    // looks in the Trash, and the other two only reply with text.
    switch (cmd.action) {
    case AskAction::createFolder:
    case AskAction::createTextFile: {
        const bool textFile = cmd.action == AskAction::createTextFile;
        // The new item goes to the named target, else the named source, else the folder shown
        // where the request was typed if it lies within the root, else the root itself.
        QString place = target ? *target : source ? *source : !folder.isEmpty() && paths::isWithin(folder, root) ? folder : root;
        QString name = cmd.name.trimmed();
        if (name.isEmpty())
            name = textFile ? QStringLiteral("Note.txt") : QStringLiteral("New folder");
        // Only a name without a suffix gets one: "list" becomes "list.txt", while "list.md" stays
        // as it is.
        if (textFile && QFileInfo(name).suffix().isEmpty())
            name += QStringLiteral(".txt");
        // The fields are filled by position: action, paths, folder, label, name, content, names,
        // roman. An empty brace marks one that the action does not use, so a new field in between
        // would shift each of these calls.
        turn.change = s->change({cmd.action, {}, place, s->label(place), name, cmd.content, {}, roman});
        turn.text = turn.change->question();
        co_return turn;
    }
    case AskAction::restore: {
        const QVariantList items = co_await s->files.trashItems();
        const QVariantList picked = fromTrash(items, cmd, words, s->now());
        if (picked.isEmpty()) {
            turn.text = say(roman, "Nothing like that in the Trash.", "Trash mein aisi koi file nahi.");
            co_return turn;
        }
        QStringList ids;
        QStringList itemNames;
        for (const QVariant& item : picked) {
            ids << item.toMap().value(QStringLiteral("id")).toString();
            itemNames << item.toMap().value(QStringLiteral("name")).toString();
        }
        // For a restore, the paths field carries Trash ids and the names field the names to show.
        // Both lists are filled in the same loop, and AskChange matches them by index when an item
        // fails.
        turn.change = s->change({AskAction::restore, ids, {}, {}, {}, {}, itemNames, roman});
        turn.text = turn.change->question();
        co_return turn;
    }
    case AskAction::send:
        turn.text = say(roman, "Pick the files and use Send: your connected devices are there.",
                        "Bhejne ke liye file chuno aur Send dabao: wahan jude hue devices hain.");
        co_return turn;
    case AskAction::answer:
        turn.text = say(roman, "That is not something I do. I can find, open, move, copy, rename and delete files.",
                        "Ye kaam main nahi karta. Main files dhoondh sakta hun, khol sakta hun, move, copy, rename aur "
                        "delete kar sakta hun.");
        co_return turn;
    default:
        break;
    }

    const QString whichFile = say(roman, "Which file? Pick it first, or say its name.", "Kaunsi file? Pehle file chuno, ya naam likho.");
    // True when the request says more about the files than a folder. It selects the search below
    // and later decides between "No files like that." and "Which file?".
    const bool narrowed = !words.isEmpty() || cmd.kind != AskKind::any || cmd.time != AskTime::any;
    QList<ContentHit> hits;
    // The selection is used only when the pointing word is all there is to go by. Once "this" has
    // been removed, "delete this" has an empty query; a word left in the query sends the request
    // to the search instead.
    if (pointing().match(lower).hasMatch() && cmd.source.isEmpty() && query.isEmpty()) {
        const QList<ContentHit> selected = co_await hitsOf(s, selection);
        for (const ContentHit& hit : selected)
            if (cmd.kind == AskKind::any || hit.kind == cmd.kind)
                hits << hit;
        // With nothing usable selected, renaming "this" means the folder being shown, but not the
        // storage root.
        if (hits.isEmpty() && cmd.action == AskAction::rename && !folder.isEmpty() && folder != root) {
            const QStringList shownFolder{folder};
            hits = co_await hitsOf(s, shownFolder);
        }
        if (hits.isEmpty() && cmd.changesFiles()) {
            turn.text = whichFile;
            co_return turn;
        }
    } else if (cmd.action == AskAction::rename && source) {
        // Here the folder itself is renamed, not the files in it, so its own path is the only hit.
        const QStringList named{*source};
        hits = co_await hitsOf(s, named);
    } else if (narrowed || source) {
        const QString searchText = joinedWords({words, kindWord(cmd.kind), timeWord(cmd.time)});
        const QStringList within = source ? QStringList{*source} : QStringList{};
        // The limit matches the one checked before a change, so a full result, which may have been
        // cut off, is refused there instead of being changed in part.
        const ContentResults found = co_await s->parts.search(searchText, AskAgent::changeLimit, within);
        hits = found.names + found.inside;
        // Only a folder was named and the search gave nothing, so the files of that folder are
        // meant.
        if (hits.isEmpty() && !narrowed && source)
            hits = co_await listed(s, *source);
    } else {
        // No hint at all, as in a bare "delete": the selection is used, and an empty one leads to
        // "Which file?" for a change.
        hits = co_await hitsOf(s, selection);
    }

    if (!cmd.changesFiles()) {
        if (hits.isEmpty()) {
            turn.text = say(roman, "Nothing found.", "Kuch nahi mila.");
            co_return turn;
        }
        // Finds the first hit that matched by something other than its name; its snippet is a
        // passage that can be quoted.
        const auto quoted = std::find_if(hits.cbegin(), hits.cend(),
                                         [](const ContentHit& hit) { return hit.source != ContentSource::name; });
        if (questionPattern().match(lower).hasMatch() && quoted != hits.cend()) {
            const ContentHit first = *quoted;
            const QString page = first.page ? QStringLiteral(", page ") + QString::number(*first.page) : QString();
            turn.text = first.name() + page + (roman ? QStringLiteral(" mein likha hai: ") : QStringLiteral(" says: ")) +
                        QLatin1Char('"') + plain(first.snippet) + QLatin1Char('"');
            // The quoted file goes first and the rest keep their order: hits A, B, C with B quoted
            // become B, A, C.
            QList<ContentHit> ordered{first};
            for (auto it = hits.cbegin(); it != hits.cend(); ++it)
                if (it != quoted)
                    ordered << *it;
            turn.hits = ordered;
            turn.answerable = true;
            co_return turn;
        }
        turn.text = foundText(hits, roman);
        turn.hits = hits;
        co_return turn;
    }

    if (hits.isEmpty()) {
        turn.text = narrowed || source ? say(roman, "No files like that.", "Aisi koi file nahi mili.") : whichFile;
        co_return turn;
    }
    turn.hits = hits;
    // 499 files pass and 500 do not, since 500 is also where the search stops and more may match.
    // The hits are already in the turn, so they are returned along with the refusal.
    if (hits.size() >= AskAgent::changeLimit) {
        turn.text = say(roman, "That is too many files; I change up to 500 at once.",
                        "Bohat files hain, ek dafa mein 500 tak. Thora kam chuno.");
        co_return turn;
    }
    switch (cmd.action) {
    case AskAction::move:
    case AskAction::copy:
        // Separates a target that was not given from one that was given but matches no known
        // folder; both replies end the turn without a proposal.
        if (!target) {
            if (cmd.target.isEmpty())
                turn.text = say(roman, "Where to? Name the folder.", "Kahan? Folder ka naam likho.");
            else
                turn.text = roman ? QLatin1Char('"') + cmd.target + QStringLiteral("\" naam ka folder nahi mila.")
                                  : QStringLiteral("There is no folder called \"") + cmd.target + QStringLiteral("\".");
            co_return turn;
        }
        turn.change = s->change({cmd.action, pathsOf(hits), *target, s->label(*target), {}, {}, {}, roman});
        break;
    case AskAction::rename: {
        QString name = cmd.name.trimmed();
        if (name.isEmpty()) {
            turn.text = say(roman, "What should the new name be?", "Naya naam kya ho?");
            co_return turn;
        }
        // Keeps the file's extension when the new name has none: "trip" for "photo.jpg" becomes
        // "trip.jpg", while "trip.png" is taken as typed. A folder gets no suffix, even if its old
        // name contains a dot.
        const QString extension = QFileInfo(hits.first().path).suffix();
        if (QFileInfo(name).suffix().isEmpty() && !extension.isEmpty() && !QFileInfo(hits.first().path).isDir())
            name += QLatin1Char('.') + extension;
        // One name fits one file, so only the first hit is renamed and shown, however many were
        // found.
        turn.hits = {hits.first()};
        turn.change = s->change({AskAction::rename, {hits.first().path}, {}, {}, name, {}, {}, roman});
        break;
    }
    case AskAction::trash:
        turn.change = s->change({AskAction::trash, pathsOf(hits), {}, {}, {}, {}, {}, roman});
        break;
    default:
        break;
    }
    if (turn.change)
        turn.text = turn.change->question();
    co_return turn;
}

} // namespace

AskAgent::AskAgent(Parts parts)
    : m_state(std::make_shared<State>(std::move(parts))) {}

bool AskAgent::isRomanUrdu(const QString& text) {
    return urduWords().match(text.toLower()).hasMatch();
}

Task<AskTurn> AskAgent::read(QString text, QString folder, QStringList selection) const {
    std::shared_ptr<State> s = m_state;
    // Judged on the first requestLimit characters only, so an enormous paste is not scanned in
    // full just to choose the language of the refusal.
    const bool roman = isRomanUrdu(text.left(requestLimit));
    // Refused before any word is read: a pasted page is no request, and control characters
    // could pass for the marks that snippets carry.
    if (text.size() > requestLimit || hasControl(text)) {
        AskTurn turn;
        // Cut to the limit, so the refused turn does not carry the whole pasted text along.
        turn.asked = text.left(requestLimit);
        turn.roman = roman;
        turn.text = text.size() > requestLimit
                        ? say(roman, "That is too long for me. Ask in a few words.", "Ye bohat lamba hai. Thore lafzon mein poocho.")
                        : say(roman, "That has characters I cannot read. Type it again.",
                              "Is mein kuch aise nishaan hain jo main nahi parh sakta. Dobara likho.");
        co_return turn;
    }
    Task<AskTurn> reading = readRequest(std::move(s), std::move(text), std::move(folder), std::move(selection));
    AskTurn turn = co_await std::move(reading);
    co_return turn;
}

} // namespace parvolan
