/*
 * Exercises dragging files in and out of a window, and copying and pasting through the clipboard,
 * with both ends of the channel in one process. Drops arrive as Qt events sent straight to the
 * window, while drags out and clipboard work start as calls from the library end, which the
 * fixture plays. What the host tells the library lands in a shared list that the tests compare by
 * order and content. Drags out run no real drag: a test sets the button check and the drag runner
 * before it starts one. Messages travel through the event loop, so it has to be pumped before
 * anything is checked.
 */
#include "host/file_drag.h"
#include "host/promised_files.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

using Call = std::pair<QString, QVariant>;

// Plays the library for the host under test. The members depend on their order: the host object is
// built from the messenger and the window above it, and destruction runs in reverse, so both
// outlive it. Moving the host object up would hand it members that are not yet constructed.
class FileDragTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QWindow window;
    toolkit::Messenger messenger;
    FileDrag files{messenger.hostEnd(), &window, QGuiApplication::clipboard()};
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/files")};
    QList<Call> heard;
    // What the library replies to "dragOver". A null QVariant stands for a library that gives no
    // verdict, which is a different case from answering false.
    QVariant dragOverAnswer = true;

    void SetUp() override {
        library.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            heard.append({call.method, call.arguments});
            // Only "dragOver" gets a real value back. Other methods succeed with null, so a
            // notification from the host is never left without an answer.
            result.success(call.method == QLatin1String("dragOver") ? dragOverAnswer : QVariant());
        });
    }

    // Creates a one-byte file in the temporary folder and returns its full path. The QFile closes
    // when the function returns, so the byte is on disk before the caller uses the path. The open
    // is checked with EXPECT because ASSERT works only in functions that return void.
    QString file(const QString& name) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        return out.fileName();
    }

    // The answer as the library sees it; an error reads "<code>: <message>".
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        // Failures are turned into strings so that a test can compare a refusal with the same
        // EXPECT_EQ it uses for a value. An error with code "no_mouse" and message "The mouse
        // button is up" reads "no_mouse: The mouse button is up".
        try {
            return await(library.call(method, arguments));
        } catch (const toolkit::PlatformException& e) {
            return e.code() + QStringLiteral(": ") + e.message();
        } catch (const toolkit::MissingPluginException&) {
            return QStringLiteral("<not implemented>");
        }
    }

    // Builds the data a file manager would offer, as file URLs. The caller owns it and has to keep
    // it alive through the events that carry it, since those hold just a pointer.
    static std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }

    // Sends one drag event to the window; answers whether it was taken and with which action.
    std::pair<bool, Qt::DropAction> send(QEvent::Type type, QPoint at, const QMimeData* data,
                                         Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one pointer to the
        // base can hold whichever of the three is built and still read its action afterwards.
        std::unique_ptr<QDropEvent> event;
        if (type == QEvent::DragEnter)
            event = std::make_unique<QDragEnterEvent>(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        else if (type == QEvent::DragMove)
            event = std::make_unique<QDragMoveEvent>(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        else
            event = std::make_unique<QDropEvent>(QPointF(at), offered, data, Qt::LeftButton, Qt::NoModifier);
        // Start from refused, so that an accepted event at the end means a handler took it.
        event->setAccepted(false);
        QCoreApplication::sendEvent(&window, event.get());
        // Pumping here lets the host's message reach the library and the reply come back before
        // the next event is sent. A verdict given for one event is thus known when the following
        // one arrives.
        drainEvents();
        return {event->isAccepted(), event->dropAction()};
    }

    // A leave event carries neither a position nor data, so what the host does with it depends on
    // what it remembers from the events before.
    void leave() {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(&window, &event);
        drainEvents();
    }

    QStringList methodsHeard() const {
        QStringList methods;
        for (const Call& c : heard)
            methods.append(c.first);
        return methods;
    }
};

// Four events give three messages: the enter, the move to a new point and the drop. The source
// offers both copy and move, which makes the copy in the result the host's own choice and not the
// sole action on offer.
TEST_F(FileDragTest, FilesDraggedOverTheWindowAreReportedAndDroppedAsCopies) {
    const QStringList paths = {file("a.txt"), file("b b.txt")};
    const auto data = filesData(paths);

    const auto entered = send(QEvent::DragEnter, {10, 20}, data.get());
    send(QEvent::DragMove, {10, 20}, data.get()); // the same point: nothing new is sent
    send(QEvent::DragMove, {30, 40}, data.get());
    const auto dropped = send(QEvent::Drop, {30, 40}, data.get());

    // Another application's drag is taken as a copy, so it never deletes what it offered.
    EXPECT_TRUE(entered.first);
    EXPECT_EQ(entered.second, Qt::CopyAction);
    EXPECT_TRUE(dropped.first);
    EXPECT_EQ(dropped.second, Qt::CopyAction);
    // Stops the test on a wrong count, because the checks below index into the list.
    ASSERT_EQ(methodsHeard(), (QStringList{"dragOver", "dragOver", "drop"}));
    // Positions arrive as doubles although the events were sent with whole numbers. The paths come
    // with the first message.
    EXPECT_EQ(heard[0].second, (QVariantMap{{"x", 10.0}, {"y", 20.0}, {"own", false}, {"copy", true},
                                            {"paths", QVariantList{paths[0], paths[1]}}}));
    // The second "dragOver" of the same drag leaves the paths out, and the drop repeats them.
    // Comparing whole maps also catches a key too many.
    EXPECT_EQ(heard[1].second, (QVariantMap{{"x", 30.0}, {"y", 40.0}, {"own", false}, {"copy", true}}));
    EXPECT_EQ(heard[2].second, (QVariantMap{{"x", 30.0}, {"y", 40.0}, {"own", false}, {"copy", true},
                                            {"paths", QVariantList{paths[0], paths[1]}}}));
}

TEST_F(FileDragTest, ALibraryThatDoesNotSayYesRefusesTheDrop) {
    // Null and not false: a missing verdict must count as a refusal. The enter's own result is not
    // checked, because the first verdict comes only after that event was sent; the move and the
    // drop follow it.
    dragOverAnswer = QVariant();
    const auto data = filesData({file("a.txt")});
    send(QEvent::DragEnter, {5, 5}, data.get());
    const auto moved = send(QEvent::DragMove, {6, 6}, data.get());
    const auto dropped = send(QEvent::Drop, {6, 6}, data.get());
    EXPECT_FALSE(moved.first);
    EXPECT_FALSE(dropped.first);
    // A refused drop must also stay silent, or the library would take in files the source believes
    // were turned down.
    EXPECT_FALSE(methodsHeard().contains(QStringLiteral("drop")));
}

TEST_F(FileDragTest, LeavingSendsDragExitAndDragsWithoutFilesPassBy) {
    const auto data = filesData({file("a.txt")});
    send(QEvent::DragEnter, {5, 5}, data.get());
    leave();
    EXPECT_EQ(methodsHeard(), (QStringList{"dragOver", "dragExit"}));
    // The exit carries no arguments, so a null value is expected here and not an empty map.
    EXPECT_EQ(heard[1].second, QVariant());

    // Emptied so that the check below covers the whole text drag. Its leave must not produce a
    // "dragExit" either, since no "dragOver" was sent for it.
    heard.clear();
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    const auto entered = send(QEvent::DragEnter, {5, 5}, &text);
    leave();
    EXPECT_FALSE(entered.first);
    EXPECT_TRUE(heard.isEmpty());

    // Another device's files on their way out of this window: nothing is fetched for them here.
    QTemporaryDir folder;
    // The promise is built on the host's own channel, so an attempt to fetch its item would reach
    // the fixture's handler and show up in the list. An empty list therefore rules out a fetch as
    // well as a "dragOver".
    PromisedFiles promised(files.channel(), 1, {{QStringLiteral("notes.txt"), false}}, folder.path());
    const auto over = send(QEvent::DragEnter, {5, 5}, &promised);
    send(QEvent::DragMove, {9, 9}, &promised);
    const auto dropped = send(QEvent::Drop, {9, 9}, &promised);
    EXPECT_FALSE(over.first);
    EXPECT_FALSE(dropped.first);
    EXPECT_TRUE(heard.isEmpty());
}

// Goes through the two refusals first and then two runs that differ only in the action the
// receiver chose. A drag that ended as a move is reported with the paths that were offered, so the
// library can learn that the files left their place.
TEST_F(FileDragTest, StartDragOffersTheExistingFilesAsUrisAndReportsAMoveAway) {
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    // The middle path is never created. It has to drop out without spoiling the drag or the order
    // of the other two.
    const QVariantMap arguments{{"paths", QVariantList{a, dir.filePath("gone.txt"), b}}};

    files.setButtonCheck([] { return false; });
    EXPECT_EQ(call(QStringLiteral("startDrag"), arguments), QStringLiteral("no_mouse: The mouse button is up"));

    files.setButtonCheck([] { return true; });
    // With the button held, the remaining reason to refuse is that none of the paths exists. One
    // missing path among existing ones is not an error, as the run below shows.
    EXPECT_EQ(call(QStringLiteral("startDrag"), QVariantMap{{"paths", QVariantList{dir.filePath("gone.txt")}}}),
              QStringLiteral("no_files: These files are no longer here"));

    QList<QUrl> offered;
    QStringList types;
    Qt::DropAction outcome = Qt::MoveAction;
    // Stands in for the real drag loop, which would wait for a person. It captures by reference,
    // so changing the outcome later alters the next run without installing a new runner.
    files.setDragRunner([&](QDrag& drag) {
        offered = drag.mimeData()->urls();
        types = drag.mimeData()->formats();
        return outcome;
    });
    EXPECT_EQ(call(QStringLiteral("startDrag"), arguments), QVariant());
    // The end of the drag comes as a separate call from the host, so it is waited for and not
    // assumed to have arrived together with the answer to "startDrag".
    ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(offered, (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    EXPECT_TRUE(types.contains(QStringLiteral("text/uri-list")));
    // The reported paths are the two that were offered, without the missing one. Reading through
    // value(0) gives an empty pair instead of going out of range.
    EXPECT_EQ(heard.value(0), (Call{"dragEnded", QVariantMap{{"paths", QVariantList{a, b}}, {"moved", true}}}));

    // A copy tells the library nothing.
    heard.clear();
    // Cleared because the wait below takes a filled list as its sign that the second run has
    // happened.
    offered.clear();
    outcome = Qt::CopyAction;
    call(QStringLiteral("startDrag"), arguments);
    ASSERT_TRUE(runUntil([&] { return !offered.isEmpty(); }));
    // Gives a wrongly sent "dragEnded" time to arrive. Without this the empty list could merely
    // mean that the message was still on its way.
    drainEvents();
    EXPECT_TRUE(heard.isEmpty());
}

// Follows one counter through four changes and one refusal: files written (+1), a refused write
// (still +1), text held (+2), empty text held (+3), and text set from outside the channel (+4).
TEST_F(FileDragTest, FilesAndTextGoThroughTheClipboardAndEachChangeCountsOnce) {
    const QString a = file("a.txt");
    const QString b = file("b.txt");
    // The counter is compared with its value at the start, so the test does not depend on how
    // often the clipboard changed before it.
    const qint64 start = call(QStringLiteral("changeCount")).toLongLong();

    EXPECT_EQ(call(QStringLiteral("writeFiles"), QVariantMap{{"paths", QVariantList{a, dir.filePath("no"), b}}}),
              QVariant());
    // The missing path is left out and the order of the others is kept. Writing two files counts
    // as one change.
    EXPECT_EQ(call(QStringLiteral("readFiles")).toStringList(), (QStringList{a, b}));
    EXPECT_EQ(call(QStringLiteral("changeCount")).toLongLong(), start + 1);
    // The stamp matches the change count while the files written through the channel are on the
    // clipboard. It turns null further down, once text has replaced them.
    EXPECT_EQ(call(QStringLiteral("stamp")).toLongLong(), start + 1);
    // A file manager pastes them as copied files.
    const QMimeData* onClipboard = QGuiApplication::clipboard()->mimeData();
    // The list starts with the verb, followed by one encoded URL per line and no newline at the
    // end. The comparison is exact, so a trailing newline would fail it.
    EXPECT_EQ(onClipboard->data(QString::fromLatin1(Pasteboard::kCopiedFilesType)),
              "copy\n" + QUrl::fromLocalFile(a).toEncoded() + "\n" + QUrl::fromLocalFile(b).toEncoded());

    // Nothing that exists: refused, and the clipboard keeps what it had.
    EXPECT_EQ(call(QStringLiteral("writeFiles"), QVariantMap{{"paths", QVariantList{dir.filePath("no")}}}),
              QStringLiteral("no_files: These files are no longer here"));
    EXPECT_EQ(call(QStringLiteral("readFiles")).toStringList(), (QStringList{a, b}));
    // A refused write must not move the counter, or the library would take it for new clipboard
    // content.
    EXPECT_EQ(call(QStringLiteral("changeCount")).toLongLong(), start + 1);

    const QVariant held = call(QStringLiteral("holdText"), QVariantMap{{"text", QStringLiteral("hello")}});
    // "holdText" answers with the count its own change produced, so the caller can later tell
    // whether the clipboard still holds that text.
    EXPECT_EQ(held.toLongLong(), start + 2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    EXPECT_EQ(call(QStringLiteral("stamp")), QVariant());
    EXPECT_EQ(call(QStringLiteral("readFiles")).toStringList(), QStringList{});
    EXPECT_EQ(call(QStringLiteral("changeCount")), held);

    // Without a text: the empty string replaces what was there.
    EXPECT_EQ(call(QStringLiteral("holdText")).toLongLong(), start + 3);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    // A change made by someone else counts too.
    QGuiApplication::clipboard()->setText(QStringLiteral("elsewhere"));
    EXPECT_EQ(call(QStringLiteral("changeCount")).toLongLong(), start + 4);
}

// What the clipboard holds that is not files is written as a file of a fixed name into the
// folder asked for: text, a picture; files and a folder that is not there give nothing.
TEST_F(FileDragTest, CopiedTextAndPicturesAreWrittenIntoTheFolderAskedFor) {
    const QString into = dir.filePath("paste");
    // The folder has to exist beforehand: the last check of this test shows that one which is not
    // there yields nothing.
    ASSERT_TRUE(QDir().mkpath(into));
    QGuiApplication::clipboard()->setText(QStringLiteral("a note"));
    const QStringList written = call(QStringLiteral("copyInto"), QVariantMap{{"folder", into}}).toStringList();
    ASSERT_EQ(written, QStringList{into + "/Pasted text.txt"});
    QFile text(written.first());
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), "a note");

    // The picture goes straight to the static function, without the clipboard. The clipboard
    // therefore keeps "a note" to the end of the test.
    auto picture = std::make_unique<QMimeData>();
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    const QStringList drawn = Pasteboard::writeContent(picture.get(), into).files;
    ASSERT_EQ(drawn, QStringList{into + "/Pasted image.png"});
    // Loading the file again proves that it is a readable picture of the same 4 by 3 pixels and
    // not just a file with the right name.
    EXPECT_EQ(QImage(drawn.first()).size(), QSize(4, 3));

    auto files = std::make_unique<QMimeData>();
    files->setUrls({QUrl::fromLocalFile(file("a.txt"))});
    // File managers often offer the names as text beside the URLs. The URLs decide: this text must
    // not become a note.
    files->setText(QStringLiteral("a.txt"));
    EXPECT_TRUE(Pasteboard::writeContent(files.get(), into).files.isEmpty()) << "files are pasted as themselves";
    // The clipboard still holds "a note" here, so the empty answer comes from the folder and not
    // from a lack of content.
    EXPECT_TRUE(call(QStringLiteral("copyInto"), QVariantMap{{"folder", dir.filePath("none")}}).toStringList().isEmpty());
}

// A clipboard that offers a picture or text whose data does not come is told apart from an empty
// one; nothing is written for it.
TEST_F(FileDragTest, CopiedContentThatCannotBeReadIsNotAnEmptyClipboard) {
    using Outcome = Pasteboard::Written::Outcome;
    const QString into = dir.filePath("unread");
    ASSERT_TRUE(QDir().mkpath(into));
    auto broken = std::make_unique<QMimeData>();
    // The type is announced but its bytes do not decode. That has to be reported as unreadable,
    // because "nothing" would claim that the clipboard was empty.
    broken->setData(QStringLiteral("image/png"), "not a picture");
    EXPECT_EQ(Pasteboard::writeContent(broken.get(), into).outcome, Outcome::unreadable);
    auto pngBytes = std::make_unique<QMimeData>();
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    // Encodes a real picture in memory, so the data below offers PNG bytes without the ready image
    // that setImageData would supply.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    pngBytes->setData(QStringLiteral("image/png"), png);
    EXPECT_EQ(Pasteboard::writeContent(pngBytes.get(), into).files, QStringList{into + "/Pasted image.png"})
        << "a picture offered only as PNG bytes is decoded here";
    auto emptyText = std::make_unique<QMimeData>();
    emptyText->setData(QStringLiteral("text/plain"), QByteArray());
    // The same empty text is judged twice. From elsewhere it counts as data that failed to come;
    // with the third argument true it is simply nothing, which fits an empty text put there
    // through "holdText".
    EXPECT_EQ(Pasteboard::writeContent(emptyText.get(), into).outcome, Outcome::unreadable);
    EXPECT_EQ(Pasteboard::writeContent(emptyText.get(), into, true).outcome, Outcome::nothing)
        << "an empty text of this program's own is empty";
    EXPECT_EQ(Pasteboard::writeContent(std::make_unique<QMimeData>().get(), into).outcome, Outcome::nothing);

    // A folder that takes no file says why: here a folder stands where the text would go.
    const QString taken = dir.filePath("taken");
    // Makes a folder with the exact name the text file would get, so opening that name for writing
    // fails while the parent folder itself exists.
    ASSERT_TRUE(QDir().mkpath(taken + "/Pasted text.txt"));
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("a note"));
    const Pasteboard::Written refused = Pasteboard::writeContent(text.get(), taken);
    EXPECT_EQ(refused.outcome, Outcome::notSaved);
    EXPECT_FALSE(refused.reason.isEmpty());
}

TEST_F(FileDragTest, ReadsTheCopiedFilesListOfAFileManager) {
    auto data = std::make_unique<QMimeData>();
    // Four lines in, two paths out: the verb "cut" is skipped, "%20" is decoded to a space, and
    // the https entry is dropped because it is no local file.
    data->setData(QString::fromLatin1(Pasteboard::kCopiedFilesType),
                  "cut\nfile:///home/u/a%20b.txt\nhttps://example.invalid/x\nfile:///home/u/c.txt");
    EXPECT_EQ(Pasteboard::filePaths(data.get()), (QStringList{"/home/u/a b.txt", "/home/u/c.txt"}));
}

} // namespace

