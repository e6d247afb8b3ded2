#pragma once

#include "app/services/device_links/device_links.h"
#include "app/services/file_server/web_access_records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// A device asking to connect, as the owner is asked about it.
struct ConnectQuestion {
    QString name;
    bool hasDeviceId = false;
    bool known = false;
    bool offersBack = false;
    std::optional<QString> code;
    // What the device may already use here ("sound", "camera", "files"); the sheet starts
    // with these switched on and no others.
    QStringList usesOn;
};

// The words and contents of the owner's questions: what each question sheet shows, built
// here so that a sheet only lays them out. Names that come from devices and browsers stay
// plain text; the sheets show them as such.
class ApprovalWords {
public:
    // An offer of files: the title, the size line, the first three files as rows (name,
    // size, kind) and the line about the rest.
    static QVariantMap files(const QString& device, const QList<OfferedFile>& items);
    static QString filesTitle(const QString& device, int count);
    static QString moreFiles(int count);
    // A browser that reaches this device through a paired device.
    static QVariantMap relay(const RelayQuestion& ask);
    // A browser that asks for the web file server.
    static QVariantMap browser(const WebAccessAsk& ask);
    // A device that asks to connect.
    static QVariantMap connect(const ConnectQuestion& question);
    // A device that wants to show one of its files here: the title, the file's name and what
    // accepting does.
    static QVariantMap preview(const QString& device, const QString& file);
    // The toast once offered files have landed.
    static QString received(const QString& device, int count);
    // How assistive technology reads a code the owner compares; `who` shows the same code.
    static QString codeSpoken(const QString& code, const QString& who);
    static QString codeLine(const QString& who);
};

// The same words for QML.
class VelkApprovalWords : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString codeSpoken(const QString& code, const QString& who) const {
        return ApprovalWords::codeSpoken(code, who);
    }
    Q_INVOKABLE QString codeLine(const QString& who) const { return ApprovalWords::codeLine(who); }
};

} // namespace parvolan
