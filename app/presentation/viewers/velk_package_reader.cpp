/*
 * Turns an Android package on disk into the texts and rows a QML page binds to. The path and warm
 * setters both lead to start(), which launches the load() coroutine once; load() awaits the
 * manifest and the file size, then passes a map of facts to show(), which stores it and announces
 * it with a single stateChanged. The text and row getters cache nothing: they work from m_facts on
 * every read, so a missing or wrongly typed entry becomes a fallback there and not an error.
 */
#include "app/presentation/viewers/velk_package_reader.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/local_files_service.h"
#include "app/services/viewers/apk_manifest.h"

#include <QFileInfo>

namespace parvolan {

namespace {

const QString kJoin = QStringLiteral("  ·  ");

// A missing key and a value of another type both give an empty string, which callers treat as
// absent; a number is not converted to text.
QString textOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Keeps "absent" apart from zero. Text is refused even when it would parse: the string "23" gives
// nullopt, the integer 23 gives 23.
std::optional<qint64> numberOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return value.isValid() && ok && value.typeId() != QMetaType::QString ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

VelkPackageReader::VelkPackageReader(QObject* parent)
    : QObject(parent) {}

VelkPackageReader::~VelkPackageReader() = default;

// Both setters try to start, since QML may assign the two properties in either order; whichever
// completes the pair launches the load.
void VelkPackageReader::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    start();
}

void VelkPackageReader::setWarm(bool warm) {
    if (m_warm == warm)
        return;
    m_warm = warm;
    emit warmChanged();
    start();
}

QString VelkPackageReader::androidVersion(int level) {
    // Built on the first call and shared afterwards; the values point at string literals, which
    // live as long as the program. A level without an entry takes the "API" form below, so a new
    // release needs a row here to be shown by name.
    static const QHash<int, const char*> names = {
        {16, "4.1"}, {17, "4.2"}, {18, "4.3"}, {19, "4.4"}, {21, "5.0"}, {22, "5.1"}, {23, "6"},
        {24, "7.0"}, {25, "7.1"}, {26, "8.0"}, {27, "8.1"}, {28, "9"},   {29, "10"},  {30, "11"},
        {31, "12"},  {32, "12L"}, {33, "13"},  {34, "14"},  {35, "15"},  {36, "16"},  {37, "17"},
    };
    if (const auto found = names.constFind(level); found != names.constEnd())
        return QStringLiteral("Android ") + QLatin1String(*found);
    return QStringLiteral("API ") + QString::number(level);
}

QString VelkPackageReader::permissionTitle(const QString& name, const QString& label) {
    QString title = label.trimmed();
    if (title.isEmpty()) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // "android.permission.READ_CONTACTS" becomes "read contacts" here; a name without a dot is
        // used whole.
        title = (dot >= 0 ? name.mid(dot + 1) : name).toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    // A name that ends in a dot leaves nothing after it, so the raw name is shown.
    if (title.isEmpty())
        return name;
    // Only the first letter changes, so capitals inside a label survive: "use NFC" becomes "Use
    // NFC".
    return title.left(1).toUpper() + title.mid(1);
}

QString VelkPackageReader::label() const {
    const QString label = textOf(m_facts, "label");
    return label.isEmpty() ? packageName() : label;
}

QString VelkPackageReader::packageName() const { return textOf(m_facts, "packageName"); }

QString VelkPackageReader::versionBadge() const {
    const QString name = textOf(m_facts, "versionName");
    return name.isEmpty() ? QStringLiteral("Build ") + QString::number(numberOf(m_facts, "versionCode").value_or(0))
                          : QStringLiteral("v") + name;
}

QVariantList VelkPackageReader::about() const {
    QVariantList rows;
    // The order of the calls below is the order of the rows on the page.
    const auto row = [&rows](const QString& title, const QString& subtitle, const QString& tone = {}) {
        rows.append(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}, {QStringLiteral("tone"), tone}});
    };
    const QString versionName = textOf(m_facts, "versionName");
    row(QStringLiteral("Version ") + (versionName.isEmpty() ? QStringLiteral("-") : versionName),
        QStringLiteral("Build ") + QString::number(numberOf(m_facts, "versionCode").value_or(0)));
    // The size is -1 while unknown, and then the row is left out; zero is still shown.
    if (m_size >= 0)
        row(LocalFilesService::formatSize(m_size), QStringLiteral("Download size"));
    // The target level is only a subtitle here, so without a minimum level neither is shown.
    if (const auto min = numberOf(m_facts, "minSdk")) {
        const auto target = numberOf(m_facts, "targetSdk");
        row(QStringLiteral("Needs ") + androidVersion(int(*min)) + QLatin1Char('+'),
            target ? QStringLiteral("Made for ") + androidVersion(int(*target)) : QString());
    }
    // A missing entry reads the same as an empty list: both are shown as no native code.
    const QStringList abis = m_facts.value(QStringLiteral("abis")).toStringList();
    row(abis.isEmpty() ? QStringLiteral("Runs on any CPU") : abis.join(QStringLiteral(", ")),
        abis.isEmpty() ? QStringLiteral("No native code inside") : QStringLiteral("Native code for these CPUs"));
    QStringList inside;
    for (const auto& [key, noun] : {std::pair{"activities", "screens"}, std::pair{"services", "services"},
                                    std::pair{"receivers", "receivers"}, std::pair{"providers", "providers"}}) {
        // Missing and zero counts are both dropped, so 12 activities and 3 services alone give "12
        // screens  ·  3 services".
        if (const qint64 n = numberOf(m_facts, key).value_or(0); n > 0)
            inside.append(QString::number(n) + QLatin1Char(' ') + QLatin1String(noun));
    }
    if (!inside.isEmpty())
        row(QStringLiteral("Inside"), inside.join(kJoin));
    if (m_facts.value(QStringLiteral("debuggable")).toBool())
        row(QStringLiteral("Debug build"), QStringLiteral("Made for testing, not from a store"), QStringLiteral("warning"));
    return rows;
}