TEST_F(FileDragTest, APromisedDragWritesEachItemOnlyWhenTheReceiverTakesTheDrop) {
    QStringList asked;
    // Takes the place of the fixture's handler, so this test keeps its own record of the paths it
    // was asked to write.
    library.setMethodCallHandler([&asked](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method != QLatin1String("writePromise")) {
            result.success();
            return;
        }
        const QVariantMap arguments = call.argumentMap();
        const QString path = arguments.value("path").toString();
        asked.append(path);
        // The library fetches the first item; the second one's device went away.
        if (arguments.value("index").toInt() == 0 && arguments.value("id").toInt() == 7) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("whole");
            result.success();
        } else {
            // The second item fails on purpose. It has to vanish from the offered files without
            // taking the first one with it.
            result.error(QStringLiteral("failed"), QStringLiteral("The device went away"));
        }
    });
    const QVariantMap arguments{{"id", 7},
                                {"items", QVariantList{QVariantMap{{"name", "notes.txt"}, {"isDirectory", false}},
                                                       QVariantMap{{"name", "Photos"}, {"isDirectory", true}}}}};

    files.setButtonCheck([] { return false; });
    EXPECT_EQ(call(QStringLiteral("startPromiseDrag"), arguments), QStringLiteral("no_mouse: The mouse button is up"));
    files.setButtonCheck([] { return true; });
    // A name that could reach outside the drag's folder is refused whole.
    for (const char* bad : {"..", "a/b", ""}) {
        // The button counts as held by now, so the refusal can only come from the name: a step to
        // the parent folder, a path separator, or nothing at all.
        EXPECT_EQ(call(QStringLiteral("startPromiseDrag"),
                       QVariantMap{{"id", 8}, {"items", QVariantList{QVariantMap{{"name", bad}}}}}),
                  QStringLiteral("bad_items: These items cannot be dragged"));
    }

    QStringList before;
    QList<QUrl> dropped;
    QList<QUrl> again;
    bool ran = false;
    bool marked = false;
    files.setDragRunner([&](QDrag& drag) {
        // This window's own drop places tell a promise by its mark, which fetches nothing.
        marked = drag.mimeData()->formats().contains("application/x-parvolan-promised-files") &&
                 !drag.mimeData()->data("application/x-parvolan-promised-files").isEmpty();
        // Copied after the formats and the mark were read and before the URLs are. If looking at
        // the mark had triggered a fetch, this copy would not be empty.
        before = asked;
        // The receiver asks for the items when the user drops them, and may ask twice.
        dropped = drag.mimeData()->urls();
        again = drag.mimeData()->urls();
        ran = true;
        return Qt::CopyAction;
    });
    EXPECT_EQ(call(QStringLiteral("startPromiseDrag"), arguments), QVariant());
    ASSERT_TRUE(runUntil([&] { return ran; }));
    EXPECT_TRUE(marked);
    EXPECT_TRUE(before.isEmpty());
    // Two reads of two items would make four requests if nothing were remembered. The count of two
    // shows that the failed item is not tried again either.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked.at(0).endsWith("/notes.txt"));
    EXPECT_TRUE(asked.at(1).endsWith("/Photos"));
    // Only what arrived is offered, and nothing is fetched twice.
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.at(0), QUrl::fromLocalFile(asked.at(0)));
    EXPECT_EQ(again, dropped);
    // Opened after the run has ended, so the written file must last longer than the drag itself.
    QFile arrived(dropped.at(0).toLocalFile());
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "whole");
    // Nobody but this user may look into the folder the items are written to.
    EXPECT_EQ(QFileInfo(QFileInfo(asked.at(0)).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());
}

