/*
 * Reads a typed request by running fixed, ordered pattern tables over its lower-cased text and
 * collecting what is left as search words. parse first settles action, kind, time and device, then
 * cuts off the content of a note, and only then looks for file names, a new name and folders in
 * the remaining text. Those steps put the words they use up in one shared set. The last loop drops
 * that set along with stop, noise, kind and device words, so a step that hides words from the
 * query has to run before it.
 */
#include "app/services/content_search/ask_words.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace parvolan {
namespace {

// \w, \b and \d keep their ASCII meaning (no Unicode properties); the word pattern names its
// Unicode classes itself, so words in other scripts stay words.
QRegularExpression pattern(const QString& text) {
    return QRegularExpression(text);
}

// Order is precedence, as parse stops at the first match: "create a note in the family folder"
// fits both the text file and the folder pattern and becomes a text file. Stems without \b also
// match longer forms, so bhej finds bhejo; \b keeps "put" from matching inside "input".
const std::vector<std::pair<QRegularExpression, AskAction>>& actionPatterns() {
    static const std::vector<std::pair<QRegularExpression, AskAction>> patterns{
        // Deleting for good is answered, never carried out, so it is tried before the trash.
        {pattern(QStringLiteral("hamesha ke liye|permanent|forever|empty (?:the )?trash|trash khali")), AskAction::answer},
        {pattern(QStringLiteral("wapas (?:lao|karo|kar do)|restore|\\bundo\\b")), AskAction::restore},
        {pattern(QStringLiteral("rename|naam badal")), AskAction::rename},
        {pattern(QStringLiteral("(?:banao|bana do|make|create|save|likho).*(?:\\.txt|text file|note)|"
                                "(?:\\.txt|text file|note).*(?:banao|bana do|likho)")),
         AskAction::createTextFile},
        {pattern(QStringLiteral("(?:banao|bana do|make|create|naya|new).*folder|folder.*(?:banao|bana do)|^naya folder")),
         AskAction::createFolder},
        {pattern(QStringLiteral("delete|mita|remove|hata")), AskAction::trash},
        {pattern(QStringLiteral("bhej|send|share")), AskAction::send},
        {pattern(QStringLiteral("\\bcopy\\b|duplicate")), AskAction::copy},
        {pattern(QStringLiteral("\\bmove\\b|daal do|dal do|le jao|rakh do|\\bput\\b|shift")), AskAction::move},
        {pattern(QStringLiteral("how big|kitni jagah|\\bsize\\b|space|\\binfo\\b")), AskAction::info},
        {pattern(QStringLiteral("parho|\\bread\\b|kitna|kya likha")), AskAction::read},
        {pattern(QStringLiteral("khol|\\bopen\\b|chalao|\\bplay\\b")), AskAction::open},
        {pattern(QStringLiteral("kya (?:kya )?hai|what'?s in|folder dikhao|^show .* folder")), AskAction::list},
    };
    return patterns;
}

// One kind in two forms: inText finds it anywhere in the request, wholeWord tests a single word,
// so that parse can leave "photos" out of the query.
struct KindPattern {
    AskKind kind;
    QRegularExpression inText;
    QRegularExpression wholeWord;
};

const std::vector<KindPattern>& kindPatterns() {
    static const std::vector<KindPattern> patterns = [] {
        const std::vector<std::pair<AskKind, QString>> words{
            {AskKind::photo, QStringLiteral("photos?|tasveer\\w*|taswir\\w*|pictures?|pics?|screenshots?|images?|jpe?g|png")},
            {AskKind::video, QStringLiteral("videos?|clips?|mp4")},
            {AskKind::audio, QStringLiteral("gaan[ae]|songs?|audio|recordings?|voice notes?|mp3")},
            {AskKind::pdf, QStringLiteral("pdfs?")},
            {AskKind::document, QStringLiteral("docx?|xlsx|documents?")},
            {AskKind::code, QStringLiteral("code|class")},
            {AskKind::archive, QStringLiteral("zips?")},
        };
        // Both expressions come from the same alternatives, so they cannot drift apart. The list's
        // order decides between kinds: "pdf screenshots" is a photo request, as photo comes first.
        std::vector<KindPattern> made;
        for (const auto& [kind, text] : words)
            made.push_back({kind, pattern(QStringLiteral("\\b(?:") + text + QStringLiteral(")\\b")),
                            pattern(QStringLiteral("^(?:") + text + QStringLiteral(")$"))});
        return made;
    }();
    return patterns;
}

// The word boundaries matter: without them "old" would match inside "folder". A request naming two
// times gets the one listed earlier.
const std::vector<std::pair<QRegularExpression, AskTime>>& timePatterns() {
    static const std::vector<std::pair<QRegularExpression, AskTime>> patterns{
        {pattern(QStringLiteral("\\b(?:pichle hafte|last week)\\b")), AskTime::lastWeek},
        {pattern(QStringLiteral("\\b(?:is hafte|this week)\\b")), AskTime::thisWeek},
        {pattern(QStringLiteral("\\b(?:is (?:mahine|month)|this month)\\b")), AskTime::thisMonth},
        {pattern(QStringLiteral("\\b(?:aaj|today)\\b")), AskTime::today},
        {pattern(QStringLiteral("\\b(?:kal|yesterday)\\b")), AskTime::yesterday},
        {pattern(QStringLiteral("\\b(?:purani|old)\\b")), AskTime::older},
    };
    return patterns;
}

const std::vector<std::pair<QString, QString>>& deviceWords() {
    static const std::vector<std::pair<QString, QString>> words{{QStringLiteral("mac"), QStringLiteral("mac")},
                                                                {QStringLiteral("macbook"), QStringLiteral("mac")},
                                                                {QStringLiteral("pixel"), QStringLiteral("pixel")},
                                                                {QStringLiteral("iphone"), QStringLiteral("iphone")}};
    return words;
}

const QStringList& commonFolders() {
    static const QStringList names{
        QStringLiteral("downloads"), QStringLiteral("download"), QStringLiteral("documents"), QStringLiteral("desktop"),
        QStringLiteral("pictures"),  QStringLiteral("music"),    QStringLiteral("movies"),    QStringLiteral("songs"),
        QStringLiteral("camera"),    QStringLiteral("screenshots"), QStringLiteral("archive"), QStringLiteral("dcim"),
        QStringLiteral("projects"),  QStringLiteral("family"),   QStringLiteral("bugs"),      QStringLiteral("usb"),
        QStringLiteral("clients"),   QStringLiteral("untitled")};
    return names;
}

// Adjacent literals join without a blank, so each line of the lists below but the last has to end
// in one, or "mitao" and "do" would become "mitaodo".
QSet<QString> wordSet(const char* blankSeparated) {
    const QStringList words = QString::fromLatin1(blankSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

// These are dropped from the query whether or not an action or time pattern matched, so a word
// added here can no longer be searched for on its own.
const QSet<QString>& noiseWords() {
    static const QSet<QString> words = wordSet(
        "kal aaj today yesterday pichle hafte is mahine month week last this purani old wapas lao delete mita mitao "
        "do karo bhej bhejo send rename move copy daal le jao rakh banao bana naya new create make save note text "
        "info parho read chalao play kya batao kitna how big space size dal undo duplicate restore trash remove hata "
        "put into called saying");
    return words;
}

const QSet<QString>& stopWords() {
    static const QSet<QString> words = wordSet(
        "the a an my me mujhe mera meri mere is ye yeh wo woh wali wala wale jis jo mein main pe par ko ki ka ke se "
        "aur and to of in on for from with all sari saari saare sare sab kuch kar karo kardo do de dena hai hain tha "
        "thi hui hua aaya aya bola gaya baat batao dhoondo dhundo dikhao find show search where kahan kis file files "
        "folder hissa jahan zikr naam chahiye open kholo please us un abhi kiya kia kiye diya what was were when who "
        "which how much many did does kitna kitni kitne kab kaun");
    return words;
}

// Expects lower-case text. A name holds no blanks, so "my report.pdf" gives "report.pdf";
// "img_2041" counts even without an extension.
const QRegularExpression& fileNamePattern() {
    static const QRegularExpression re(
        QStringLiteral("[\\w-]+\\.(?:txt|pdf|docx?|xlsx|jpe?g|png|mp4|mp3|dart|zip|tmp)\\b|img_\\d+"));
    return re;
}

// Splits at blanks only, so "trip-2.txt" goes in whole, which is also how parse's word pattern
// reads it.
void addBlankWords(QSet<QString>& used, const QString& text) {
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        used.insert(word);
}

// The folders as written in the request, not paths on disk; empty where none was named.
struct FolderRoles {
    QString source;
    QString target;
};

// Finds each mention of a known folder and decides its role from the few characters around it. In
// "photos downloads se archive mein daal do", a move, "se" makes downloads the source and "mein"
// makes archive the target. A mention with no marker becomes the source if there is none yet, and
// the first mention to take a role keeps it.
FolderRoles folderRoles(const QString& rest, AskAction action, const QStringList& folders, QSet<QString>& used) {
    // Urdu and Hindi put the marker after the name, English before it. "mein kya" is kept out,
    // since that asks what is in the folder.
    static const QRegularExpression targetAfter(
        QStringLiteral("^\\s*(?:folder )?(?:mein|me|main|pe|par|ke andar)\\b(?! kya)"));
    static const QRegularExpression targetBefore(
        QStringLiteral("(?:\\bto|into|called|on the|on)\\s+(?:the |a folder called )?$"));
    static const QRegularExpression sourceAfter(QStringLiteral("^\\s*(?:folder )?(?:ki|ke|ka|se)\\b"));

    QStringList words;
    for (const QString& name : commonFolders() + folders) {
        const QString lower = name.toLower();
        // An empty name would add an empty alternative, which matches at any word boundary.
        if (!lower.isEmpty() && !words.contains(lower))
            words.append(lower);
    }
    QStringList escaped;
    for (const QString& word : std::as_const(words))
        escaped.append(QRegularExpression::escape(word));
    const QRegularExpression mention(QStringLiteral("\\b(?:") + escaped.join(QLatin1Char('|')) +
                                     QStringLiteral(")\\b(?:/\\w+)?"));

    // Only these actions put something somewhere, so only for them does a marker after the name
    // make a target; the markers before it are tried for other actions too.
    const bool placing = action == AskAction::move || action == AskAction::copy || action == AskAction::createFolder ||
                         action == AskAction::createTextFile;
    FolderRoles roles;
    auto matches = mention.globalMatch(rest);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString w = match.captured(0);
        const QString after = rest.mid(match.capturedEnd(), 18);
        const qsizetype from = std::max<qsizetype>(0, match.capturedStart() - 12);
        const QString before = rest.mid(from, match.capturedStart() - from);
        const bool targetMention = (placing && targetAfter.match(after).hasMatch()) || targetBefore.match(before).hasMatch();
        // Tested first, so in a move ki, ke, ka or se after the name outranks a target marker
        // before it.
        if (action == AskAction::move && sourceAfter.match(after).hasMatch()) {
            if (roles.source.isEmpty())
                roles.source = w;
        } else if (targetMention && roles.target.isEmpty()) {
            roles.target = w;
        } else if (roles.source.isEmpty()) {
            roles.source = w;
        }
        // A mention may include one level below the folder, as "projects/site". The query's word
        // pattern stops at the slash and sees two words, so each is recorded separately.
        for (const QString& piece : w.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            used.insert(piece);
    }
    return roles;
}

} // namespace

// An exact match against lower-case entries, so the word has to be lower-case already; the same
// holds for isNoiseWord.
bool AskWords::isStopWord(const QString& word) {
    return stopWords().contains(word);
}

bool AskWords::isNoiseWord(const QString& word) {
    return noiseWords().contains(word);
}

// Takes blanks and quotes off both ends in any mix and leaves inner ones; text made only of them
// gives an empty string.
QString AskWords::strip(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto strippable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    while (start < end && strippable(text.at(start)))
        ++start;
    while (end > start && strippable(text.at(end - 1)))
        --end;
    return text.mid(start, end - start).trimmed();
}

// As an example, "photos of goa last week" gives the kind photo and the time last week; "of" is a
// stop word, "last" and "week" are noise words, and the query is "goa".
AskCommand AskWords::parse(const QString& text, const QStringList& folders) {
    AskCommand cmd;
    const QString t = text.toLower().trimmed();

    for (const auto& [re, action] : actionPatterns()) {
        if (re.match(t).hasMatch()) {
            cmd.action = action;
            cmd.explicitAction = true;
            break;
        }
    }
    for (const KindPattern& kind : kindPatterns()) {
        if (kind.inText.match(t).hasMatch()) {
            cmd.kind = kind.kind;
            break;
        }
    }
    for (const auto& [re, time] : timePatterns()) {
        if (re.match(t).hasMatch()) {
            cmd.time = time;
            break;
        }
    }
    // No break here: with several devices named, the one latest in the table wins, whatever their
    // order in the request.
    for (const auto& [word, device] : deviceWords()) {
        if (QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(word) + QStringLiteral("\\b")).match(t).hasMatch())
            cmd.device = device;
    }

    QSet<QString> used;
    QString rest = t;
    // The content is cut off so that its words are not taken for file names, folders or search
    // words. "create note called shopping saying milk and eggs" gives the content "milk and eggs"
    // and leaves "create note called shopping" to be read further.
    if (cmd.action == AskAction::createTextFile) {
        static const QRegularExpression noteContent(QStringLiteral("(?:likho|saying|with|:)\\s+(.+)$"));
        const QRegularExpressionMatch match = noteContent.match(t);
        if (match.hasMatch()) {
            cmd.content = strip(match.captured(1));
            rest = t.left(match.capturedStart());
        }
    }

    QStringList files;
    for (auto it = fileNamePattern().globalMatch(rest); it.hasNext();)
        files.append(it.next().captured(0));

    // The new name follows "to" and runs to the end of the text, or follows "badal ke" or "badal
    // kar" and ends at the first blank.
    if (cmd.action == AskAction::rename) {
        static const QRegularExpression renameTo(QStringLiteral("\\bto ([\\w .-]+)$"));
        static const QRegularExpression renameBadal(QStringLiteral("badal (?:ke|kar) ([\\w.-]+)"));
        QRegularExpressionMatch match = renameTo.match(rest);
        if (!match.hasMatch())
            match = renameBadal.match(rest);
        if (match.hasMatch()) {
            cmd.name = match.captured(1).trimmed();
            addBlankWords(used, cmd.name);
        }
    }
    // The name is sought in three places, in this order: after naam, called or named, up to a
    // joining word; after "folder", as "goa trip" in "naya folder goa trip"; and last the first
    // file name, as in "create notes.txt".
    if (cmd.action == AskAction::createFolder || cmd.action == AskAction::createTextFile) {
        static const QRegularExpression named(
            QStringLiteral("(?:naam|called|named) ([\\w .-]+?)(?: (?:on|in|ke|mein|with|saying)\\b|$)"));
        static const QRegularExpression folderNamed(QStringLiteral("folder (?:bana do |banao )?([a-z0-9][\\w .-]*)$"));
        QRegularExpressionMatch match = named.match(rest);
        if (!match.hasMatch())
            match = folderNamed.match(rest);
        if (match.hasMatch())
            cmd.name = match.captured(1).trimmed();
        else if (!files.isEmpty())
            cmd.name = files.first();
        addBlankWords(used, cmd.name);
    }

    const FolderRoles roles = folderRoles(rest, cmd.action, folders, used);
    cmd.source = roles.source;
    cmd.target = roles.target;

    // A file becomes the source only if no folder took that place and it is not itself the new
    // name.
    if (!files.isEmpty() && cmd.source.isEmpty() && files.first() != cmd.name)
        cmd.source = files.first();
    static const QRegularExpression nonWord(QStringLiteral("\\W+"));
    for (const QString& file : std::as_const(files))
        for (const QString& piece : file.split(nonWord, Qt::SkipEmptyParts))
            used.insert(piece);
    // For a rename the file outranks a folder: in "rename draft.txt in downloads to final.txt"
    // folderRoles gave downloads as the source, and draft.txt takes its place.
    if (cmd.action == AskAction::rename && files.size() >= 2 && cmd.name == files.last())
        cmd.source = files.first();
    // No pattern yields a search, so this request had no recognised action. Naming a folder or
    // file but no kind turns it into a listing; "photos downloads" has a kind and stays a search.
    if (cmd.action == AskAction::search && !cmd.source.isEmpty() && cmd.kind == AskKind::any)
        cmd.action = AskAction::list;

    // Words that only name a kind narrow the search instead of being searched for; "zip" is
    // also a plain word a person looks for, so it stays.
    QSet<QString> kindWords;
    static const QRegularExpression letters(QStringLiteral("[a-z]+"));
    for (auto it = letters.globalMatch(t); it.hasNext();) {
        const QString run = it.next().captured(0);
        if (run == QLatin1String("zip") || run == QLatin1String("zips") || run == QLatin1String("tmp"))
            continue;
        for (const KindPattern& kind : kindPatterns())
            if (kind.wholeWord.match(run).hasMatch())
                kindWords.insert(run);
    }

    // Devanagari vowel signs are marks, so without \p{M} they would split a word. The dot, hyphen
    // and # keep "trip-2.txt" and "c#" in one piece.
    static const QRegularExpression wordPattern(QStringLiteral("[\\p{L}\\p{M}\\p{N}_.#-]+"));
    static const QRegularExpression number(QStringLiteral("^\\d{1,2}$"));
    QStringList words;
    for (auto it = wordPattern.globalMatch(rest); it.hasNext();) {
        const QString word = it.next().captured(0);
        const bool device = std::any_of(deviceWords().begin(), deviceWords().end(),
                                        [&word](const auto& entry) { return entry.first == word; });
        if (stopWords().contains(word) || used.contains(word) || kindWords.contains(word) || device ||
            noiseWords().contains(word) || number.match(word).hasMatch())
            continue;
        words.append(word);
    }
    // Order and repeats are kept; the query is empty when no word was left over.
    cmd.query = words.join(QLatin1Char(' '));
    return cmd;
}

} // namespace parvolan