QVariantList VelkPackageReader::permissions() const {
    QVariantList list;
    for (const QVariant& item : m_facts.value(QStringLiteral("permissions")).toList()) {
        // Entries that are not maps are skipped, so one odd entry does not cost the rest of the
        // list.
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap permission = item.toMap();
        const QString name = textOf(permission, "name");
        const QString label = textOf(permission, "label").trimmed();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // With a label the subtitle is the short name, such as "READ_CONTACTS"; without one the
        // title is already made from that part, so the subtitle gives the full name.
        list.append(QVariantMap{{QStringLiteral("title"), permissionTitle(name, label)},
                                {QStringLiteral("subtitle"), label.isEmpty() ? name : name.mid(dot + 1)}});
    }
    // Compares without regard to case, and equal titles keep the order they have in the facts, so
    // the list does not shuffle between reads.
    std::stable_sort(list.begin(), list.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("title")).toString().toLower() <
               b.toMap().value(QStringLiteral("title")).toString().toLower();
    });
    return list;
}

void VelkPackageReader::show(const QVariantMap& facts, qint64 size) {
    m_facts = facts;
    m_size = size;
    // All the fields are set before the signal, because bindings read the getters again as soon as
    // it is emitted.
    m_state = QStringLiteral("ready");
    emit stateChanged();
}

void VelkPackageReader::start() {
    // m_started is never cleared, so one object loads at most once, and a failed read is not tried
    // again.
    if (m_started || !m_warm || m_path.isEmpty())
        return;
    m_started = true;
    m_state = QStringLiteral("loading");
    emit stateChanged();
    startDetached(load(this, m_path), QStringLiteral("VelkPackageReader"));
}

// Static, with its arguments by value: the coroutine may outlive the reader, so it holds its own
// path and a pointer that turns null when the reader is destroyed.
Task<void> VelkPackageReader::load(QPointer<VelkPackageReader> self, QString path) {
    std::optional<QVariantMap> facts;
    qint64 size = -1;
    try {
        const ApkFacts read = co_await ApkManifest::read(path);
        // Stored before the size is awaited: if only that second step throws, the facts are still
        // shown, with size -1 and no size row.
        facts = read.toMap();
        auto work = [path] { return QFileInfo(path).size(); };
        size = co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        // Any failure to read the package is shown as "can't read": nothing is left loading.
        LoggingService::info(QStringLiteral("A package could not be read: ") + QString::fromUtf8(e.what()),
                             QStringLiteral("VelkPackageReader"));
    }
    // The reader may have been destroyed during the awaits, so this check has to come before any
    // use of self.
    if (!self)
        co_return;
    if (!facts) {
        self->m_state = QStringLiteral("failed");
        emit self->stateChanged();
        co_return;
    }
    self->show(*facts, size);
}

} // namespace parvolan
