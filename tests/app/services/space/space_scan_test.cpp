/*
 * Runs SpaceScan over home folders built for each test and checks which finding each file or
 * folder ends up in, which ones are picked for cleaning, and what is reported on the way. Folder
 * sizes come from a table that the test fills, so thresholds can be met to the byte without
 * writing the data; file sizes and ages are set on the disk itself. A test lays out its files,
 * fills the table and then calls scan, which also records the progress reports and the folders it
 * was asked to measure. Two further tests cover spaceDuSizes, with du and without it.
 */
#include "app/services/space/space_scan.h"
#include "app/services/space/space_sizes.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {
namespace space_scan_test {

constexpr qint64 kMiB = 1'048'576;
// In milliseconds, to go with addMSecs.
constexpr qint64 kDay = 86'400'000;

// A home folder made for one test, with files of any size (sparse, so hundreds of MiB cost
// nothing) and any age, seen from a fixed "now".
class SpaceScanTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return home + QLatin1Char('/') + relative; }

    // A size beyond the content is reached by truncate, which extends the file without storing
    // data; a smaller size leaves the content as it is. The age has to be set last, since writing
    // and truncating both renew the modification time.
    void file(const QString& relative, qint64 size, double ageDays, const QByteArray& content = {}) {
        const QString full = path(relative);
        ASSERT_TRUE(test::writeFile(full, content));
        if (size > content.size()) {
            ASSERT_EQ(::truncate(QFile::encodeName(full).constData(), size), 0);
        }
        age(relative, ageDays);
    }

    // Files and folders alike.
    void age(const QString& relative, double ageDays) {
        // Milliseconds are split for timespec: 1,600,000,000,123 becomes 1,600,000,000 seconds and
        // 123,000,000 nanoseconds. Keeping the fraction matters for files that sit exactly on an
        // age limit.
        const qint64 when = now.addMSecs(static_cast<qint64>(-ageDays * kDay)).toMSecsSinceEpoch();
        const timespec exact{when / 1000, (when % 1000) * 1'000'000};
        const timespec times[2] = {exact, exact};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(relative)).constData(), times, 0), 0);
    }

    SpacePlan plan() const { return SpacePlan{false, home, path("Downloads"), now, {path(".cache/parvolan")}}; }

    // The folders' sizes as given by the test; every folder asked about is recorded.
    QList<SpaceFinding> scan() {
        SpaceScan scanner(plan(), [this](const SpaceProgress& report) { reports.append(report); },
                          [this](const QStringList& folders) {
                              // The lists add up over the whole test. Folders missing from the
                              // table are left out of the answer and not reported as 0, which is
                              // also how spaceDuSizes treats a folder it cannot measure.
                              measured += folders;
                              QHash<QString, qint64> answer;
                              for (const QString& folder : folders)
                                  if (sizes.contains(folder))
                                      answer.insert(folder, sizes.value(folder));
                              return answer;
                          });
        return scanner.run();
    }

    static std::optional<SpaceFinding> findingOf(const QList<SpaceFinding>& findings, SpaceKind kind) {
        for (const SpaceFinding& finding : findings)
            if (finding.kind == kind)
                return finding;
        // A kind without a finding gives nullopt, which pathsOf turns into an empty list, so a
        // missing finding shows up as a failed comparison.
        return std::nullopt;
    }

    static QStringList pathsOf(const std::optional<SpaceFinding>& finding) {
        QStringList paths;
        if (finding)
            for (const SpaceItem& item : finding->items)
                paths.append(item.path);
        return paths;
    }

    // dir has to be declared before home, whose initialiser asks it for its path.
    QTemporaryDir dir;
    QString home = dir.path() + QStringLiteral("/home");
    QDateTime now = QDateTime::currentDateTimeUtc();
    QHash<QString, qint64> sizes;
    QStringList measured;
    QList<SpaceProgress> reports;
};

