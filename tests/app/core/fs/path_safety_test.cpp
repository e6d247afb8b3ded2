// Both path-safety layers against one small tree: the local file service's own checks
// (`checked`, `validName`) and the strict validator of the web file server (SecurityUtils).
// Each table row holds the input and the exact answer or sentence expected.
#include "app/core/fs/config_service.h"
#include "app/services/files/local_files_service.h"
#include "app/core/log/logging_service.h"
#include "app/core/fs/security_utils.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace parvolan {
namespace {

// GoogleTest prints a std::string as plain text when a comparison fails, which it does not do for
// a QString by itself.
std::string text(const QString& s) {
    return s.toStdString();
}

// A failed ASSERT leaves only this helper, so the caller carries on with the failure already
// recorded.
void makeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << text(path);
    file.write("x");
}

// The target comes first, and it need not exist: the dangling link in the tree depends on that.
void makeLink(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << text(link);
}

// The tree every case runs against:
//   <tmp>/root                   the storage root / validator base
//     Documents/a.txt, Documents/Library/
//     Library/  .config/  %2e%2e/   (a folder literally named so)
//     inside-link   -> root/Documents
//     .hidden-link  -> root/Documents
//     private-link  -> root/.config
//     out-dir-link  -> <tmp>/outside
//     out-file-link -> <tmp>/outside/secret.txt
//     dangling-link -> root/nothing-here
//   <tmp>/outside/secret.txt
//   <tmp>/root-link -> <tmp>/root
class PathSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = m_tmp.path() + QStringLiteral("/root");
        const QString outside = m_tmp.path() + QStringLiteral("/outside");
        // mkpath creates the parents too, so Documents exists for the file and links made further
        // down.
        for (const char* folder : {"Documents/Library", "Library", ".config", "%2e%2e"})
            ASSERT_TRUE(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(folder)));
        ASSERT_TRUE(QDir().mkpath(outside));
        makeFile(m_root + QStringLiteral("/Documents/a.txt"));
        makeFile(outside + QStringLiteral("/secret.txt"));
        makeLink(m_root + QStringLiteral("/Documents"), m_root + QStringLiteral("/inside-link"));
        makeLink(m_root + QStringLiteral("/Documents"), m_root + QStringLiteral("/.hidden-link"));
        makeLink(m_root + QStringLiteral("/.config"), m_root + QStringLiteral("/private-link"));
        makeLink(outside, m_root + QStringLiteral("/out-dir-link"));
        makeLink(outside + QStringLiteral("/secret.txt"), m_root + QStringLiteral("/out-file-link"));
        makeLink(m_root + QStringLiteral("/nothing-here"), m_root + QStringLiteral("/dangling-link"));
        makeLink(m_root, m_tmp.path() + QStringLiteral("/root-link"));
        // canonicalFilePath answers an empty string for a path that does not exist, so both
        // folders must have been made by now.
        m_realRoot = QFileInfo(m_root).canonicalFilePath();
        m_realOutside = QFileInfo(outside).canonicalFilePath();
    }

    // Expands {root} (the root as given), {real} (its real path), {out} (the real outside
    // folder), {tmp} (the root's parent) and {NUL} in a table text.
    QString expand(const char* row) const {
        QString s = QString::fromUtf8(row);
        s.replace(QStringLiteral("{root}"), m_root);
        s.replace(QStringLiteral("{real}"), m_realRoot);
        s.replace(QStringLiteral("{out}"), m_realOutside);
        s.replace(QStringLiteral("{tmp}"), m_tmp.path());
        // A row cannot carry the character directly, since fromUtf8 on a const char* stops at the
        // first zero byte. The marker is therefore turned into one only after the conversion.
        s.replace(QStringLiteral("{NUL}"), QString(QChar(0)));
        return s;
    }

    // `checked`'s answer, its sentence, or the name of the system error it passed on.
    QString checked(const QString& path, bool newPath) const {
        try {
            // The temporary service lives until the end of the full expression, so it outlasts the
            // call being awaited.
            return test::await(LocalFilesService(m_root).checked(path, newPath));
        } catch (const FileSystemException& e) {
            if (e.osError() == ENOENT)
                return QStringLiteral("ENOENT");
            if (e.osError() != 0)
                return QStringLiteral("os error %1").arg(e.osError());
            // An osError of 0 marks a refusal by the service's own checks. Such a refusal must not
            // carry the path along with its sentence.
            EXPECT_TRUE(e.path().isEmpty());
            return e.message();
        }
    }

    // The validator's answer, "null", or the refusal's text form.
    static QString validated(const QString& input, const QString& base, bool followLastLink) {
        try {
            // An answer without a value becomes the word "null", so that one text column can
            // express acceptance, no answer and refusal.
            const std::optional<QString> answer = SecurityUtils::validateAndSanitizePath(input, base, followLastLink);
            return answer ? *answer : QStringLiteral("null");
        } catch (const SecurityException& e) {
            // Besides the text compared in the tables, what() has to be the class name, a colon
            // and the bare message.
            EXPECT_EQ(std::string(e.what()), text(QStringLiteral("SecurityException: ") + e.message()));
            return e.toString();
        }
    }

    static QString nameValidated(const QString& name) {
        try {
            const std::optional<QString> answer = SecurityUtils::validateFileName(name);
            return answer ? *answer : QStringLiteral("null");
        } catch (const SecurityException& e) {
            return e.toString();
        }
    }

    // Only the bare message is returned, so expected sentences for this layer have no exception
    // name in front.
    static QString localName(const QString& name) {
        try {
            return LocalFilesService::validName(name);
        } catch (const FileSystemException& e) {
            return e.message();
        }
    }

    // newPath lets the last name be missing, but nothing before it: Documents/missing.txt gives
    // ENOENT with false and is accepted with true, while missing/new.txt gives ENOENT even with
    // true.
    struct LocalRow {
        const char* path;
        bool newPath;
        const char* expected;
    };
    void runLocal(const std::vector<LocalRow>& rows) const {
        for (const LocalRow& row : rows) {
            SCOPED_TRACE(row.path);
            EXPECT_EQ(text(checked(expand(row.path), row.newPath)), text(expand(row.expected)));
        }
    }

    // followLastLink decides whether a link in last place is resolved. With true, out-file-link is
    // judged by its target outside the root; with false, the link's own path is the answer. Links
    // earlier in the path are resolved in both cases.
    struct ValidatorRow {
        const char* input;
        bool followLastLink;
        const char* expected;
    };
    void runValidator(const std::vector<ValidatorRow>& rows) const {
        for (const ValidatorRow& row : rows) {
            SCOPED_TRACE(row.input);
            // The base is passed as the test made it, not as its real path, so rows expecting
            // {real} also prove that the validator resolves the base.
            EXPECT_EQ(text(validated(expand(row.input), m_root, row.followLastLink)), text(expand(row.expected)));
        }
    }

    // The expected text is compared as written; only the name goes through expand.
    struct NameRow {
        const char* name;
        const char* expected;
    };

    // GoogleTest builds a new fixture for each test, so each one gets its own folder, which is
    // removed when the fixture is destroyed.
    QTemporaryDir m_tmp;
    QString m_root;
    // Can differ from m_root when the temporary folder is itself reached through a link. The local
    // layer answers paths as given, the validator mostly real ones, so the tables need both.
    QString m_realRoot;
    QString m_realOutside;
};

