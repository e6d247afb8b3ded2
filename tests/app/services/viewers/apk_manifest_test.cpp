/*
 * Checks that package facts are read correctly from a compiled Android manifest, both from raw
 * bytes and from an APK on disk. ManifestWriter collects elements and their strings, then emits
 * the binary form in one go; sampleManifest uses it to build the one manifest the tests share, and
 * zipOf wraps such bytes into a ZIP with libarchive. The tests hand the results to
 * ApkManifest::parse or ApkManifest::readNow and compare the facts, or expect an exception when
 * the input is cut short, altered or of another kind.
 */
#include "app/services/viewers/apk_manifest.h"

#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace parvolan;

namespace {

// Writes compiled manifests the way Android's build tools lay them out: a string pool of UTF-16
// strings, then one chunk per start element with its attributes.
class ManifestWriter {
public:
    // For kString the value is taken from text and data is ignored; for the other types data is
    // written as it stands and text is ignored.
    struct Attribute {
        QString name;
        quint8 type;
        quint32 data = 0;
        QString text;
    };
    static constexpr quint8 kString = 0x03;
    static constexpr quint8 kInt = 0x10;
    static constexpr quint8 kBool = 0x12;

    // Appends one start-element chunk and interns its strings as it goes. No end-element chunk is
    // written, so the facts have to come from start elements alone.
    void element(const QString& name, const std::vector<Attribute>& attributes) {
        QByteArray chunk;
        put16(chunk, 0x0102);
        put16(chunk, 16);
        // The chunk size covers the 16-byte node header, the 20-byte element part and 20 bytes for
        // each attribute: with three attributes, 96 bytes.
        put32(chunk, quint32(16 + 20 + 20 * attributes.size()));
        put32(chunk, 1);
        put32(chunk, 0xFFFFFFFF);
        put32(chunk, 0xFFFFFFFF);
        put32(chunk, index(name));
        put16(chunk, 20);
        put16(chunk, 20);
        put16(chunk, quint16(attributes.size()));
        put16(chunk, 0);
        put16(chunk, 0);
        put16(chunk, 0);
        for (const Attribute& a : attributes) {
            put32(chunk, 0xFFFFFFFF);
            put32(chunk, index(a.name));
            // Strings carry their pool index twice, as raw text and as the typed value. Other
            // types have no raw text, which 0xFFFFFFFF marks.
            const quint32 text = a.type == kString ? index(a.text) : 0xFFFFFFFF;
            put32(chunk, text);
            put16(chunk, 8);
            chunk.append('\0');
            chunk.append(char(a.type));
            put32(chunk, a.type == kString ? text : a.data);
        }
        m_elements.append(chunk);
    }