// Another application asks for a drag's data only after the drop, when the drag's run is over:
// the drag, and the promise behind it, must still be there to answer.
TEST_F(FileDragTest, ADragsDataOutlivesItsRunForAReceiverThatAsksAfterTheDrop) {
    const QString local = file("a.txt");
    library.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (call.method == QLatin1String("writePromise")) {
            QFile out(call.argumentMap().value("path").toString());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("late");
        }
        result.success();
    });
    files.setButtonCheck([] { return true; });
    // A QPointer turns null when its object is deleted, so it can show whether a drag still exists
    // without touching freed memory.
    QList<QPointer<QDrag>> runs;
    files.setDragRunner([&](QDrag& drag) {
        runs.append(&drag);
        return Qt::CopyAction;
    });
    call(QStringLiteral("startDrag"), QVariantMap{{"paths", QVariantList{local}}});
    call(QStringLiteral("startPromiseDrag"),
         QVariantMap{{"id", 3}, {"items", QVariantList{QVariantMap{{"name", "notes.txt"}, {"isDirectory", false}}}}});
    ASSERT_TRUE(runUntil([&] { return runs.size() == 2; }));
    // Lets whatever was queued at the end of the runs happen first, so the drags are looked at
    // after the event loop has moved on.
    drainEvents();

    ASSERT_TRUE(runs.at(0));
    // The first drag must answer even though a second one has been started since. Keeping only the
    // latest drag would fail here.
    EXPECT_EQ(runs.at(0)->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(local)});
    ASSERT_TRUE(runs.at(1));
    // This read is the first request for the promised item. The fetch therefore starts after the
    // run has returned, and the channel behind the promise must still work.
    const QList<QUrl> promised = runs.at(1)->mimeData()->urls();
    ASSERT_EQ(promised.size(), 1);
    QFile arrived(promised.at(0).toLocalFile());
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "late");
}
