/*
 * Walks the storage below the root once, sorts the files it meets into lists, then measures known
 * cache and build folders and turns everything into findings. run drives it: walk offers each
 * folder to claimsFolder, which may take it out of the walk, and hands each regular file to file,
 * which counts it and puts it on the lists. The later steps read what the walk gathered, namely
 * the build folders for developer and the size groups for the duplicate search, so the walk must
 * come first. Counts and lists build up in the object, which therefore serves one run. Nothing is
 * deleted here; the picked flags only propose.
 */
#include "app/services/space/space_scan.h"

#include "app/core/fs/paths.h"
#include "app/services/space/space_disk.h"
#include "app/services/space/space_duplicates.h"
#include "app/services/space/space_sizes.h"

#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace parvolan {

namespace {

constexpr qint64 kMiB = 1'048'576;
constexpr qint64 kDayMs = 86'400'000;
// Files between two unforced progress reports.
constexpr qint64 kReportEvery = 500;

using space_disk::modifiedOf;
using space_disk::statusOf;

QStringList listing(const QString& folder) {
    return space_disk::entries(folder);
}

// Only a regular file counts; a folder called "package.json" does not mark a project.
bool isFileIn(const QString& folder, const char* name) {
    const std::optional<struct stat> info = statusOf(folder + QLatin1Char('/') + QLatin1String(name));
    return info && S_ISREG(info->st_mode);
}

// Only the last part counts, in lower case: "a.tar.GZ" gives "gz". A name without a dot gives
// empty text.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Folders that are one thing to the person (an application, a photo library, a project
// bundle): never looked into and never measured.
bool isPackage(const QString& name) {
    static const QStringList packages{
        QStringLiteral("app"),           QStringLiteral("bundle"),       QStringLiteral("framework"),
        QStringLiteral("photoslibrary"), QStringLiteral("musiclibrary"), QStringLiteral("tvlibrary"),
        QStringLiteral("xcarchive"),     QStringLiteral("xcodeproj"),    QStringLiteral("xcworkspace"),
        QStringLiteral("logicx"),        QStringLiteral("fcpbundle"),    QStringLiteral("imovielibrary"),
        QStringLiteral("plugin"),
    };
    return name.contains(QLatin1Char('.')) && packages.contains(extensionOf(name));
}

// Installers and disk images, of phones and of this system: Debian and RPM packages, AppImages,
// Flatpak references, self-extracting ".run" installers and raw disk images besides the others.
bool isInstaller(const QString& name) {
    static const QStringList installers{
        QStringLiteral("apk"), QStringLiteral("apks"),     QStringLiteral("xapk"),       QStringLiteral("dmg"),
        QStringLiteral("pkg"), QStringLiteral("mpkg"),     QStringLiteral("iso"),        QStringLiteral("xip"),
        QStringLiteral("deb"), QStringLiteral("rpm"),      QStringLiteral("appimage"),   QStringLiteral("flatpakref"),
        QStringLiteral("run"), QStringLiteral("img"),
    };
    return name.contains(QLatin1Char('.')) && installers.contains(extensionOf(name));
}

// The folder's name or the start of the file's own name is enough: "IMG_1.png" inside
// "Screenshots" counts, and so does "Screenshot 2.png" anywhere.
bool isScreenshot(const QString& folderName, const QString& name) {
    const QString folder = folderName.toLower();
    const QString file = name.toLower();
    return folder == QLatin1String("screenshots") || folder == QLatin1String("screen recordings") ||
           file.startsWith(QLatin1String("screenshot")) || file.startsWith(QLatin1String("screen shot")) ||
           file.startsWith(QLatin1String("screen recording")) || file.startsWith(QLatin1String("screen_recording"));
}

// The keys are the numbers whatsAppGroup hands out, and the ages in the names repeat its limits,
// so the two must change together.
const QMap<int, QString> kWhatsAppGroups{
    {0, QStringLiteral("Seen statuses")},
    {1, QStringLiteral("Sent by you")},
    {2, QStringLiteral("Voice notes over a month old")},
    {3, QStringLiteral("Videos")},
    {4, QStringLiteral("Photos over three months old")},
    {5, QStringLiteral("Documents over three months old")},
};

// The keys are the numbers telegramGroup returns.
const QMap<int, QString> kTelegramGroups{
    {0, QStringLiteral("Videos")},
    {1, QStringLiteral("Photos")},
    {2, QStringLiteral("Documents")},
    {3, QStringLiteral("Music and voice")},
};

struct WhatsAppGroup {
    int group;
    bool picked;
};

// The order of the tests decides. "WhatsApp/Media/WhatsApp Video/Sent/a.mp4" is in the sent group
// because that test comes before the one for videos; without "Sent" it is a video of any age.
// Voice notes, photos and documents that are too young give nothing, and file then tries its other
// lists.
std::optional<WhatsAppGroup> whatsAppGroup(const QString& path, qint64 ageMs) {
    const qsizetype media = path.indexOf(QLatin1String("/Media/"));
    if (media < 0 || !path.left(media).contains(QLatin1String("WhatsApp")))
        return std::nullopt;
    // 7 is the length of "/Media/", so the rest starts with the name of the media folder.
    const QString rest = path.mid(media + 7);
    const QString first = rest.section(QLatin1Char('/'), 0, 0);
    if (first == QLatin1String(".Statuses"))
        return WhatsAppGroup{0, true};
    if (rest.contains(QLatin1String("/Sent/")))
        return WhatsAppGroup{1, true};
    if (first.endsWith(QLatin1String("Voice Notes")) && ageMs > 30 * kDayMs)
        return WhatsAppGroup{2, false};
    if (first.endsWith(QLatin1String("Video")))
        return WhatsAppGroup{3, false};
    if (first.endsWith(QLatin1String("Images")) && ageMs > 90 * kDayMs)
        return WhatsAppGroup{4, false};
    if (first.endsWith(QLatin1String("Documents")) && ageMs > 90 * kDayMs)
        return WhatsAppGroup{5, false};
    return std::nullopt;
}

// The first name after "/Telegram/" (10 characters) decides: "/Telegram/Telegram Images/a.jpg"
// gives 1. For a file directly in that folder, this is the file's own name.
std::optional<int> telegramGroup(const QString& path) {
    const qsizetype at = path.indexOf(QLatin1String("/Telegram/"));
    if (at < 0)
        return std::nullopt;
    const QString first = path.mid(at + 10).section(QLatin1Char('/'), 0, 0).toLower();
    if (first.contains(QLatin1String("video")))
        return 0;
    if (first.contains(QLatin1String("image")))
        return 1;
    if (first.contains(QLatin1String("document")) || first.contains(QLatin1String("file")))
        return 2;
    if (first.contains(QLatin1String("audio")) || first.contains(QLatin1String("music")))
        return 3;
    return std::nullopt;
}

SpaceItem fileItem(const QString& path, qint64 size, const QDateTime& modified, bool picked = false) {
    SpaceItem item;
    item.path = path;
    item.size = size;
    item.modified = modified;
    item.picked = picked;
    return item;
}

// The sort is stable, so items of equal size keep the order in which they were found.
void largestFirst(QList<SpaceItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const SpaceItem& a, const SpaceItem& b) { return a.size > b.size; });
}

} // namespace