// Refusals are compared as whole sentences, so a change of wording in the service has to be
// repeated here. This one is for paths that leave the root by their text alone, the next for those
// that leave it through a link.
constexpr const char* kOutside = "This location is outside your storage";
constexpr const char* kShortcut = "This shortcut leads outside your storage";
constexpr const char* kBadName = "Use a name without slashes or control characters";

TEST_F(PathSafetyTest, Traversal) {
    // Dot segments are resolved before the path is compared with the root.
    // Documents/../../outside/secret.txt becomes a path beside the root and is refused, while
    // Documents/../Documents/a.txt lands inside and comes back tidied.
    runLocal({
        {"{root}", false, "{root}"},
        {"{root}/../etc", false, kOutside},
        {"{root}/Documents/../../outside/secret.txt", false, kOutside},
        {"{root}-sibling/x", true, kOutside},
        {"{root}/Documents/../Documents/a.txt", false, "{root}/Documents/a.txt"},
        {"{root}/./Documents//a.txt", false, "{root}/Documents/a.txt"},
        // Climbing above "/" stays at "/", as the file system itself does.
        {"/../../../../../../../../../..{root}/Documents", false, "{root}/Documents"},
        // Relative paths are taken from the working folder, never from the root.
        {"Documents/a.txt", false, kOutside},
    });
    // The validator refuses "../" and "/.." as text, even where the result would stay inside. A
    // lone ".." contains neither, so it gets past the pattern test and is stopped by the
    // comparison with the base, which names the parent folder it resolved to.
    runValidator({
        {"", true, "null"},
        {"/", true, "{real}"},
        {"../x", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"Documents/../a.txt", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"Documents/..", true, "SecurityException: Dangerous path pattern detected: /.."},
        {"..", true, "SecurityException: Path outside allowed directory: {tmp}"},
        {"./Documents//a.txt", true, "{real}/Documents/a.txt"},
        // An absolute path that only shares the root's name as a prefix is not inside it.
        {"{root}-sibling/x", true, "{real}{root}-sibling/x"},
    });
    // Qt tells a null string from an empty one; the table covers the empty one, and both must give
    // no answer.
    EXPECT_EQ(validated(QString(), m_root, true), QStringLiteral("null"));
}