TEST_F(SpaceScanTest, SortsFilesIntoTheirKinds) {
    // The ages sit on both sides of the limits: installers of 8 and 2 days, downloads of 91 and
    // 89, screenshots of 31 and exactly 30.
    file("Downloads/tool.dmg", 600 * kMiB, 100);
    file("Downloads/setup.deb", 2 * kMiB, 8);
    file("Downloads/new.AppImage", 3 * kMiB, 2);
    file("Downloads/letter.pdf", 10, 91);
    file("Downloads/recent.pdf", 10, 89);
    file("WhatsApp/Media/WhatsApp Images/Sent/me.jpg", 2 * kMiB, 1);
    file("WhatsApp/Media/WhatsApp Images/them.jpg", 10, 40);
    file("Telegram/Telegram Video/clip.mp4", 700 * kMiB, 40);
    file("Pictures/Screenshots/a.png", 10, 31);
    file("Pictures/Screen Shot 2020-01-01.png", 10, 31);
    file("Pictures/Screenshot exactly.png", 10, 30);
    const QList<SpaceFinding> findings = scan();

    // The installer rule stops before the old-download rule; the disk image is big as well.
    QStringList installerPaths = pathsOf(findingOf(findings, SpaceKind::installers));
    // Sorted because the order inside the finding is not what is being tested here.
    installerPaths.sort();
    EXPECT_EQ(installerPaths,
              (QStringList{path("Downloads/new.AppImage"), path("Downloads/setup.deb"), path("Downloads/tool.dmg")}));
    const std::optional<SpaceFinding> installers = findingOf(findings, SpaceKind::installers);
    ASSERT_TRUE(installers);
    // All three installers are listed, but the one that is only 2 days old is left for the user to
    // pick.
    for (const SpaceItem& item : installers->items)
        EXPECT_EQ(item.picked, !item.path.endsWith(QLatin1String(".AppImage"))) << item.path.toStdString();
    EXPECT_EQ(pathsOf(findingOf(findings, SpaceKind::bigFiles)), QStringList{path("Downloads/tool.dmg")});
    // recent.pdf misses the limit at 89 days. tool.dmg is 100 days old and still absent, since it
    // was already taken as an installer.
    EXPECT_EQ(pathsOf(findingOf(findings, SpaceKind::oldDownloads)), QStringList{path("Downloads/letter.pdf")});

    const std::optional<SpaceFinding> whatsapp = findingOf(findings, SpaceKind::whatsapp);
    ASSERT_TRUE(whatsapp);
    // The received picture is older than the sent one and yet is not listed, so being in the Sent
    // folder is what counts for me.jpg.
    ASSERT_EQ(pathsOf(whatsapp), QStringList{path("WhatsApp/Media/WhatsApp Images/Sent/me.jpg")});
    EXPECT_EQ(whatsapp->items[0].group, 1);
    EXPECT_TRUE(whatsapp->items[0].picked);
    EXPECT_EQ(whatsapp->groups.value(1), QStringLiteral("Sent by you"));

    // A messenger video is only that: never a big file.
    const std::optional<SpaceFinding> telegram = findingOf(findings, SpaceKind::telegram);
    ASSERT_TRUE(telegram);
    EXPECT_EQ(telegram->items[0].group, 0);
    EXPECT_TRUE(telegram->items[0].picked);

    // The name alone is enough outside the Screenshots folder, in the "Screen Shot" spelling too.
    // At exactly 30 days a screenshot is not yet old enough.
    QStringList screenshots = pathsOf(findingOf(findings, SpaceKind::screenshots));
    screenshots.sort();
    EXPECT_EQ(screenshots, (QStringList{path("Pictures/Screen Shot 2020-01-01.png"), path("Pictures/Screenshots/a.png")}));
}

TEST_F(SpaceScanTest, LinksAreNeverFollowedAndClaimedFoldersNeverEntered) {
    const QString outside = dir.path() + QStringLiteral("/elsewhere");
    // Creates home as well, which has to exist before a path through "home/.." can be opened.
    ASSERT_TRUE(QDir().mkpath(path("Downloads")));
    file("../elsewhere/huge.iso", 900 * kMiB, 100);
    ASSERT_TRUE(QFile::link(outside, path("Linked")));
    // One link leads to a folder and one straight to a file, so both ways of reaching the 900 MiB
    // image are covered.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/huge.iso"), path("Downloads/huge-link.iso")));
    // Each of these files is 600 MiB, the size that made tool.dmg a big file in the test above, so
    // entering any of the three folders would produce a finding.
    file("Photos.photoslibrary/originals/big.mov", 600 * kMiB, 100);
    file(".hidden/big.bin", 600 * kMiB, 100);
    file("Library/big.bin", 600 * kMiB, 100);
    const QList<SpaceFinding> findings = scan();
    // value(0) gives an empty finding when the list is empty, so building the message does not
    // read past its end.
    EXPECT_TRUE(findings.isEmpty()) << pathsOf(findings.value(0)).join(',').toStdString();
}

