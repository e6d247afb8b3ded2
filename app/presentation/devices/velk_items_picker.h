#pragma once

#include "app/services/files/local_entry.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

class LocalFilesService;

// The items picker's state: the folder shown below the storage root, its entries, and the
// files and folders ticked so far. Listings go through a root-confined file service, so the
// picker never shows anything outside the root; picking a folder takes in whatever was picked
// inside it, unless the picker is for files only (a send takes files, not folders). It never
// changes a file.
class VelkItemsPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Setting the root opens it; set `picked` first when the picker starts with a choice.
    Q_PROPERTY(QString root READ root WRITE setRoot NOTIFY rootChanged)
    Q_PROPERTY(QStringList picked READ picked WRITE setPicked NOTIFY pickedChanged)
    // Folders still open but cannot be ticked: for choosing files to send.
    Q_PROPERTY(bool filesOnly READ filesOnly WRITE setFilesOnly NOTIFY filesOnlyChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    // Each { path, name, folder, subtitle, kind, on, covered, pickable }; folders first, then by
    // name.
    // Told when the listing changes; a tick only tells `pickedChanged` (views ask `isOn`).
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY entriesChanged)
    Q_PROPERTY(QString error READ error NOTIFY entriesChanged)
    // The direction of the last move: into a folder (true) or up (false).
    Q_PROPERTY(bool forward READ forward NOTIFY folderChanged)
    Q_PROPERTY(bool atRoot READ atRoot NOTIFY folderChanged)
    Q_PROPERTY(QString placeText READ placeText NOTIFY folderChanged)
    Q_PROPERTY(QString upText READ upText NOTIFY folderChanged)
    Q_PROPERTY(QString shareText READ shareText NOTIFY pickedChanged)

public:
    static inline const QString kOutOfReach = QStringLiteral("This folder is out of reach.");

    explicit VelkItemsPickerModel(QObject* parent = nullptr);
    ~VelkItemsPickerModel() override;

    // Whether `path` lies strictly inside `folder`, by path components (not a text prefix).
    static bool isInside(const QString& path, const QString& folder);
    // Folders before files, each by lower-case name.
    static void sortForPicking(LocalEntries& entries);

    QString root() const { return m_root; }
    void setRoot(const QString& root);
    QStringList picked() const { return m_picked; }
    void setPicked(const QStringList& picked);
    bool filesOnly() const { return m_filesOnly; }
    void setFilesOnly(bool filesOnly);
    QString folder() const { return m_folder; }
    QVariantList entries() const;
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    bool forward() const { return m_forward; }
    bool atRoot() const { return m_folder == m_root; }
    QString placeText() const;
    QString upText() const;
    QString shareText() const;

    Q_INVOKABLE void open(const QString& folder, bool forward = true);
    Q_INVOKABLE void up();
    Q_INVOKABLE void toggle(const QString& path);
    Q_INVOKABLE bool isOn(const QString& path) const;
    Q_INVOKABLE bool isCovered(const QString& path) const;
    // Whether `path` may be ticked: always, unless the picker is for files only, where only a
    // file of the folder shown may.
    Q_INVOKABLE bool isPickable(const QString& path) const;

signals:
    void rootChanged();
    void pickedChanged();
    void filesOnlyChanged();
    void folderChanged();
    void entriesChanged();

private:
    void listed(int generation, LocalEntries entries);
    void failed(int generation, QString error);

    std::shared_ptr<LocalFilesService> m_files;
    QString m_root;
    QString m_folder;
    QStringList m_picked; // insertion order, no duplicates
    LocalEntries m_entries;
    QString m_error;
    bool m_loading = false;
    bool m_filesOnly = false;
    bool m_forward = true;
    int m_generation = 0;
    // Late listings check it: the model may be gone when they arrive.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
