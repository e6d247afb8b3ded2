// The shared path functions, each against a table: text rules first, then the real disk for
// link resolution (links that stay inside, links that leave, dangling and missing paths) and
// names that are not UTF-8.
#include "app/core/fs/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {
namespace {

using paths::Root;


TEST(PathsTest, NormalisesByTextAlone) {
    const struct {
        const char* input;
        const char* expected;
    } rows[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c/", "/a/b/c"},
        {"/..", "/"},
        {"/../home/ann", "/home/ann"},       // ".." above "/" stays at "/", as the kernel does
        {"/a/../../b", "/b"},
        {"/", "/"},
        {"//", "/"},
        {"a/../..", ".."},                   // a relative path keeps the steps it cannot undo
        {"../x/./y", "../x/y"},
        {"a/..", "."},
        {"", "."},
        {"/a/..b/c", "/a/..b/c"},            // a name that begins with ".." is a name
    };
    for (const auto& row : rows) {
        EXPECT_EQ(paths::normalised(QString::fromUtf8(row.input)), QString::fromUtf8(row.expected)) << row.input;
        EXPECT_EQ(paths::normalised(QByteArray(row.input)), QByteArray(row.expected)) << row.input;
    }
    // Bytes that are not UTF-8 pass through untouched.
    EXPECT_EQ(paths::normalised(QByteArray("/a/\xff\xfe/../\xff")), QByteArray("/a/\xff"));
}

TEST(PathsTest, MakesRelativePathsAbsoluteAgainstTheWorkingFolder) {
    const QString current = QDir::currentPath();
    EXPECT_EQ(paths::normalisedAbsolute(QStringLiteral("x/../y")), current + QStringLiteral("/y"));
    EXPECT_EQ(paths::normalisedAbsolute(QStringLiteral("/../../etc")), QStringLiteral("/etc"));
}

TEST(PathsTest, ContainsByWholeSteps) {
    const struct {
        const char* path;
        const char* root;
        bool included; // with the root counted as inside itself
        bool excluded; // strictly below the root
    } rows[] = {
        {"/a/b", "/a/b", true, false},       // the root itself
        {"/a/b/c", "/a/b", true, true},
        {"/a/b/c/d", "/a/b/", true, true},   // a root written with a trailing slash
        {"/a/b/", "/a/b", true, false},      // the root written with a trailing slash
        {"/a/bc", "/a/b", false, false},     // a prefix, not a child
        {"/a", "/a/b", false, false},        // the parent
        {"/a/b", "/", true, true},
        {"/", "/", true, false},
        {"/a/b", "", false, false},          // no root confines nothing
        {"relative", "/", false, false},
    };
    for (const auto& row : rows) {
        const QString path = QString::fromUtf8(row.path);
        const QString root = QString::fromUtf8(row.root);
        EXPECT_EQ(paths::isWithin(path, root), row.included) << row.path << " in " << row.root;
        EXPECT_EQ(paths::isWithin(path, root, Root::excluded), row.excluded) << row.path << " in " << row.root;
        EXPECT_EQ(paths::isWithin(QByteArray(row.path), QByteArray(row.root)), row.included) << row.path;
        EXPECT_EQ(paths::isWithinAny(path, {QStringLiteral("/elsewhere"), root}), row.included) << row.path;
    }
    EXPECT_TRUE(paths::isWithin(QByteArray("/r/\xff/x"), QByteArray("/r/\xff")));
    EXPECT_FALSE(paths::isWithin(QByteArray("/r/\xff\xfe"), QByteArray("/r/\xff")));
    EXPECT_FALSE(paths::isWithinAny(QStringLiteral("/a"), {}));
}

TEST(PathsTest, AnswersThePathRelativeToTheRoot) {
    const struct {
        const char* path;
        const char* root;
        std::optional<QString> within;
        const char* relative;
        bool hidden;
    } rows[] = {
        {"/r", "/r", QString(), "", false},
        {"/r/a/b", "/r", QStringLiteral("a/b"), "a/b", false},
        {"/r/a/b", "/r/", QStringLiteral("a/b"), "a/b", false},
        {"/x", "/", QStringLiteral("x"), "x", false},
        {"/rb", "/r", std::nullopt, "../rb", true},   // out of the root is hidden too
        {"/s/t", "/r/q", std::nullopt, "../../s/t", true},
        {"/r/.git/x", "/r", QStringLiteral(".git/x"), ".git/x", true},
        {"/r/a/.cache", "/r", QStringLiteral("a/.cache"), "a/.cache", true},
        {"/.h/r/a", "/.h/r", QStringLiteral("a"), "a", false}, // a hidden step above the root
    };
    for (const auto& row : rows) {
        const QString path = QString::fromUtf8(row.path);
        const QString root = QString::fromUtf8(row.root);
        EXPECT_EQ(paths::relativeWithin(path, root), row.within) << row.path;
        EXPECT_EQ(paths::relativePath(path, root), QString::fromUtf8(row.relative)) << row.path;
        EXPECT_EQ(paths::hasHiddenStep(path, root), row.hidden) << row.path;
    }
}

TEST(PathsTest, ParentOfStopsAtTheTop) {
    EXPECT_EQ(paths::parentOf(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(paths::parentOf(QStringLiteral("/a")), QStringLiteral("/"));
    EXPECT_EQ(paths::parentOf(QStringLiteral("/")), QStringLiteral("/"));
}

TEST(PathsTest, LastStepIsTheNameAsWritten) {
    EXPECT_EQ(paths::lastStep(QStringLiteral("/Trip/day 2.jpg")), QStringLiteral("day 2.jpg"));
    EXPECT_EQ(paths::lastStep(QStringLiteral("notes.txt")), QStringLiteral("notes.txt"));
    EXPECT_EQ(paths::lastStep(QStringLiteral("/Trip/")), QString());
    EXPECT_EQ(paths::lastStep(QStringLiteral("/")), QString());
}

// <tmp>/root/{in/, file, inside -> in, outside -> <tmp>/out, dangling -> nowhere, loop -> loop}
// and <tmp>/out/.
class PathsOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_top = paths::realPath(m_dir.path()).value_or(QString());
        ASSERT_FALSE(m_top.isEmpty());
        root = m_top + QStringLiteral("/root");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/in")));
        ASSERT_TRUE(QDir().mkpath(m_top + QStringLiteral("/out")));
        QFile file(root + QStringLiteral("/file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/in"), root + QStringLiteral("/inside")));
        ASSERT_TRUE(QFile::link(m_top + QStringLiteral("/out"), root + QStringLiteral("/outside")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
        ASSERT_EQ(::symlink("loop", QFile::encodeName(root + QStringLiteral("/loop")).constData()), 0);
    }

    QString top() const { return m_top; }
    QString root;

private:
    QTemporaryDir m_dir;
    QString m_top;
};

TEST_F(PathsOnDiskTest, ResolvesLinksOrSaysWhyNot) {
    const struct {
        const char* below;            // under root
        const char* real;             // under the top folder; empty: not resolvable
        int error;
        bool withinRoot;              // whether the real path stays in the real root
    } rows[] = {
        {"", "/root", 0, true},
        {"/in", "/root/in", 0, true},
        {"/inside", "/root/in", 0, true},
        {"/inside/../file", "/root/file", 0, true},   // ".." after a link is taken in its target
        {"/outside", "/out", 0, false},
        {"/outside/../root/in", "/root/in", 0, true},
        {"/missing", "", ENOENT, false},
        {"/dangling", "", ENOENT, false},
        {"/loop", "", ELOOP, false},
        {"/file/x", "", ENOTDIR, false},
    };
    for (const auto& row : rows) {
        const QString path = root + QString::fromUtf8(row.below);
        int error = -1;
        const std::optional<QString> real = paths::realPath(path, &error);
        EXPECT_EQ(error, row.error) << row.below;
        if (row.real[0] == '\0') {
            EXPECT_EQ(real, std::nullopt) << row.below;
            continue;
        }
        ASSERT_TRUE(real) << row.below;
        EXPECT_EQ(*real, top() + QString::fromUtf8(row.real)) << row.below;
        EXPECT_EQ(paths::isWithin(*real, root), row.withinRoot) << row.below;
        const std::optional<QByteArray> realBytes = paths::realPath(QFile::encodeName(path));
        EXPECT_EQ(realBytes, QFile::encodeName(*real)) << row.below;
    }
}

TEST_F(PathsOnDiskTest, ComparesAMissingPathAsWritten) {
    EXPECT_EQ(paths::realPathOrAsWritten(root + QStringLiteral("/outside")), top() + QStringLiteral("/out"));
    EXPECT_EQ(paths::realPathOrAsWritten(root + QStringLiteral("/new/../next/")), root + QStringLiteral("/next"));
    EXPECT_EQ(paths::realPathOrAsWritten(root + QStringLiteral("/dangling")), root + QStringLiteral("/dangling"));
}

TEST_F(PathsOnDiskTest, KeepsNamesThatAreNotUtf8ByteForByte) {
    const QByteArray folder = QFile::encodeName(root) + QByteArray("/caf\xe9");
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray link = QFile::encodeName(root) + QByteArray("/to-\xff");
    ASSERT_EQ(::symlink(folder.constData(), link.constData()), 0);
    EXPECT_EQ(paths::realPath(link), folder);
    EXPECT_EQ(paths::realPath(folder + "/.."), QFile::encodeName(root));
    EXPECT_TRUE(paths::isWithin(*paths::realPath(link), QFile::encodeName(root), Root::excluded));
}

} // namespace
} // namespace parvolan