// Without a sizes function the folders are measured by spaceDuSizes. The progress and stop
// functions may be empty; both are tested before use.
SpaceScan::SpaceScan(SpacePlan plan, Progress progress, Sizes sizes, Stopped stopped)
    : m_plan(std::move(plan))
    , m_progress(std::move(progress))
    , m_sizes(sizes ? std::move(sizes) : Sizes([](const QStringList& paths) { return spaceDuSizes(paths); }))
    , m_stopped(std::move(stopped)) {
    // Later steps append "/" and a name to the root and test paths against the downloads folder,
    // so both are brought to one form first.
    m_plan.root = paths::normalised(m_plan.root);
    m_plan.downloads = paths::normalised(m_plan.downloads);
}

// A file dated after the plan's time has a negative age and so counts as young in every age test.
qint64 SpaceScan::ageMs(const QDateTime& modified) const {
    return modified.msecsTo(m_plan.now);
}

// Unforced calls get through once 500 more files have been counted. A new step forces its report,
// because the file count no longer moves after the walk.
void SpaceScan::report(const QString& step, bool forced) {
    if (!forced && m_files - m_lastShown < kReportEvery)
        return;
    m_lastShown = m_files;
    if (m_progress)
        m_progress(SpaceProgress{m_files, m_bytes, step});
}

