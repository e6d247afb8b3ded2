/*
 * Checks how VelkPackageReader turns raw package facts into the text a viewer displays. Its static
 * helpers for Android versions and permission titles are tested with plain values. The other
 * checks pass a map and a file size to show(), then read the label, version badge, permissions and
 * about rows back from the same reader.
 */
#include "app/presentation/viewers/velk_package_reader.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(PackageReaderTest, LevelsReadAsAndroidReleasesOrAsApiLevels) {
    // Levels 20 and 15 fall back to the plain API number, and so does 38, just above the highest
    // level named here.
    const struct {
        int level;
        const char* text;
    } cases[] = {{23, "Android 6"}, {32, "Android 12L"}, {20, "API 20"}, {15, "API 15"}, {37, "Android 17"}, {38, "API 38"}};
    for (const auto& c : cases)
        EXPECT_EQ(VelkPackageReader::androidVersion(c.level), QString::fromLatin1(c.text)) << c.level;
}

// A label wins over the name and is trimmed and given a capital. Without one, the part after the
// last dot is used, so READ_CONTACTS becomes "Read contacts". Nothing follows the dot in "x.", so
// the whole name is returned.
TEST(PackageReaderTest, PermissionsReadByTheirLabelOrTheirLastWord) {
    EXPECT_EQ(VelkPackageReader::permissionTitle(QStringLiteral("android.permission.READ_CONTACTS"), {}),
              QStringLiteral("Read contacts"));
    EXPECT_EQ(VelkPackageReader::permissionTitle(QStringLiteral("android.permission.READ_CONTACTS"),
                                                 QStringLiteral(" read your contacts ")),
              QStringLiteral("Read your contacts"));
    EXPECT_EQ(VelkPackageReader::permissionTitle(QStringLiteral("CAMERA"), {}), QStringLiteral("Camera"));
    EXPECT_EQ(VelkPackageReader::permissionTitle(QStringLiteral("x."), {}), QStringLiteral("x."));

    VelkPackageReader reader;
    // The last list entry is a string instead of a map; it is skipped, which leaves two
    // permissions.
    reader.show({{QStringLiteral("packageName"), QStringLiteral("p")},
                 {QStringLiteral("permissions"),
                  QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("android.permission.READ_CONTACTS")},
                                           {QStringLiteral("label"), QStringLiteral("read your contacts")}},
                               QVariantMap{{QStringLiteral("name"), QStringLiteral("android.permission.CAMERA")}},
                               QStringLiteral("not a map")}}},
                -1);
    const QVariantList permissions = reader.permissions();
    ASSERT_EQ(permissions.size(), 2);
    // Camera comes first although it was given second, so callers cannot rely on the input order.
    EXPECT_EQ(permissions.at(0).toMap().value(QStringLiteral("title")), QStringLiteral("Camera"));
    // The subtitle holds what the title leaves out: the full name when the title was made from it,
    // or the last word when a label supplied the title.
    EXPECT_EQ(permissions.at(0).toMap().value(QStringLiteral("subtitle")), QStringLiteral("android.permission.CAMERA"));
    EXPECT_EQ(permissions.at(1).toMap().value(QStringLiteral("subtitle")), QStringLiteral("READ_CONTACTS"));
}

TEST(PackageReaderTest, AboutRowsFollowWhatThePackageSays) {
    VelkPackageReader reader;
    // A size of -1 stands for unknown. With no label or version name, the package name and the
    // version code take their places.
    reader.show({{QStringLiteral("packageName"), QStringLiteral("org.example")}, {QStringLiteral("versionCode"), 7}}, -1);
    EXPECT_EQ(reader.label(), QStringLiteral("org.example"));
    EXPECT_EQ(reader.versionBadge(), QStringLiteral("Build 7"));
    // Joining title and subtitle lets one list comparison check the wording, order and number of
    // rows.
    QStringList titles;
    for (const QVariant& row : reader.about())
        titles << row.toMap().value(QStringLiteral("title")).toString() + QLatin1Char('|') +
                      row.toMap().value(QStringLiteral("subtitle")).toString();
    // No size, no Android row without a minimum level, and no native code.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Version -|Build 7"), QStringLiteral("Runs on any CPU|No native code inside")}));

    // The same reader is used again, and nothing is left from the first call: version code 7 is
    // gone, so the row reads "Build 0".
    reader.show({{QStringLiteral("packageName"), QStringLiteral("org.example")},
                 {QStringLiteral("label"), QStringLiteral("Example")},
                 {QStringLiteral("versionName"), QStringLiteral("2.0")},
                 {QStringLiteral("minSdk"), 26},
                 {QStringLiteral("targetSdk"), 34},
                 {QStringLiteral("abis"), QStringList{QStringLiteral("arm64-v8a"), QStringLiteral("x86_64")}},
                 {QStringLiteral("activities"), 3},
                 {QStringLiteral("providers"), 1},
                 {QStringLiteral("debuggable"), true}},
                2048);
    // The loop below appends, so the earlier rows must go first.
    titles.clear();
    for (const QVariant& row : reader.about())
        titles << row.toMap().value(QStringLiteral("title")).toString() + QLatin1Char('|') +
                      row.toMap().value(QStringLiteral("subtitle")).toString();
    EXPECT_EQ(reader.versionBadge(), QStringLiteral("v2.0"));
    // 2048 bytes divided by 1024 gives "2.0 KB", and levels 26 and 34 read as Android 8.0 and 14.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Version 2.0|Build 0"), QStringLiteral("2.0 KB|Download size"),
                                   QStringLiteral("Needs Android 8.0+|Made for Android 14"),
                                   QStringLiteral("arm64-v8a, x86_64|Native code for these CPUs"),
                                   QStringLiteral("Inside|3 screens  ·  1 providers"),
                                   QStringLiteral("Debug build|Made for testing, not from a store")}));
}

} // namespace