TEST_F(PathSafetyTest, RefusalOutsideTheBaseIsLoggedAsWarning) {
    std::vector<LogRecord> records;
    // The sink holds a reference to the local vector, so it must not stay installed after this
    // test.
    LoggingService::setSink([&](const LogRecord& record) { records.push_back(record); });
    const QString outcome = validated(QStringLiteral(".."), m_root, true);
    // Cleared before the checks, because a failing ASSERT returns early and would leave the sink
    // pointing at a destroyed vector.
    LoggingService::setSink({});
    EXPECT_EQ(text(outcome), text(QStringLiteral("SecurityException: Path outside allowed directory: ") + m_tmp.path()));
    // ASSERT and not EXPECT, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u); // debug lines are dropped
    EXPECT_EQ(records[0].level, 900);
    EXPECT_EQ(text(records[0].line),
              text(QStringLiteral("[Parvolan] [SecurityUtils] Resolved path outside base directory: ") + m_tmp.path()));
}

// Only the folder spelled %2e%2e exists in the tree. A new name below it is therefore accepted,
// while %252e%252e/x has a missing parent and gives ENOENT.
TEST_F(PathSafetyTest, PercentEncodedTraversal) {
    // The local layer never decodes: an escape is part of a name and stays inside the root.
    runLocal({
        {"{root}/%2e%2e", false, "{root}/%2e%2e"},
        {"{root}/%2e%2e/x", true, "{root}/%2e%2e/x"},
        {"{root}/%252e%252e/x", true, "ENOENT"},
    });
    // One pass turns %252e%252e/x into %2e%2e/x and a second into ../x, which is refused. With
    // %25252e the second pass only reaches %2e, so no pattern matches. Accepted rows come back
    // with the escapes they were given: the decoded text serves the pattern test and is not the
    // answer.
    runValidator({
        {"Documents/%2e%2e/x", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"%2E%2E/x", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"Documents/%2e%2e", true, "SecurityException: Dangerous path pattern detected: /.."},
        {"%252e%252e/x", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"Documents%2f%252e%252e", true, "SecurityException: Dangerous path pattern detected: /.."},
        {"%2Fetc%2Fpasswd", true, "SecurityException: Dangerous path pattern detected: /etc/"},
        // Decoded twice at most: a third layer is a literal name.
        {"%25252e%25252e/x", true, "{real}/%25252e%25252e/x"},
        // A malformed escape stops decoding with the last good text.
        {"%2e%2e/x%", true, "{real}/%2e%2e/x%"},
        {"%2e%2e/%zz", true, "{real}/%2e%2e/%zz"},
        {"%252e%252e/%25zz", true, "{real}/%252e%252e/%25zz"},
    });
}

TEST_F(PathSafetyTest, DangerousPatterns) {
    // Patterns match anywhere in the path and regardless of case, and the refusal quotes the
    // pattern, not the input: My-WALLET.jpg is reported as wallet. An absolute /etc/passwd is
    // refused here although a leading slash would otherwise place it under the base.
    runValidator({
        {"Photos/wallet.jpg", true, "SecurityException: Dangerous path pattern detected: wallet"},
        {"Photos/My-WALLET.jpg", true, "SecurityException: Dangerous path pattern detected: wallet"},
        {"~/x", true, "SecurityException: Dangerous path pattern detected: ~/"},
        {"/etc/passwd", true, "SecurityException: Dangerous path pattern detected: /etc/"},
        {"Documents/.ssh/id", true, "SecurityException: Dangerous path pattern detected: .ssh/"},
        {"/proc/self/x", true, "SecurityException: Dangerous path pattern detected: /proc/"},
        {"a/keystore.jks", true, "SecurityException: Dangerous path pattern detected: keystore"},
        // The first pattern in the fixed order names the refusal.
        {"x/../etc/credentials", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"x/.aws/credentials", true, "SecurityException: Dangerous path pattern detected: .aws/"},
    });
}