QList<SpaceFinding> SpaceScan::run() {
    walk(m_plan.root, true);
    // A stopped walk returns early with half-filled lists; throwing here keeps them from being
    // passed off as a finished scan.
    if (m_stopped && m_stopped())
        throw std::runtime_error("stopped");
    QList<SpaceFinding> findings;
    // Findings without items are dropped, and the order of the calls below is the order of the
    // result.
    const auto add = [&findings](std::optional<SpaceFinding> finding) {
        if (finding && !finding->items.isEmpty())
            findings.append(std::move(*finding));
    };
    add(ownCache());
    add(developer());
    add(libraryCaches());
    report(QStringLiteral("Comparing copies"), true);
    add(SpaceDuplicates().find(m_bySize));
    add(SpaceFinding{SpaceKind::installers, m_installers, std::nullopt, {}});
    add(SpaceFinding{SpaceKind::whatsapp, m_whatsapp, std::nullopt, kWhatsAppGroups});
    add(SpaceFinding{SpaceKind::telegram, m_telegram, std::nullopt, kTelegramGroups});
    // The lists are copied into findings just below, so they must be sorted before that.
    for (QList<SpaceItem>* list : {&m_bigFiles, &m_oldDownloads, &m_screenshots})
        largestFirst(*list);
    add(SpaceFinding{SpaceKind::bigFiles, m_bigFiles, std::nullopt, {}});
    add(SpaceFinding{SpaceKind::oldDownloads, m_oldDownloads, std::nullopt, {}});
    add(SpaceFinding{SpaceKind::screenshots, m_screenshots, std::nullopt, {}});
    return findings;
}

void SpaceScan::walk(const QString& folder, bool topLevel) {
    for (const QString& name : listing(folder)) {
        // Tested at every entry, so a stop also unwinds quickly out of deep folders.
        if (m_stopped && m_stopped())
            return;
        // For the root "/" a plain join would give "//name".
        const QString path = folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
        const std::optional<struct stat> info = statusOf(path);
        // Entries that vanished or cannot be read are passed over. Links are not followed, which
        // avoids endless loops and counting a file twice.
        if (!info || S_ISLNK(info->st_mode))
            continue;
        if (S_ISDIR(info->st_mode)) {
            if (!claimsFolder(folder, name, topLevel))
                walk(path, false);
        } else if (S_ISREG(info->st_mode)) {
            file(path, name, static_cast<qint64>(info->st_size), modifiedOf(*info));
        }
    }
}

// True keeps the walk out of the folder. Only a build folder is also remembered, for developer to
// measure; the others are simply left alone.
bool SpaceScan::claimsFolder(const QString& parent, const QString& name, bool topLevel) {
    // Directly under the root these are left out whole; developer and libraryCaches look up the
    // places they need in there by fixed path.
    if (topLevel && (name == QLatin1String("Library") || name.startsWith(QLatin1Char('.'))))
        return true;
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".dart_tool"))
        return true;
    if (isPackage(name))
        return true;
    // The name alone is not enough, as a folder called "build" may hold anything. "/r/app/build"
    // is claimed when "/r/app/pubspec.yaml" exists; without such a project file beside it, it is
    // walked like any other folder.
    const bool build =
        (name == QLatin1String("node_modules") && isFileIn(parent, "package.json")) ||
        (name == QLatin1String("Pods") && isFileIn(parent, "Podfile")) ||
        ((name == QLatin1String(".dart_tool") || name == QLatin1String("build")) &&
         (isFileIn(parent, "pubspec.yaml") || isFileIn(parent, "build.gradle") || isFileIn(parent, "build.gradle.kts")));
    if (!build)
        return false;
    // For "/r/app/build" the label joins "app" and "build", since the folder's own name would not
    // tell projects apart.
    m_buildFolders.append(BuildFolder{parent + QLatin1Char('/') + name,
                                      paths::lastName(parent) + QStringLiteral(" \u00B7 ") + name, projectIdle(parent)});
    return true;
}

// Looks at the direct entries of the project only. A single one changed within 30 days, the 30th
// included, means the project is in use.
bool SpaceScan::projectIdle(const QString& project) const {
    int error = 0;
    const QStringList names = space_disk::entries(project, &error);
    // A project that cannot be looked at may be in use.
    if (error)
        return false;
    for (const QString& name : names) {
        // Build output changes with each build and says little about work on the project itself.
        if (name == QLatin1String("build") || name == QLatin1String("node_modules") || name == QLatin1String(".dart_tool"))
            continue;
        const std::optional<struct stat> info = statusOf(project + QLatin1Char('/') + name);
        // Doubt counts as in use, so the build folder is listed without being picked.
        if (!info)
            return false;
        if (ageMs(modifiedOf(*info)) <= 30 * kDayMs)
            return false;
    }
    return true;
}

