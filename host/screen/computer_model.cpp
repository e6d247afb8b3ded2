/*
 * Reads short facts from a folder of small text files and fills the gaps, so that maker and model
 * both end up with some text.
 */
#include "host/screen/computer_model.h"

#include <QFile>
#include <QSet>

namespace parvolan::screen {

namespace {

// A file that cannot be opened, a blank one and a placeholder all come back empty, which is what
// the caller tests before falling back. Placeholders are matched exactly, case included, after the
// line feed is trimmed, so each spelling needs its own entry.
QString field(const QString& folder, const QString& name) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString value = QString::fromUtf8(file.read(256)).trimmed();
    // Boards that were never filled in by their maker say so in words; those are no names.
    static const QSet<QString> placeholders = {
        QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("To be filled by O.E.M."),
        QStringLiteral("System Product Name"), QStringLiteral("System manufacturer"),
        QStringLiteral("Default string"), QStringLiteral("Not Applicable"), QStringLiteral("None")};
    return placeholders.contains(value) ? QString() : value;
}

// Chassis types of the firmware tables that are portable computers.
bool portable(const QString& chassis) {
    static const QSet<int> types = {8, 9, 10, 14, 30, 31, 32};
    bool ok = false;
    const int type = chassis.toInt(&ok);
    return ok && types.contains(type);
}

} // namespace

ComputerModel ComputerModel::read(const QString& folder) {
    const QString root = folder.isEmpty() ? QStringLiteral("/sys/class/dmi/id") : folder;
    ComputerModel facts;
    facts.maker = field(root, QStringLiteral("sys_vendor"));
    facts.model = field(root, QStringLiteral("product_name"));
    // The chassis is read only when there is no model: "10" gives Laptop, while "3" gives
    // Computer, as does a missing file, whose empty text does not parse as a number.
    if (facts.model.isEmpty())
        facts.model = portable(field(root, QStringLiteral("chassis_type"))) ? QStringLiteral("Laptop")
                                                                            : QStringLiteral("Computer");
    if (facts.maker.isEmpty())
        facts.maker = QStringLiteral("Linux");
    return facts;
}

} // namespace parvolan::screen
