#include "app/services/viewers/apk_manifest.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace parvolan {

namespace {

[[noreturn]] void fail(const char* why) { throw ApkReadError(why); }

// Bounds-checked little-endian reads over the manifest's bytes.
class Bytes {
public:
    explicit Bytes(const QByteArray& data)
        : m_data(data) {}
    qsizetype size() const { return m_data.size(); }
    bool has(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at <= m_data.size() - length; }
    quint32 u8(qint64 at) const { return uchar(at8(at)); }
    quint32 u16(qint64 at) const { return u8(at) | (u8(at + 1) << 8); }
    quint32 u32(qint64 at) const { return u16(at) | (u16(at + 2) << 16); }

private:
    char at8(qint64 at) const {
        if (!has(at, 1))
            fail("read past the end of the manifest");
        return m_data.at(qsizetype(at));
    }
    const QByteArray& m_data;
};

constexpr quint32 kXmlType = 0x0003;
constexpr quint32 kStringPool = 0x0001;
constexpr quint32 kResourceMap = 0x0180;
constexpr quint32 kStartElement = 0x0102;
constexpr quint32 kUtf8Flag = 0x100;
constexpr quint32 kNoIndex = 0xFFFFFFFF;
// The attribute value types the manifest uses.
constexpr quint32 kTypeString = 0x03;
constexpr quint32 kTypeIntDec = 0x10;
constexpr quint32 kTypeIntHex = 0x11;
constexpr quint32 kTypeBoolean = 0x12;

struct StringPool {
    QStringList strings;
};

StringPool readPool(const Bytes& bytes, qint64 start, qint64 size) {
    if (!bytes.has(start, 28))
        fail("short string pool");
    const quint32 count = bytes.u32(start + 8);
    const quint32 flags = bytes.u32(start + 16);
    const quint32 stringsStart = bytes.u32(start + 20);
    const quint32 headerSize = bytes.u16(start + 2);
    if (count > quint32(size / 4) || !bytes.has(start + headerSize, qint64(count) * 4))
        fail("string pool too large");
    StringPool pool;
    pool.strings.reserve(count);
    const bool utf8 = flags & kUtf8Flag;
    for (quint32 i = 0; i < count; ++i) {
        qint64 at = start + stringsStart + bytes.u32(start + headerSize + qint64(i) * 4);
        if (at >= start + size)
            fail("string outside its pool");
        if (utf8) {
            // Its length in characters, then in bytes, each one or two bytes long.
            at += (bytes.u8(at) & 0x80) ? 2 : 1;
            qint64 length = bytes.u8(at);
            if (length & 0x80) {
                length = ((length & 0x7F) << 8) | bytes.u8(at + 1);
                at += 2;
            } else {
                at += 1;
            }
            if (!bytes.has(at, length) || at + length > start + size)
                fail("string past its pool");
            QByteArray text;
            text.reserve(length);
            for (qint64 k = 0; k < length; ++k)
                text.append(char(bytes.u8(at + k)));
            pool.strings.append(QString::fromUtf8(text));
        } else {
            qint64 length = bytes.u16(at);
            if (length & 0x8000) {
                length = ((length & 0x7FFF) << 16) | bytes.u16(at + 2);
                at += 4;
            } else {
                at += 2;
            }
            if (!bytes.has(at, length * 2) || at + length * 2 > start + size)
                fail("string past its pool");
            QString text;
            text.reserve(length);
            for (qint64 k = 0; k < length; ++k)
                text.append(QChar(char16_t(bytes.u16(at + k * 2))));
            pool.strings.append(text);
        }
    }
    return pool;
}

// Android's resource ids of the attributes read here, for manifests whose names were stripped.
QString nameOfResource(quint32 id) {
    switch (id) {
    case 0x01010001: return QStringLiteral("label");
    case 0x01010003: return QStringLiteral("name");
    case 0x0101000f: return QStringLiteral("debuggable");
    case 0x0101020c: return QStringLiteral("minSdkVersion");
    case 0x0101021b: return QStringLiteral("versionCode");
    case 0x0101021c: return QStringLiteral("versionName");
    case 0x01010270: return QStringLiteral("targetSdkVersion");
    default: return {};
    }
}

struct Attribute {
    QString name;
    quint32 type = 0;
    quint32 data = 0;
    QString text; // for strings
};

} // namespace

QVariantMap ApkFacts::toMap() const {
    QVariantMap map{{QStringLiteral("packageName"), packageName},
                    {QStringLiteral("label"), label.isEmpty() ? packageName : label},
                    {QStringLiteral("versionCode"), versionCode},
                    {QStringLiteral("debuggable"), debuggable},
                    {QStringLiteral("abis"), abis},
                    {QStringLiteral("activities"), activities},
                    {QStringLiteral("services"), services},
                    {QStringLiteral("receivers"), receivers},
                    {QStringLiteral("providers"), providers}};
    if (versionName)
        map.insert(QStringLiteral("versionName"), *versionName);
    if (minSdk)
        map.insert(QStringLiteral("minSdk"), *minSdk);
    if (targetSdk)
        map.insert(QStringLiteral("targetSdk"), *targetSdk);
    QVariantList list;
    for (const QString& permission : permissions)
        list.append(QVariantMap{{QStringLiteral("name"), permission}});
    map.insert(QStringLiteral("permissions"), list);
    return map;
}