void SpaceScan::file(const QString& path, const QString& name, qint64 size, const QDateTime& modified) {
    ++m_files;
    m_bytes += size;
    const qint64 age = ageMs(modified);
    // Files under 1 MiB are never compared as copies, which keeps the number of size groups down.
    const auto candidate = [&] {
        if (size >= kMiB)
            m_bySize[size].append(fileItem(path, size, modified));
    };
    // A lambda called on the spot, so that each return ends the sorting but still reaches the
    // progress report below. A 600 MiB ".iso" that is 10 days old goes to the big files, the
    // candidates for copies and the installers, where it is picked; the return then keeps it out
    // of the later lists.
    [&] {
        if (const std::optional<WhatsAppGroup> whatsApp = whatsAppGroup(path, age)) {
            SpaceItem item = fileItem(path, size, modified, whatsApp->picked);
            item.group = whatsApp->group;
            m_whatsapp.append(item);
            candidate();
            return;
        }
        if (const std::optional<int> telegram = telegramGroup(path)) {
            // Telegram files are picked by age alone, once over 30 days, and are not offered as
            // candidates for copies.
            SpaceItem item = fileItem(path, size, modified, age > 30 * kDayMs);
            item.group = telegram;
            m_telegram.append(item);
            return;
        }
        // No return here: a big file can also be an installer, an old download or a screenshot.
        if (size >= 500 * kMiB)
            m_bigFiles.append(fileItem(path, size, modified));
        candidate();
        if (isInstaller(name)) {
            m_installers.append(fileItem(path, size, modified, age > 7 * kDayMs));
            return;
        }
        // Being an old download comes before being a screenshot, so a file in both places is
        // listed once, here.
        if (paths::isWithin(path, m_plan.downloads, paths::Root::excluded) && age > 90 * kDayMs) {
            m_oldDownloads.append(fileItem(path, size, modified));
            return;
        }
        if (age > 30 * kDayMs && isScreenshot(paths::lastName(paths::parentOf(path)), name))
            m_screenshots.append(fileItem(path, size, modified));
    }();
    report(QStringLiteral("Looking"), false);
}

// Gives no finding when none of the folders exists, and skips the measuring then.
std::optional<SpaceFinding> SpaceScan::ownCache() {
    QStringList present;
    for (const QString& cache : std::as_const(m_plan.ownCaches)) {
        const std::optional<struct stat> info = statusOf(cache);
        if (info && S_ISDIR(info->st_mode))
            present.append(cache);
    }
    if (present.isEmpty())
        return std::nullopt;
    const QHash<QString, qint64> sizes = m_sizes(present);
    SpaceFinding finding{SpaceKind::velkCache, {}, std::nullopt, {}};
    for (const QString& cache : present) {
        // A folder that was not measured reads as 0 and is left out, like an empty one.
        const qint64 size = sizes.value(cache, 0);
        if (size == 0)
            continue;
        // Asked again because the folder may have vanished while it was being measured; its date
        // is then the start of 1970.
        const std::optional<struct stat> info = statusOf(cache);
        SpaceItem item = fileItem(cache, size, info ? modifiedOf(*info) : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), true);
        item.folder = true;
        item.label = QStringLiteral("Previews and temporary files");
        finding.items.append(item);
    }
    return finding;
}

namespace {

// A measured folder worth showing as an item, largest first.
void addMeasured(QList<SpaceItem>& items, const QString& path, qint64 size, const QDateTime& fallback,
                 const QString& label, bool picked) {
    // The fallback date is used when the folder has gone since it was measured.
    const std::optional<struct stat> info = statusOf(path);
    SpaceItem item = fileItem(path, size, info ? modifiedOf(*info) : fallback, picked);
    item.folder = true;
    item.label = label;
    items.append(item);
}

} // namespace

