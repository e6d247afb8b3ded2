#include "host/file_drag.h"

#include "host/drag_picture.h"
#include "host/file_drop_target.h"
#include "host/promised_files.h"

#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

namespace parvolan {

namespace {

QStringList stringsOf(const QVariant& value) {
    QStringList strings;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return strings;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString)
            strings.append(item.toString());
    }
    return strings;
}

// The promised items as the library sends them, or nothing when any is malformed: each a map
// with a name that is one path component and a folder flag.
std::optional<QList<PromisedFiles::Item>> promisedItemsOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<PromisedFiles::Item> items;
    for (const QVariant& entry : value.toList()) {
        const QVariantMap item = entry.toMap();
        const QVariant name = item.value(QStringLiteral("name"));
        if (name.typeId() != QMetaType::QString)
            return std::nullopt;
        const QString text = name.toString();
        if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..") ||
            text.contains(QLatin1Char('/')) || text.contains(QChar(0)))
            return std::nullopt;
        items.append({text, item.value(QStringLiteral("isDirectory")).toBool()});
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

} // namespace

FileDrag::FileDrag(toolkit::BinaryMessenger& messenger, QWindow* window, QClipboard* clipboard)
    : m_channel(messenger, QStringLiteral("parvolan/files"))
    , m_window(window)
    , m_pasteboard(clipboard)
    , m_self(std::make_shared<FileDrag*>(this)) {
    m_runDrag = [](QDrag& drag) { return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction); };
    m_leftButtonDown = [] { return bool(QGuiApplication::mouseButtons() & Qt::LeftButton); };
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<FileDrag*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
            else
                result.success();
        });
    if (m_window) {
        m_dropTarget = std::make_unique<FileDropTarget>(*this);
        m_window->installEventFilter(m_dropTarget.get());
    }
}

// The channel's handler holds only a weak link, so it needs no undoing here (the messenger may
// already be gone when the registry's features are destroyed at exit).
FileDrag::~FileDrag() {
    if (m_window && m_dropTarget)
        m_window->removeEventFilter(m_dropTarget.get());
}

void FileDrag::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariantMap arguments = call.argumentMap();
    if (call.method == QLatin1String("startDrag"))
        startDrag(arguments, result);
    else if (call.method == QLatin1String("startPromiseDrag"))
        startPromiseDrag(arguments, result);
    else
        answerPasteboard(call.method, arguments, result);
}

void FileDrag::answerPasteboard(const QString& method, const QVariantMap& arguments,
                                const toolkit::MethodResult& result) {
    if (method == QLatin1String("writeFiles")) {
        switch (m_pasteboard.writeFiles(stringsOf(arguments.value(QStringLiteral("paths"))))) {
        case Pasteboard::WriteOutcome::Written:
            result.success();
            break;
        case Pasteboard::WriteOutcome::NoFiles:
            result.error(QStringLiteral("no_files"), QStringLiteral("These files are no longer here"));
            break;
        case Pasteboard::WriteOutcome::Refused:
            result.error(QStringLiteral("pasteboard"), QStringLiteral("The pasteboard took nothing"));
            break;
        }
    } else if (method == QLatin1String("readFiles")) {
        result.success(QVariant(m_pasteboard.readFiles()));
    } else if (method == QLatin1String("stamp")) {
        result.success(m_pasteboard.readFiles().isEmpty() ? QVariant() : QVariant(m_pasteboard.changeCount()));
    } else if (method == QLatin1String("holdText")) {
        const QVariant text = arguments.value(QStringLiteral("text"));
        result.success(m_pasteboard.holdText(text.typeId() == QMetaType::QString ? text.toString() : QString()));
    } else if (method == QLatin1String("copyInto")) {
        const QVariant folder = arguments.value(QStringLiteral("folder"));
        const Pasteboard::Written written =
            m_pasteboard.copyInto(folder.typeId() == QMetaType::QString ? folder.toString() : QString());
        switch (written.outcome) {
        case Pasteboard::Written::Outcome::files:
        case Pasteboard::Written::Outcome::nothing:
            result.success(QVariant(written.files));
            break;
        // No message of its own: the library words it.
        case Pasteboard::Written::Outcome::unreadable:
            result.error(QStringLiteral("unreadable"), QString());
            break;
        case Pasteboard::Written::Outcome::notSaved:
            result.error(QStringLiteral("not_saved"), written.reason);
            break;
        }
    } else if (method == QLatin1String("changeCount")) {
        result.success(m_pasteboard.changeCount());
    } else {
        result.notImplemented();
    }
}

bool FileDrag::mayDrag(const toolkit::MethodResult& result) const {
    if (!m_window) {
        result.error(QStringLiteral("no_window"), QStringLiteral("The window is not ready"));
        return false;
    }
    // A drag takes over a press that is still down; without one it would never end.
    if (!m_leftButtonDown()) {
        result.error(QStringLiteral("no_mouse"), QStringLiteral("The mouse button is up"));
        return false;
    }
    return true;
}