TEST_F(SpaceScanTest, BuildFoldersAreMeasuredWholeAndPickedWhenTheirProjectIsIdle) {
    file("Projects/idle/package.json", 10, 31);
    // A fresh file inside node_modules does not make the project busy. The other project is busy
    // through src.js, which lies beside its package.json.
    file("Projects/idle/node_modules/x/index.js", 10, 1);
    file("Projects/busy/package.json", 10, 31);
    file("Projects/busy/src.js", 10, 1);
    file("Projects/busy/node_modules/x/index.js", 10, 1);
    // Without its project file a node_modules folder is walked like any other.
    file("Projects/loose/node_modules/big.bin", 600 * kMiB, 1);
    file(".npm/_cacache/index", 10, 1);
    // Has to follow the files above, because creating entries in a folder renews that folder's own
    // time.
    age("Projects/idle/node_modules", 31);
    // 12 and 11 MiB are enough to be listed, and the larger one comes first.
    sizes = {{path("Projects/idle/node_modules"), 12 * kMiB},
             {path("Projects/busy/node_modules"), 11 * kMiB},
             {path(".npm/_cacache"), 10 * kMiB - 1}};
    const QList<SpaceFinding> findings = scan();
    const std::optional<SpaceFinding> developer = findingOf(findings, SpaceKind::developer);
    ASSERT_TRUE(developer);
    ASSERT_EQ(developer->items.size(), 2);
    // The label joins the project's folder name with that of the build folder.
    EXPECT_EQ(developer->items[0].label, QStringLiteral("idle \u00B7 node_modules"));
    EXPECT_TRUE(developer->items[0].picked);
    EXPECT_TRUE(developer->items[0].folder);
    EXPECT_EQ(developer->items[1].label, QStringLiteral("busy \u00B7 node_modules"));
    EXPECT_FALSE(developer->items[1].picked);
    // The measured folders do not appear here; only the loose one was walked, and its 600 MiB file
    // was found that way.
    EXPECT_EQ(pathsOf(findingOf(findings, SpaceKind::bigFiles)), QStringList{path("Projects/loose/node_modules/big.bin")});
    // The npm cache was measured (one call with every present folder) and is just under its threshold.
    EXPECT_TRUE(measured.contains(path(".npm/_cacache")));
}

TEST_F(SpaceScanTest, OwnAndPerApplicationCaches) {
    file(".cache/parvolan/thumbs/a.png", 10, 1);
    file(".cache/com.example.editor/blob", 10, 1);
    file(".cache/small.app/blob", 10, 1);
    file("Library/Caches/com.apple.Safari/blob", 10, 1);
    file("Library/Caches/com.example.editor/blob", 10, 1);
    // 25 and 30 MiB are large enough to list, one byte short of 20 MiB is not. The own cache is
    // listed with just 5000 bytes, so that limit does not apply to it.
    sizes = {{path(".cache/parvolan"), 5000},
             {path(".cache/com.example.editor"), 25 * kMiB},
             {path(".cache/small.app"), 20 * kMiB - 1},
             {path("Library/Caches/com.apple.Safari"), 900 * kMiB},
             {path("Library/Caches/com.example.editor"), 30 * kMiB}};
    // Points the scan at the test's cache folder and not at that of the user running the tests.
    // The variable belongs to the whole process, so it is cleared right after the scan, before a
    // failed assertion could leave the test early.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path(".cache")));
    const QList<SpaceFinding> findings = scan();
    qunsetenv("XDG_CACHE_HOME");
    ASSERT_FALSE(findings.isEmpty());
    EXPECT_EQ(findings[0].kind, SpaceKind::velkCache);
    EXPECT_EQ(findings[0].items.value(0).label, QStringLiteral("Previews and temporary files"));
    EXPECT_EQ(findings[0].bytes(), 5000);
    const std::optional<SpaceFinding> caches = findingOf(findings, SpaceKind::libraryCaches);
    ASSERT_TRUE(caches);
    // The larger cache comes first, 30 MiB before 25.
    EXPECT_EQ(pathsOf(caches), (QStringList{path("Library/Caches/com.example.editor"), path(".cache/com.example.editor")}));
    EXPECT_EQ(caches->items[0].label, QStringLiteral("com.example.editor"));
    // At 900 MiB it would have led the list. It was left out before measuring, so its size played
    // no part.
    EXPECT_FALSE(measured.contains(path("Library/Caches/com.apple.Safari")));
    // The steps come in the order of a run, each forced.
    QStringList steps;
    for (const SpaceProgress& report : std::as_const(reports))
        steps.append(report.step);
    // With so few files the walk itself sends no report; these three come from the stages after
    // it.
    EXPECT_EQ(steps, (QStringList{"Measuring build folders", "Measuring app caches", "Comparing copies"}));
}