std::optional<SpaceFinding> SpaceScan::developer() {
    struct Candidate {
        QString path;
        QString label;
        bool picked;
    };
    // Paths are relative to the root, and the flag says whether the item starts out picked. All of
    // them lie in "Library" or in hidden folders, which the walk leaves out, so their files do not
    // turn up in other lists as well.
    static const std::array<std::tuple<const char*, const char*, bool>, 7> kTools{{
        {"Library/Developer/Xcode/DerivedData", "Xcode builds (DerivedData)", true},
        {"Library/Developer/Xcode/iOS DeviceSupport", "iPhone debug symbols", true},
        {"Library/Developer/CoreSimulator/Caches", "Simulator caches", true},
        {"Library/Developer/Xcode/Archives", "Xcode archives", false},
        {".npm/_cacache", "npm cache", true},
        {".gradle/caches", "Gradle cache", false},
        {".pub-cache/hosted", "Dart and Flutter packages", false},
    }};
    QList<Candidate> candidates;
    for (const auto& [path, label, picked] : kTools)
        candidates.append({m_plan.root + QLatin1Char('/') + QLatin1String(path), QString::fromUtf8(label), picked});
    // A project still in use has its build folder listed but not picked.
    for (const BuildFolder& build : std::as_const(m_buildFolders))
        candidates.append({build.path, build.label, build.idle});
    QList<Candidate> present;
    QStringList folders;
    // Only existing folders are passed on for measuring.
    for (const Candidate& candidate : std::as_const(candidates)) {
        const std::optional<struct stat> info = statusOf(candidate.path);
        if (info && S_ISDIR(info->st_mode)) {
            present.append(candidate);
            folders.append(candidate.path);
        }
    }
    report(QStringLiteral("Measuring build folders"), true);
    const QHash<QString, qint64> sizes = m_sizes(folders);
    SpaceFinding finding{SpaceKind::developer, {}, std::nullopt, {}};
    for (const Candidate& candidate : std::as_const(present)) {
        const qint64 size = sizes.value(candidate.path, 0);
        // Below 10 MiB a folder is not worth an item; one without a measured size reads as 0 and
        // falls out here too.
        if (size >= 10 * kMiB)
            addMeasured(finding.items, candidate.path, size, m_plan.now, candidate.label, candidate.picked);
    }
    largestFirst(finding.items);
    return finding;
}

std::optional<SpaceFinding> SpaceScan::libraryCaches() {
    // Per-application caches: Library/Caches on the systems that have one and, on this one, the
    // XDG cache folder, one folder per application.
    QStringList parents{m_plan.root + QStringLiteral("/Library/Caches")};
    // The XDG folder is a setting of this computer and says nothing about a remote device.
    if (!m_plan.phone) {
        const QString xdg = paths::normalised(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        // Taken only when it lies below the root, since nothing outside the root may be deleted.
        if (!xdg.isEmpty() && paths::isWithin(xdg, m_plan.root, paths::Root::excluded))
            parents.append(xdg);
    }
    QStringList folders;
    for (const QString& parent : std::as_const(parents)) {
        for (const QString& name : listing(parent)) {
            const QString path = parent + QLatin1Char('/') + name;
            // This program's own folders are reported by ownCache and would otherwise be counted
            // twice; the system's own caches are left alone.
            if (name.startsWith(QLatin1String("com.apple.")) || name.startsWith(QLatin1String("app.kemtal.parvolan")) ||
                name.compare(QLatin1String("parvolan"), Qt::CaseInsensitive) == 0 ||
                paths::isWithinAny(path, m_plan.ownCaches))
                continue;
            const std::optional<struct stat> info = statusOf(path);
            // Loose files directly in a cache folder are not listed.
            if (info && S_ISDIR(info->st_mode))
                folders.append(path);
        }
    }
    report(QStringLiteral("Measuring app caches"), true);
    const QHash<QString, qint64> sizes = m_sizes(folders);
    SpaceFinding finding{SpaceKind::libraryCaches, {}, std::nullopt, {}};
    for (const QString& folder : std::as_const(folders)) {
        const qint64 size = sizes.value(folder, 0);
        // The limit is 20 MiB here, twice that for build folders: a cache of 19 MiB is not shown.
        if (size >= 20 * kMiB)
            addMeasured(finding.items, folder, size, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
                        paths::lastName(folder), true);
    }
    largestFirst(finding.items);
    return finding;
}

// Adds up file lengths, not the blocks used on disk. Unlike walk, it also enters hidden folders
// and packages. A folder with a file of 3 bytes and a subfolder holding one of 5 gives 8.
qint64 SpaceScan::walkSize(const QString& path) {
    qint64 total = 0;
    // A list of folders still to visit replaces recursion, so deep trees do not use up the call
    // stack.
    QStringList pending{path};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        for (const QString& name : listing(folder)) {
            const QString entry = folder + QLatin1Char('/') + name;
            const std::optional<struct stat> info = statusOf(entry);
            // Links are neither counted nor followed, so a link back to a parent cannot keep the
            // loop running.
            if (!info || S_ISLNK(info->st_mode))
                continue;
            if (S_ISDIR(info->st_mode))
                pending.append(entry);
            else if (S_ISREG(info->st_mode))
                total += static_cast<qint64>(info->st_size);
        }
    }
    return total;
}

} // namespace parvolan