TEST_F(PathSafetyTest, SymbolicLinksLeavingTheRoot) {
    // For a new file the folder it would go into is what gets resolved, so out-dir-link/new.txt is
    // refused as a shortcut even though no such file exists.
    runLocal({
        {"{root}/out-dir-link", false, kShortcut},
        {"{root}/out-dir-link/secret.txt", false, kShortcut},
        {"{root}/out-dir-link/new.txt", true, kShortcut},
        {"{root}/out-file-link", false, kShortcut},
        // A link that stays inside is fine, and the answer keeps the path as given.
        {"{root}/inside-link/a.txt", false, "{root}/inside-link/a.txt"},
        {"{root}/Documents/missing.txt", false, "ENOENT"},
        {"{root}/Documents/missing.txt", true, "{root}/Documents/missing.txt"},
        {"{root}/missing/new.txt", true, "ENOENT"},
    });
    // The refusal names the real destination, including a last name that does not exist yet. A
    // dangling link has no destination to name, so its message shows the path under the base as
    // given; taken as an entry it is accepted, because its target is not looked up.
    runValidator({
        {"out-dir-link", true, "SecurityException: Path resolves outside allowed directory via symlink: {out}"},
        {"out-dir-link/secret.txt", true,
         "SecurityException: Path resolves outside allowed directory via symlink: {out}/secret.txt"},
        {"out-dir-link/new.txt", true,
         "SecurityException: Path resolves outside allowed directory via symlink: {out}/new.txt"},
        {"out-file-link", true,
         "SecurityException: Path resolves outside allowed directory via symlink: {out}/secret.txt"},
        // As an entry the link itself is answered; a link earlier on the way is still followed.
        {"out-file-link", false, "{real}/out-file-link"},
        {"out-dir-link/secret.txt", false,
         "SecurityException: Path resolves outside allowed directory via symlink: {out}/secret.txt"},
        {"inside-link/a.txt", true, "{real}/Documents/a.txt"},
        {"dangling-link", true, "SecurityException: Unable to safely resolve path: {root}/dangling-link"},
        {"dangling-link", false, "{real}/dangling-link"},
    });
}

TEST_F(PathSafetyTest, PrivateNames) {
    // The local layer confines but does not hide: private names are its callers' business.
    runLocal({
        {"{root}/.config", false, "{root}/.config"},
        {"{root}/Library", false, "{root}/Library"},
    });
    // A name starting with a dot is private at any depth. Library is private only directly under
    // the base and only in that exact spelling, so Documents/Library, LibraryNotes and library all
    // pass.
    runValidator({
        {".config/x", true, "SecurityException: This location is private: {real}/.config/x"},
        {"/.config", true, "SecurityException: This location is private: {real}/.config"},
        {"Documents/.git", true, "SecurityException: This location is private: {real}/Documents/.git"},
        {"Library", true, "SecurityException: This location is private: {real}/Library"},
        {"Library/Preferences/x", true, "SecurityException: This location is private: {real}/Library/Preferences/x"},
        {"Documents/Library", true, "{real}/Documents/Library"},
        {"LibraryNotes", true, "{real}/LibraryNotes"},
        {"library", true, "{real}/library"},
        // The check looks at where a link lands, or at the entry itself when it is not followed.
        {"private-link", true, "SecurityException: This location is private: {real}/.config"},
        {".hidden-link", true, "{real}/Documents"},
        {".hidden-link", false, "SecurityException: This location is private: {root}/.hidden-link"},
    });

    struct PrivateRow {
        const char* path;
        bool isPrivate;
    };
    // Called directly, without the validator in front, isPrivate has to handle what the validator
    // would have refused earlier. A path outside the root counts as private, and dot segments are
    // resolved first, so Documents/../.x is judged as .x. The root itself is not private, with or
    // without a trailing slash.
    const std::vector<PrivateRow> rows = {
        {"{root}", false},           {"{root}/", false},
        {"{root}/Documents", false}, {"{root}/Documents/Library", false},
        {"{root}/.x", true},         {"{root}/Documents/.x/y", true},
        {"{root}/Library", true},    {"{root}/Library/y", true},
        {"{tmp}/outside", true},     {"{root}/./Documents/../.x", true},
    };
    for (const PrivateRow& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(SecurityUtils::isPrivate(expand(row.path), m_root), row.isPrivate);
    }
}

