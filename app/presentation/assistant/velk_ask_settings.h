#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class AskService;
class LanguageModel;

// The settings card's two switches: reading inside files, with its progress, and smart
// answers from the on-device model, offered only where a model can run.
class VelkAskSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // The bar shows grey while reading is stopped or waits.
    Q_PROPERTY(bool resting READ resting NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // Known only once the runtime was tried, which may come after the card is made.
    Q_PROPERTY(bool smartShown READ smartShown NOTIFY changed)
    Q_PROPERTY(bool smartOn READ smartOn NOTIFY changed)
    Q_PROPERTY(bool smartFailed READ smartFailed NOTIFY changed)
    Q_PROPERTY(QString smartStatus READ smartStatus NOTIFY changed)
public:
    explicit VelkAskSettings(QObject* parent = nullptr);

    bool searching() const;
    double progress() const;
    bool resting() const;
    QString status() const;
    bool smartShown() const;
    bool smartOn() const;
    bool smartFailed() const;
    QString smartStatus() const;

    // Off holds the reading; search still finds what was read.
    Q_INVOKABLE void setSearching(bool on);
    // Installs a model the person downloaded into their Downloads folder; without one, asks
    // for a file to be picked (pickWanted).
    Q_INVOKABLE void turnSmartOn();
    // Installs the model from the file the person picked (a local file URL or path).
    Q_INVOKABLE void installPicked(const QString& file);
    Q_INVOKABLE void turnSmartOff();

signals:
    void changed();
    // No downloaded model was found: the person picks the model file.
    void pickWanted();

private:
    static Task<void> turningOn(QPointer<VelkAskSettings> self, QPointer<LanguageModel> model);

    QPointer<AskService> m_ask;
    QPointer<LanguageModel> m_model;
};

} // namespace parvolan