ApkFacts ApkManifest::parse(const QByteArray& manifest) {
    const Bytes bytes(manifest);
    if (!bytes.has(0, 8) || bytes.u16(0) != kXmlType)
        fail("not a compiled manifest");
    const qint64 end = std::min<qint64>(bytes.u32(4), bytes.size());
    StringPool pool;
    QList<quint32> resources;
    ApkFacts facts;
    QSet<QString> permissions;
    const auto string = [&](quint32 index) -> QString {
        return index < quint32(pool.strings.size()) ? pool.strings.at(index) : QString();
    };
    qint64 at = bytes.u16(2);
    while (at + 8 <= end) {
        const quint32 type = bytes.u16(at);
        const quint32 headerSize = bytes.u16(at + 2);
        const qint64 size = bytes.u32(at + 4);
        if (size < 8 || size > end - at || headerSize > size)
            fail("bad chunk size");
        if (type == kStringPool) {
            pool = readPool(bytes, at, size);
        } else if (type == kResourceMap) {
            for (qint64 k = at + headerSize; k + 4 <= at + size; k += 4)
                resources.append(bytes.u32(k));
        } else if (type == kStartElement) {
            const qint64 ext = at + headerSize;
            const QString element = string(bytes.u32(ext + 4));
            const qint64 attributesStart = ext + bytes.u16(ext + 8);
            const quint32 attributeSize = bytes.u16(ext + 10);
            const quint32 count = bytes.u16(ext + 12);
            if (attributeSize < 20 || attributesStart + qint64(count) * attributeSize > at + size)
                fail("attributes past their element");
            QHash<QString, Attribute> attributes;
            for (quint32 i = 0; i < count; ++i) {
                const qint64 a = attributesStart + qint64(i) * attributeSize;
                const quint32 nameIndex = bytes.u32(a + 4);
                QString name = string(nameIndex);
                if (name.isEmpty() && nameIndex < quint32(resources.size()))
                    name = nameOfResource(resources.at(nameIndex));
                Attribute attribute{name, bytes.u8(a + 15), bytes.u32(a + 16), {}};
                const quint32 raw = bytes.u32(a + 8);
                if (attribute.type == kTypeString)
                    attribute.text = string(attribute.data);
                else if (raw != kNoIndex)
                    attribute.text = string(raw);
                attributes.insert(name, attribute);
            }
            const auto number = [&](const char* key) -> std::optional<qint64> {
                const auto found = attributes.constFind(QLatin1String(key));
                if (found == attributes.constEnd())
                    return std::nullopt;
                if (found->type == kTypeIntDec || found->type == kTypeIntHex)
                    return qint64(found->data);
                bool ok = false;
                const qint64 value = found->text.toLongLong(&ok);
                return ok ? std::optional<qint64>(value) : std::nullopt;
            };
            const auto text = [&](const char* key) -> std::optional<QString> {
                const auto found = attributes.constFind(QLatin1String(key));
                if (found == attributes.constEnd() || found->text.isEmpty())
                    return std::nullopt;
                return found->text;
            };
            if (element == QLatin1String("manifest")) {
                facts.packageName = text("package").value_or(QString());
                facts.versionCode = number("versionCode").value_or(0);
                facts.versionName = text("versionName");
            } else if (element == QLatin1String("uses-sdk")) {
                if (const auto min = number("minSdkVersion"))
                    facts.minSdk = int(*min);
                if (const auto target = number("targetSdkVersion"))
                    facts.targetSdk = int(*target);
            } else if (element == QLatin1String("uses-permission") || element == QLatin1String("uses-permission-sdk-23")) {
                if (const auto name = text("name"); name && !permissions.contains(*name)) {
                    permissions.insert(*name);
                    facts.permissions.append(*name);
                }
            } else if (element == QLatin1String("application")) {
                const auto found = attributes.constFind(QStringLiteral("debuggable"));
                facts.debuggable = found != attributes.constEnd() && found->type == kTypeBoolean && found->data != 0;
                facts.label = text("label").value_or(QString());
            } else if (element == QLatin1String("activity") || element == QLatin1String("activity-alias")) {
                ++facts.activities;
            } else if (element == QLatin1String("service")) {
                ++facts.services;
            } else if (element == QLatin1String("receiver")) {
                ++facts.receivers;
            } else if (element == QLatin1String("provider")) {
                ++facts.providers;
            }
        }
        at += size;
    }
    if (facts.packageName.isEmpty())
        fail("the manifest names no package");
    return facts;
}

ApkFacts ApkManifest::readNow(const QString& path) {
    if (!QFileInfo(path).isFile())
        fail("not a file");
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        fail("not a ZIP");
    QByteArray manifest;
    bool found = false;
    QStringList abis;
    archive_entry* entry = nullptr;
    for (int seen = 0; seen < kMaxEntries; ++seen) {
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            fail("damaged package");
        const char* raw = archive_entry_pathname(entry);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        if (name == QLatin1String("AndroidManifest.xml") && !found) {
            const la_int64_t size = archive_entry_size(entry);
            if (archive_entry_size_is_set(entry) && size > kMaxManifestBytes)
                fail("manifest too large");
            char buffer[16 * 1024];
            for (;;) {
                const la_ssize_t read = archive_read_data(reader.get(), buffer, sizeof buffer);
                if (read < 0)
                    fail("damaged manifest");
                if (read == 0)
                    break;
                manifest.append(buffer, qsizetype(read));
                if (manifest.size() > kMaxManifestBytes)
                    fail("manifest too large");
            }
            found = true;
        } else if (name.startsWith(QLatin1String("lib/"))) {
            const QString abi = name.section(QLatin1Char('/'), 1, 1);
            if (!abi.isEmpty() && name.count(QLatin1Char('/')) >= 2 && !abis.contains(abi))
                abis.append(abi);
        }
    }
    if (!found)
        fail("no manifest");
    ApkFacts facts = parse(manifest);
    facts.abis = abis;
    return facts;
}

} // namespace parvolan