TEST_F(PathSafetyTest, ReservedNames) {
    const char* const reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* upper : reserved) {
        const QString name = QString::fromLatin1(upper);
        const QString mixed = name.left(1) + name.mid(1).toLower();
        // For CON these are CON, con, Con.txt, con.TAR and "CON.", which cover case, an extension
        // and an empty extension.
        for (const QString& form : {name, name.toLower(), mixed + QStringLiteral(".txt"),
                                    name.toLower() + QStringLiteral(".TAR"), name + QStringLiteral(".")}) {
            SCOPED_TRACE(text(form));
            // The refusal quotes the reserved name in capitals without its extension, so Con.txt
            // is reported as CON.
            EXPECT_EQ(text(nameValidated(form)), text(QStringLiteral("SecurityException: Reserved file name: ") + name));
            // The local layer serves a Linux file system, where these names are ordinary.
            EXPECT_EQ(text(localName(form)), text(form));
        }
    }
    // Near misses. Taking one extension off CON.tar.gz leaves CON.tar, the digits that count run
    // from 1 to 9, and the colon in "CON:" is replaced, which gives the ordinary name CON_.
    const std::vector<NameRow> accepted = {
        {"CON.tar.gz", "CON.tar.gz"}, // only the last extension is taken off
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"LPT", "LPT"},
        {".con", ".con"},
        {"CON:", "CON_"},
    };
    for (const NameRow& row : accepted) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(nameValidated(expand(row.name))), row.expected);
    }
}

TEST_F(PathSafetyTest, FileNameSanitising) {
    // Each forbidden character becomes one underscore, so nine of them give nine. Outer spaces are
    // kept, and an empty name gives no answer instead of a refusal.
    const std::vector<NameRow> rows = {
        {"", "null"},
        {"report.txt", "report.txt"},
        {"a:b?.txt", "a_b_.txt"},
        {"<>:/\\|?*\"", "_________"},
        {" spaced ", " spaced "},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(nameValidated(expand(row.name))), row.expected);
    }
    // This layer trims the ends and refuses what it will not take, where the validator replaces
    // characters. Three spaces trim to nothing and so count as an empty name. Hidden names and
    // escapes pass unchanged.
    const std::vector<NameRow> localRows = {
        {"  report.txt ", "report.txt"},
        {"", kBadName},
        {"   ", kBadName},
        {".", kBadName},
        {"..", kBadName},
        {"a/b", kBadName},
        {"a\\b", kBadName},
        {".hidden", ".hidden"},
        {"Library", "Library"},
        {"%2e%2e", "%2e%2e"},
    };
    for (const NameRow& row : localRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(localName(expand(row.name))), row.expected);
    }
}

TEST_F(PathSafetyTest, OverLongNamesAndPaths) {
    // 255 is the longest name the validator accepts, so this pair sits on either side of the
    // limit.
    const QString name255(255, QLatin1Char('n'));
    const QString name256(256, QLatin1Char('n'));
    EXPECT_EQ(text(nameValidated(name255)), text(name255));
    EXPECT_EQ(text(nameValidated(name256)), "SecurityException: File name too long: 256 characters");
    // Replaced characters keep their place, so they count too.
    EXPECT_EQ(text(nameValidated(QStringLiteral("a:") + QString(254, QLatin1Char('n')))),
              "SecurityException: File name too long: 256 characters");
    // The local layer leaves lengths to the file system.
    EXPECT_EQ(text(localName(name256)), text(name256));

    // "Documents/abcdefghi/…" of exactly `length` characters.
    const auto pathOf = [](qsizetype length) {
        // Starts at 9 characters and adds 10 at a time. For 1024 that makes 101 additions and 1019
        // characters, and five x's fill the rest. They lengthen the last name to 14, far below the
        // name limit, so only the path's length is being tested.
        QString path = QStringLiteral("Documents");
        while (path.size() + 10 <= length)
            path += QStringLiteral("/abcdefghi");
        return path + QString(length - path.size(), QLatin1Char('x'));
    };
    const QString p1024 = pathOf(1024);
    const QString p1025 = pathOf(1025);
    ASSERT_EQ(p1024.size(), 1024);
    ASSERT_EQ(p1025.size(), 1025);
    // Four characters that the validator strips from paths, used to show that length is measured
    // after stripping.
    const QString controls = QStringLiteral("\t\n\x7f") + QChar(0);
    struct LengthRow {
        QString input;
        QString expected;
    };
    // The second input is 4 + 1024 + 4 = 1032 characters long and still accepted, and the last one
    // is reported as 1025, not 1029.
    const std::vector<LengthRow> rows = {
        {p1024, m_realRoot + QLatin1Char('/') + p1024},
        {controls + p1024 + controls, m_realRoot + QLatin1Char('/') + p1024},
        {p1025, QStringLiteral("SecurityException: Path too long: 1025 characters")},
        {p1025 + controls, QStringLiteral("SecurityException: Path too long: 1025 characters")},
    };
    for (const LengthRow& row : rows) {
        // The trace shows the length, because the paths themselves would flood the output.
        SCOPED_TRACE(row.input.size());
        EXPECT_EQ(text(validated(row.input, m_root, true)), text(row.expected));
    }
}