    // Lays out file header, string pool and elements. This has to wait until the last element is
    // in, since each new name may still lengthen the pool, and the pool precedes the elements in
    // the file.
    QByteArray finish() const {
        QByteArray pool;
        QByteArray strings;
        QList<quint32> offsets;
        for (const QString& s : m_strings) {
            // Offsets count from the start of the string data, not of the pool. Each string takes
            // a 16-bit length in UTF-16 units, its units and a terminating zero, so "name" fills 2
            // + 8 + 2 = 12 bytes.
            offsets.append(quint32(strings.size()));
            put16(strings, quint16(s.size()));
            for (const QChar c : s)
                put16(strings, c.unicode());
            put16(strings, 0);
        }
        // Chunks must keep 4-byte alignment, and a string of even length leaves the data at a
        // multiple of 4 while an odd one shifts it by 2.
        while (strings.size() % 4)
            strings.append('\0');
        // String data begins after the 28-byte pool header and one 4-byte offset per string; the
        // sample's 21 strings put it at 28 + 84 = 112.
        const quint32 start = 28 + 4 * quint32(m_strings.size());
        put16(pool, 0x0001);
        put16(pool, 28);
        put32(pool, start + quint32(strings.size()));
        put32(pool, quint32(m_strings.size()));
        put32(pool, 0);
        put32(pool, 0);
        put32(pool, start);
        put32(pool, 0);
        for (const quint32 offset : offsets)
            put32(pool, offset);
        pool.append(strings);
        QByteArray body = pool + m_elements;
        QByteArray file;
        put16(file, 0x0003);
        put16(file, 8);
        put32(file, quint32(8 + body.size()));
        return file + body;
    }

private:
    // Gives a string's place in the pool, adding it on first use. Equal strings share one entry,
    // and entries are only appended, so indexes already written into earlier chunks stay valid.
    quint32 index(const QString& s) {
        qsizetype at = m_strings.indexOf(s);
        if (at < 0) {
            m_strings.append(s);
            at = m_strings.size() - 1;
        }
        return quint32(at);
    }
    static void put16(QByteArray& out, quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    }
    // Low half first, then the high half, which together with put16 makes the value little-endian
    // on any host.
    static void put32(QByteArray& out, quint32 v) {
        put16(out, quint16(v & 0xFFFF));
        put16(out, quint16(v >> 16));
    }
    QStringList m_strings;
    QByteArray m_elements;
};

QByteArray sampleManifest() {
    using A = ManifestWriter::Attribute;
    ManifestWriter writer;
    writer.element(QStringLiteral("manifest"), {A{QStringLiteral("versionCode"), ManifestWriter::kInt, 42, {}},
                                                A{QStringLiteral("versionName"), ManifestWriter::kString, 0, QStringLiteral("1.4.2")},
                                                A{QStringLiteral("package"), ManifestWriter::kString, 0, QStringLiteral("org.example.notes")}});
    writer.element(QStringLiteral("uses-sdk"), {A{QStringLiteral("minSdkVersion"), ManifestWriter::kInt, 23, {}},
                                                A{QStringLiteral("targetSdkVersion"), ManifestWriter::kInt, 34, {}}});
    // CAMERA is requested twice on purpose: the parsed list is expected to hold it once.
    for (const char* permission : {"android.permission.CAMERA", "android.permission.INTERNET", "android.permission.CAMERA"})
        writer.element(QStringLiteral("uses-permission"),
                       {A{QStringLiteral("name"), ManifestWriter::kString, 0, QString::fromLatin1(permission)}});
    writer.element(QStringLiteral("application"), {A{QStringLiteral("debuggable"), ManifestWriter::kBool, 0xFFFFFFFF, {}},
                                                   A{QStringLiteral("label"), ManifestWriter::kString, 0, QStringLiteral("Notes")}});
    // An alias counts as an activity, so these two elements make the expected count of 2. No
    // receiver is declared, which checks that its count stays 0.
    writer.element(QStringLiteral("activity"), {});
    writer.element(QStringLiteral("activity-alias"), {});
    writer.element(QStringLiteral("service"), {});
    writer.element(QStringLiteral("provider"), {});
    return writer.finish();
}

// Builds a ZIP in memory with the entries in the order given. The whole archive has to fit the 1
// MiB buffer, which does not grow.
QByteArray zipOf(const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
    std::vector<char> buffer(1024 * 1024);
    size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(writer.get());
    archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
    for (const auto& [name, data] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size belongs to the entry's header, so it is set before the header is written and
        // the data follows.
        archive_entry_set_size(entry.get(), data.size());
        archive_write_header(writer.get(), entry.get());
        archive_write_data(writer.get(), data.constData(), size_t(data.size()));
    }
    // Closing writes the ZIP's directory and brings the used count to its final value, so it must
    // come before the bytes are copied out.
    archive_write_close(writer.get());
    return QByteArray(buffer.data(), qsizetype(used));
}

TEST(ApkManifestTest, TheManifestGivesThePackagesNameVersionNeedsAndPermissions) {
    const ApkFacts facts = ApkManifest::parse(sampleManifest());
    EXPECT_EQ(facts.packageName, QStringLiteral("org.example.notes"));
    EXPECT_EQ(facts.label, QStringLiteral("Notes"));
    EXPECT_EQ(facts.versionCode, 42);
    EXPECT_EQ(facts.versionName, QStringLiteral("1.4.2"));
    EXPECT_EQ(facts.minSdk, 23);
    EXPECT_EQ(facts.targetSdk, 34);
    EXPECT_TRUE(facts.debuggable);
    EXPECT_EQ(facts.permissions, (QStringList{QStringLiteral("android.permission.CAMERA"), QStringLiteral("android.permission.INTERNET")}));
    EXPECT_EQ(facts.activities, 2);
    EXPECT_EQ(facts.services, 1);
    EXPECT_EQ(facts.receivers, 0);
    EXPECT_EQ(facts.providers, 1);
}

TEST(ApkManifestTest, AnyCutOfTheManifestFailsCleanlyOrParses) {
    const QByteArray whole = sampleManifest();
    // Tries each length from 0 to one byte short of the whole. Either outcome is accepted, a
    // result or ApkReadError; an exception of another type would escape and fail the test.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        try {
            ApkManifest::parse(whole.left(length));
        } catch (const ApkReadError&) {
            // What a damaged package gives.
        }
    }
    QByteArray lying = whole;
    // A string count far past the pool (the pool's header follows the file's 8 bytes).
    lying[8 + 8 + 2] = char(0xFF);
    // The count is little-endian at offset 16. Setting its two upper bytes turns 21 into
    // 0x7FFF0015, still positive as a signed number, yet its 4-byte offsets would need more bytes
    // than 32 bits can count.
    lying[8 + 8 + 3] = char(0x7F);
    EXPECT_THROW(ApkManifest::parse(lying), ApkReadError);
    EXPECT_THROW(ApkManifest::parse(QByteArray("<manifest package=\"x\"/>")), ApkReadError);
}

