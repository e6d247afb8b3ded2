#pragma once

#include "app/core/async/task.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// One question a feature puts to the owner of this device: of which kind (the kind says which
// sheet shows it and how its answer reads), from which device, about what, until when, and what
// stands when no answer comes.
struct OwnerQuestion {
    static inline const QString kFiles = QStringLiteral("files");
    static inline const QString kPreview = QStringLiteral("preview");
    static inline const QString kCast = QStringLiteral("cast");
    static inline const QString kRelay = QStringLiteral("relay");
    static inline const QString kConnect = QStringLiteral("connect");

    QString kind;
    // The asking device's name as the owner knows it.
    QString device;
    // What the kind's sheet shows; each kind documents its own keys where it asks.
    QVariantMap what;
    // On the desk's clock: past it the question is over and `defaultAnswer` stands.
    QDateTime deadline;
    QVariant defaultAnswer;
    // Completes when the asker no longer waits for the answer (the device gave up).
    std::optional<toolkit::Completer<void>> withdrawn;
};

// The words questions carry, shared by the features that ask and the sheets that show them.
namespace owner_words {
// "files": `kItems`, a list of maps with `kName` and `kSize`; answered `kAccept`, `kAcceptAlways`
// or `kDecline`.
inline const QString kItems = QStringLiteral("files");
inline const QString kName = QStringLiteral("name");
inline const QString kSize = QStringLiteral("size");
inline const QString kAccept = QStringLiteral("accept");
inline const QString kAcceptAlways = QStringLiteral("acceptAlways");
inline const QString kDecline = QStringLiteral("decline");
// "preview": the file's `kName`; "cast": its `kTitle` and `kMode` (the mode's name). Both are
// answered true or false.
inline const QString kTitle = QStringLiteral("title");
inline const QString kMode = QStringLiteral("mode");
} // namespace owner_words

// Where features ask the owner. The answer always comes: the owner's, or the question's default
// once its deadline passed, when nobody shows questions of its kind, or when showing it failed.
class OwnerDesk {
public:
    virtual ~OwnerDesk() = default;
    virtual Task<QVariant> ask(OwnerQuestion question) = 0;
    // Whether someone shows questions of `kind` now; features that refuse outright when nobody
    // could be asked read it before they ask.
    virtual bool shows(const QString& kind) const = 0;
    // The clock deadlines are kept on.
    virtual QDateTime now() const = 0;
};

// The one desk of this device: each question goes to whoever shows its kind now (the window's
// approval desk for most kinds, the cast screen for casts), and the deadline and the default
// answer are applied here, once, for every kind.
class OwnerQuestions : public OwnerDesk {
public:
    // Shows a question and yields the owner's answer; nothing when it closed unanswered.
    using Shower = std::function<Task<std::optional<QVariant>>(OwnerQuestion question)>;

    // `now` is the wall clock unless given.
    explicit OwnerQuestions(std::function<QDateTime()> now = {});

    Task<QVariant> ask(OwnerQuestion question) override;
    bool shows(const QString& kind) const override;
    QDateTime now() const override;

    // Makes `shower` the one that shows questions of `kind` from now on, replacing any earlier
    // one; `owner` says whose it is.
    void answerWith(const void* owner, const QString& kind, Shower shower);
    // Takes back every kind `owner` shows, unless another owner replaced it meanwhile.
    void stopAnswering(const void* owner);

private:
    struct Showing {
        const void* owner = nullptr;
        Shower shower;
    };
    std::function<QDateTime()> m_now;
    QHash<QString, Showing> m_showing;
};

} // namespace parvolan