void FileDrag::startDrag(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    if (!mayDrag(result))
        return;
    const QStringList paths = Pasteboard::existing(stringsOf(arguments.value(QStringLiteral("paths"))));
    if (paths.isEmpty()) {
        result.error(QStringLiteral("no_files"), QStringLiteral("These files are no longer here"));
        return;
    }
    m_dragged = paths;
    m_droppedHere = false;
    result.success();
    // The desktop's drag runs its own event loop until the drop; the answer goes out first.
    QTimer::singleShot(0, this, [self = std::weak_ptr<FileDrag*>(m_self), paths] {
        if (const auto alive = self.lock())
            (*alive)->runDrag(paths);
    });
}

void FileDrag::startPromiseDrag(const QVariantMap& arguments, const toolkit::MethodResult& result) {
    if (!mayDrag(result))
        return;
    const QVariant id = arguments.value(QStringLiteral("id"));
    const std::optional<QList<PromisedFiles::Item>> items = promisedItemsOf(arguments.value(QStringLiteral("items")));
    if ((id.typeId() != QMetaType::Int && id.typeId() != QMetaType::LongLong) || !items) {
        result.error(QStringLiteral("bad_items"), QStringLiteral("These items cannot be dragged"));
        return;
    }
    // A folder only this user can enter, so nobody else sees or swaps what is written there.
    auto folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("parvolan-drag-XXXXXX")));
    if (!folder->isValid()) {
        result.error(QStringLiteral("no_folder"), QStringLiteral("There is no room to get these files ready"));
        return;
    }
    const QString path = folder->path();
    m_promiseFolders.push_back(std::move(folder));
    while (m_promiseFolders.size() > kKeptPromiseFolders)
        m_promiseFolders.pop_front();
    QVariantList names;
    for (const PromisedFiles::Item& item : *items)
        names.append(QVariantMap{{QStringLiteral("name"), item.name}, {QStringLiteral("isDirectory"), item.isDirectory}});
    result.success();
    QTimer::singleShot(0, this, [self = std::weak_ptr<FileDrag*>(m_self), id = id.toInt(), names, path] {
        if (const auto alive = self.lock())
            (*alive)->runPromiseDrag(id, names, path);
    });
}

void FileDrag::runPromiseDrag(int id, QVariantList names, QString folder) {
    QList<PromisedFiles::Item> items;
    QStringList shown;
    for (const QVariant& name : names) {
        const QVariantMap item = name.toMap();
        items.append({item.value(QStringLiteral("name")).toString(), item.value(QStringLiteral("isDirectory")).toBool()});
        shown.append(QDir(folder).filePath(items.last().name));
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(new PromisedFiles(m_channel, id, std::move(items), folder));
    drag->setPixmap(dragImage(shown));
    drag->setHotSpot(QPoint(DragPicture::kHotX, DragPicture::kHotY));
    releasePointer();
    m_runDrag(*drag);
    // Not deleted here: see runDrag.
    pointerBack();
}

QPixmap FileDrag::dragImage(const QStringList& paths) {
    return QPixmap::fromImage(DragPicture::of(paths));
}

void FileDrag::runDrag(QStringList paths) {
    auto* drag = new QDrag(this);
    drag->setMimeData(Pasteboard::fileData(paths, false).release());
    drag->setPixmap(dragImage(paths));
    drag->setHotSpot(QPoint(DragPicture::kHotX, DragPicture::kHotY));
    releasePointer();
    const Qt::DropAction action = m_runDrag(*drag);
    // The drag is not deleted here: another application asks for its data only after the drop,
    // when the run is over, so the desktop's drag machinery keeps it until that application says
    // it is done and then deletes it.
    const QStringList dragged = std::exchange(m_dragged, {});
    if (!m_droppedHere && action == Qt::MoveAction && !dragged.isEmpty())
        m_channel.invokeMethodDetached(QStringLiteral("dragEnded"), QVariantMap{{QStringLiteral("paths"), dragged},
                                                                                {QStringLiteral("moved"), true}});
    m_droppedHere = false;
    pointerBack();
}

void FileDrag::pointerBack() {
    if (m_window) {
        // The scene saw no pointer while the drag had it; tell it where the pointer is now.
        const QPointF local = m_window->mapFromGlobal(QCursor::pos());
        QMouseEvent moved(QEvent::MouseMove, local, QCursor::pos(), Qt::NoButton, Qt::NoButton,
                          QGuiApplication::keyboardModifiers());
        QCoreApplication::sendEvent(m_window, &moved);
    }
}

void FileDrag::releasePointer() {
    if (!m_window)
        return;
    // The drag takes the pointer, so the window's scene would never see the button go up.
    const QPointF local = m_window->mapFromGlobal(QCursor::pos());
    QMouseEvent release(QEvent::MouseButtonRelease, local, QCursor::pos(), Qt::LeftButton, Qt::NoButton,
                        QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(m_window, &release);
}

} // namespace parvolan