TEST(ApkManifestTest, APackageGivesItsManifestAndTheCpusOfItsNativeCode) {
    QTemporaryDir dir;
    // Returns the full path. The file is closed when the lambda ends, so the bytes are on disk
    // before anything opens that path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString apk = write(QStringLiteral("app.apk"),
                              zipOf({{"lib/arm64-v8a/libnotes.so", "elf"}, {"AndroidManifest.xml", sampleManifest()},
                                     {"lib/x86_64/libnotes.so", "elf"}, {"lib/arm64-v8a/libmore.so", "elf"}, {"classes.dex", "dex"}}));
    // The manifest is not the first entry, and arm64-v8a holds two libraries but is expected once
    // among the CPUs.
    const ApkFacts facts = ApkManifest::readNow(apk);
    EXPECT_EQ(facts.packageName, QStringLiteral("org.example.notes"));
    EXPECT_EQ(facts.abis, (QStringList{QStringLiteral("arm64-v8a"), QStringLiteral("x86_64")}));

    const QVariantMap map = facts.toMap();
    EXPECT_EQ(map.value(QStringLiteral("minSdk")).toInt(), 23);
    EXPECT_EQ(map.value(QStringLiteral("permissions")).toList().size(), 2);

    // A valid ZIP without a manifest and a file that is no ZIP must both end in ApkReadError.
    EXPECT_THROW(ApkManifest::readNow(write(QStringLiteral("none.apk"), zipOf({{"classes.dex", "dex"}}))), ApkReadError);
    EXPECT_THROW(ApkManifest::readNow(write(QStringLiteral("text.apk"), "not a zip")), ApkReadError);
    const QByteArray zip = zipOf({{"AndroidManifest.xml", sampleManifest()}});
    // Half of the archive lacks the directory at its end. Any std::exception passes here, a wider
    // net than in the checks above.
    EXPECT_THROW(ApkManifest::readNow(write(QStringLiteral("cut.apk"), zip.left(zip.size() / 2))), std::exception);
}

} // namespace