TEST_F(SpaceScanTest, ProgressIsReportedEveryFiveHundredFiles) {
    // 1001 is one more than a multiple of 500, so the last file falls outside the regular reports.
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(test::writeFile(path(QStringLiteral("many/%1").arg(i)), "x"));
    scan();
    QList<qint64> looking;
    for (const SpaceProgress& report : std::as_const(reports))
        if (report.step == QLatin1String("Looking"))
            looking.append(report.files);
    EXPECT_EQ(looking, (QList<qint64>{500, 1000}));
    // The last report comes from a later step and carries the full totals, including the file that
    // the reports at 500 and 1000 had not reached. Every file holds one byte, hence equal counts.
    EXPECT_EQ(reports.last().files, 1001);
    EXPECT_EQ(reports.last().bytes, 1001);
}

TEST_F(SpaceScanTest, AStoppedScanEndsWithoutFindings) {
    file("Downloads/setup.deb", 10, 8);
    // The progress and size callbacks may be empty. The last one asks for a stop every time, and
    // the scan then throws, so a caller does not mistake a partial result for a complete one.
    SpaceScan scanner(plan(), {}, {}, [] { return true; });
    EXPECT_THROW(scanner.run(), std::runtime_error);
}

// --- folder sizes through du ----------------------------------------------------------------

TEST(SpaceSizes, DuMeasuresInBatchesAndTakesNamesBeginningWithADashAsNames) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The folder "-sh" is passed as a bare relative name, which only resolves from here. With a
    // full path in front it would not begin with a dash and could not be taken for options.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QStringList folders;
    for (int i = 0; i < 21; ++i) {
        const QString name = i == 0 ? QStringLiteral("-sh") : QStringLiteral("f%1").arg(i);
        ASSERT_TRUE(test::writeFile(dir.path() + QLatin1Char('/') + name + QStringLiteral("/data"), test::pattern(200'000)));
        folders.append(i == 0 ? name : dir.path() + QLatin1Char('/') + name);
    }
    // A folder that does not exist must not cost the others in its batch their sizes.
    folders.append(dir.path() + QStringLiteral("/missing"));
    const QHash<QString, qint64> sizes = spaceDuSizes(folders);
    // The working folder is shared by the whole process and is about to be deleted with dir, so it
    // is put back before the checks.
    QDir::setCurrent(previous);
    EXPECT_EQ(sizes.size(), 21);
    for (const QString& folder : folders.mid(0, 21)) {
        EXPECT_GE(sizes.value(folder), 200'000) << folder.toStdString();
        // Sizes come in whole KiB of disk use: 200,000 bytes fill at least 196 KiB, which is
        // 200,704. Hence the lower bound and the remainder of 0 instead of an exact figure.
        EXPECT_EQ(sizes.value(folder) % 1024, 0);
    }
    EXPECT_FALSE(sizes.contains(dir.path() + QStringLiteral("/missing")));
    EXPECT_TRUE(spaceDuSizes({}).isEmpty());
}

TEST(SpaceSizes, WithoutDuFoldersAreWalkedAndLinksNotCounted) {
    QTemporaryDir dir;
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/a/one"), QByteArray(1000, 'x')));
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/a/deep/two"), QByteArray(24, 'x')));
    ASSERT_TRUE(test::writeFile(dir.path() + QStringLiteral("/outside/big"), QByteArray(5000, 'x')));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/outside"), dir.path() + QStringLiteral("/a/link")));
    const QString folder = dir.path() + QStringLiteral("/a");
    // A du path that does not exist forces the walk, which adds up file lengths and not disk
    // blocks: 1000 + 24 = 1024. Following the link would have given 6024.
    EXPECT_EQ(spaceDuSizes({folder}, QStringLiteral("/nonexistent/du")).value(folder), 1024);
}

} // namespace space_scan_test
} // namespace parvolan
