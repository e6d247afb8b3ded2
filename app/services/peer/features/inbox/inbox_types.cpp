/*
 * Judges text that another device supplied and carries the question about offered files to the
 * owner and back. The two checks answer plain yes or no without throwing, and the record reader in
 * part_records.cpp applies them again to what it finds on disk. filesQuestion packs an offer into
 * the general question form, and inboxDecisionOf turns the general answer back into a typed
 * decision.
 */
#include "app/services/peer/features/inbox/inbox_types.h"

#include "app/core/fs/security_utils.h"

#include <QRegularExpression>

namespace parvolan {

namespace {

// Characters that turn the direction of the text around: a name could show as another one.
bool turnsText(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

bool inboxNameOk(const QString& name) {
    const QString trimmed = name.trimmed();
    // Length is counted on the untrimmed name, in UTF-16 units and in bytes: 80 three-byte
    // characters pass the first limit but make 240 bytes and are refused.
    if (trimmed.isEmpty() || name.size() > 200 || name.toUtf8().size() > 230 || trimmed.startsWith(QLatin1Char('.')))
        return false;
    // Runs over the untrimmed name, so "a.txt" with a newline at its end is refused although
    // trimming would hide it.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F || turnsText(u))
            return false;
    }
    // The shared name check refuses the device names other systems keep for themselves.
    try {
        return SecurityUtils::validateFileName(trimmed).has_value();
    } catch (const SecurityException&) {
        return false;
    }
}

bool isBondId(const QString& text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{16,64}")));
    return form.match(text).hasMatch();
}

OwnerQuestion filesQuestion(QString device, const QList<InboxItem>& items, QDateTime deadline) {
    QVariantList files;
    files.reserve(items.size());
    for (const InboxItem& item : items)
        files.append(QVariantMap{{owner_words::kName, item.name}, {owner_words::kSize, item.size}});
    OwnerQuestion question;
    question.kind = OwnerQuestion::kFiles;
    question.device = std::move(device);
    question.what = {{owner_words::kItems, files}};
    question.deadline = std::move(deadline);
    return question;
}

std::optional<InboxDecision> inboxDecisionOf(const QVariant& answer) {
    if (answer.isNull() || !answer.isValid())
        return std::nullopt;
    const QString word = answer.toString();
    if (word == owner_words::kAccept)
        return InboxDecision::accept;
    if (word == owner_words::kAcceptAlways)
        return InboxDecision::acceptAlways;
    // An unfamiliar word counts as a refusal, so only the two exact words accept files.
    return InboxDecision::decline;
}

} // namespace parvolan
