// The transfers page keeps each moving row while its progress changes: a row made anew at every
// step would lose a press on its Stop button that began on the old one.

#include "app/core/store/settings_store.h"
#include "app/presentation/transfers/velk_transfer_rows.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/test_env.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// The row item showing the transfer `id`, if any.
QQuickItem* rowOf(QQuickItem* item, const QString& id) {
    const QVariant entry = item->property("entry");
    if (entry.isValid() && entry.toMap().value(QStringLiteral("id")).toString() == id)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = rowOf(child, id))
            return found;
    return nullptr;
}

TEST(VelkTransfersPage, AMovingRowStaysTheSameItemWhileItsProgressChanges) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    qint64 micros = 1'000'000'000'000;
    TransferCenter center(store, [&micros] { return micros; });
    VelkTransferRows rows(center, nullptr);
    const QString id = center.begin(QStringLiteral("movie.mkv"), QStringLiteral("Phone"), VelkTransferDirection::sent, 1000);
    center.update(id, 100, 1000);

    QQuickWindow window;
    window.resize(800, 600);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parvolan.Desktop\nVelkTransfersPage {}", QUrl(QStringLiteral("qrc:/transfers_page_test.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto* page = qobject_cast<QQuickItem*>(made.get());
    ASSERT_TRUE(page) << component.errorString().toStdString();
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(800, 600));
    page->setProperty("rows", QVariant::fromValue<QObject*>(&rows));
    ASSERT_TRUE(test::runUntil([&] { return rows.moving().size() == 1; }));
    ASSERT_TRUE(test::runUntil([&] { return rowOf(page, id) != nullptr; }))
        << rows.moving().first().toMap().value(QStringLiteral("id")).toString().toStdString() << " / " << id.toStdString();
    const QPointer<QQuickItem> first = rowOf(page, id);

    for (const qint64 bytes : {300, 500, 700}) {
        micros += 1'000'000;
        center.update(id, bytes, 1000);
        // The page shows the new progress...
        ASSERT_TRUE(test::runUntil([&] {
            QQuickItem* row = rowOf(page, id);
            return row && row->property("entry").toMap().value(QStringLiteral("progress")).toDouble() >= bytes / 1000.0 - 1e-9;
        }));
        test::drainEvents();
        // ...in the row it had.
        ASSERT_TRUE(first) << "the row was made anew at " << bytes;
        EXPECT_EQ(rowOf(page, id), first.data());
    }
    test::await(center.flush());
}

} // namespace
} // namespace parvolan