TEST_F(PathSafetyTest, ControlCharacters) {
    // Paths lose their control characters, \x7f included. Input made only of them ends up empty
    // and answers the base, unlike input that was empty from the start, which gives "null". The
    // literal after \x01 is split because a hex escape takes in every hex digit that follows, and
    // "a" is one.
    runValidator({
        {"Docu\nments/a\t.txt", true, "{real}/Documents/a.txt"},
        {"Documents/a{NUL}.txt", true, "{real}/Documents/a.txt"},
        {"Documents/\x7f\x1f\x01" "a.txt", true, "{real}/Documents/a.txt"},
        // Removal comes before the pattern test, so it cannot hide a traversal.
        {".\x01./etc", true, "SecurityException: Dangerous path pattern detected: ../"},
        {"\n\t", true, "{real}"},
    });
    // In file names a control character is replaced, not removed, and \x7f is left alone, unlike
    // in paths.
    const std::vector<NameRow> names = {
        {"a\tb.txt", "a_b.txt"},
        {"a{NUL}b", "a_b"},
        {"a\x1f", "a_"},
        {"a\x7f" "b", "a\x7f" "b"},
    };
    for (const NameRow& row : names) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(nameValidated(expand(row.name))), row.expected);
    }
    // Here a control character inside the name is a refusal, and \x7f again passes.
    const std::vector<NameRow> localNames = {
        {"a\tb", kBadName},
        {"a{NUL}", kBadName},
        {"a\x1f" "b", kBadName},
        {"\ta\n", "a"}, // surrounding white space is trimmed first
        {"a\x7f" "b", "a\x7f" "b"},
    };
    for (const NameRow& row : localNames) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(localName(expand(row.name))), row.expected);
    }
}

TEST_F(PathSafetyTest, AbsolutePathsMapUnderTheBase) {
    // A leading slash means the base, so /Documents/a.txt lands under it, while a path already
    // inside the base is not prefixed a second time. In inside-link/new/c.txt the link is resolved
    // to Documents first and the two missing names are appended to that.
    runValidator({
        {"/Documents/a.txt", true, "{real}/Documents/a.txt"},
        {"{root}/Documents/a.txt", true, "{real}/Documents/a.txt"},
        // Missing trailing names follow the real path of the part that exists.
        {"Documents/new/deeper/c.txt", true, "{real}/Documents/new/deeper/c.txt"},
        {"inside-link/new/c.txt", true, "{real}/Documents/new/c.txt"},
    });
    // A base reached through a link answers real paths.
    EXPECT_EQ(text(validated(QStringLiteral("/Documents/a.txt"), m_tmp.path() + QStringLiteral("/root-link"), true)),
              text(m_realRoot + QStringLiteral("/Documents/a.txt")));
}

TEST_F(PathSafetyTest, FileAndFolderAccess) {
    struct AccessRow {
        const char* path;
        bool file;
        bool folder;
    };
    // These checks take no base and say only what a path leads to. Links are followed, so
    // out-file-link counts as a file although its target is outside the root; keeping paths inside
    // is not part of this answer. A dangling link, a missing name and an empty path are false for
    // both, not errors.
    const std::vector<AccessRow> rows = {
        {"{root}/Documents/a.txt", true, false}, {"{root}/Documents", false, true},
        {"{root}/inside-link", false, true},     {"{root}/out-file-link", true, false},
        {"{root}/dangling-link", false, false},  {"{root}/missing", false, false},
        {"", false, false},
    };
    for (const AccessRow& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(test::await(SecurityUtils::validateFileAccess(expand(row.path))), row.file);
        EXPECT_EQ(test::await(SecurityUtils::validateDirectoryAccess(expand(row.path))), row.folder);
    }
}

} // namespace
} // namespace parvolan
