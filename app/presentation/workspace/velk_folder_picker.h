#pragma once

#include "app/core/async/task.h"
#include "app/services/files/local_entry.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

// The folder picker's state: the folder on show inside a root the user may not leave, its
// subfolders, the crumbs back up, the quick places at the root, and the words of the sheet.
// It changes nothing on disk except when the user makes a folder. Listings run in workers; one
// that lands after the user moved on is dropped.
class VelkFolderPicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set before `begin`.
    Q_PROPERTY(QString root READ root WRITE setRoot NOTIFY wordsChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY wordsChanged)
    Q_PROPERTY(QString start READ start WRITE setStart NOTIFY wordsChanged)
    Q_PROPERTY(bool move READ move WRITE setMove NOTIFY wordsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY wordsChanged)
    Q_PROPERTY(QString action READ action WRITE setAction NOTIFY wordsChanged)

    Q_PROPERTY(QString heading READ heading NOTIFY wordsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY wordsChanged)
    Q_PROPERTY(QString verb READ verb NOTIFY wordsChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool forward READ forward NOTIFY folderChanged)
    // [{ label, path }], "Storage" first.
    Q_PROPERTY(QVariantList crumbs READ crumbs NOTIFY folderChanged)
    // The quick place of the folder on show: { tint, icon } (the folder colour and no icon otherwise).
    Q_PROPERTY(QVariantMap look READ look NOTIFY folderChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY listChanged)
    Q_PROPERTY(QString error READ error NOTIFY listChanged)
    // [{ name, path, tint, icon }], by name.
    Q_PROPERTY(QVariantList folders READ folders NOTIFY listChanged)
    // At the root only: the folders named in the quick-places table, in its order.
    Q_PROPERTY(QVariantList places READ places NOTIFY listChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listChanged)
    Q_PROPERTY(QString emptyBody READ emptyBody NOTIFY wordsChanged)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY folderChanged)
    Q_PROPERTY(bool canChoose READ canChoose NOTIFY listChanged)

public:
    explicit VelkFolderPicker(QObject* parent = nullptr);
    ~VelkFolderPicker() override;

    QString root() const { return m_root; }
    void setRoot(const QString& root);
    QString source() const { return m_source; }
    void setSource(const QString& source);
    QString start() const { return m_start; }
    void setStart(const QString& start);
    bool move() const { return m_move; }
    void setMove(bool move);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString action() const { return m_action; }
    void setAction(const QString& action);

    QString heading() const;
    QString subtitle() const;
    QString verb() const;
    QString folder() const { return m_folder; }
    bool forward() const { return m_forward; }
    QVariantList crumbs() const;
    QVariantMap look() const { return lookOf(m_folder); }
    bool loading() const { return !m_folders && !m_error; }
    QString error() const { return m_error.value_or(QString()); }
    QVariantList folders() const;
    QVariantList places() const;
    QString countText() const;
    QString emptyBody() const;
    QString primaryLabel() const;
    bool alreadyHere() const;
    bool canChoose() const;

    // Opens the start folder: the source's folder, else `start`, else the root; a folder
    // outside the root opens the root, one that is gone its nearest ancestor that is there.
    Q_INVOKABLE void begin();
    // Goes to `path`; nothing when it is the folder on show.
    Q_INVOKABLE void go(const QString& path, bool forward);
    // Makes a folder named `name` in the folder on show and opens it; a failure is toasted.
    Q_INVOKABLE void newFolder(const QString& name);

    // Where a picker starts for `path` inside `root` (both normalised absolute). Touches the disk.
    static QString startIn(const QString& root, const QString& path);
    // The quick-places table: the place of a lower-case folder name, or nothing.
    static std::optional<QVariantMap> quickPlace(const QString& lowerName);

signals:
    void wordsChanged();
    void folderChanged();
    void listChanged();
    // A folder was made and is opening.
    void folderMade(const QString& path);

private:
    struct Alive {
        VelkFolderPicker* owner = nullptr;
        int generation = 0;
    };
    static Task<void> openStart(std::shared_ptr<Alive> alive, int generation, QString root, QString path);
    static Task<void> list(std::shared_ptr<Alive> alive, int generation, QString root, QString folder);
    static Task<void> make(std::shared_ptr<Alive> alive, QString root, QString folder, QString name);
    void open(const QString& path, bool forward);
    QString nameOf(const QString& path) const;
    QVariantMap lookOf(const QString& path) const;
    QString normalisedRoot() const;

    QString m_root;
    QString m_source;
    QString m_start;
    bool m_move = false;
    QString m_title;
    QString m_action;
    QString m_folder;
    bool m_forward = true;
    std::optional<LocalEntries> m_folders;
    std::optional<QString> m_error;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

} // namespace parvolan
