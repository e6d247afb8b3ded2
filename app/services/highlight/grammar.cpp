/*
 * Turns JSON grammar text into linked rule objects and hands out one shared Grammar per name.
 * Compilation takes two passes: parsing creates the rules while keeping includes as bare names,
 * then resolving replaces those names with pointers into the finished rules. Rule numbers and
 * scope numbers are drawn from the owning set, so they stay distinct across its grammars. One
 * recursive mutex guards the set, because a lookup compiles while holding it and compiling asks
 * for scope numbers in turn.
 */
#include "app/services/highlight/grammar.h"

#include "app/core/log/logging_service.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <variant>

namespace parvolan {

namespace {

// Includes may name lists that include others; a chain this long is a loop.
constexpr int kMaxIncludeDepth = 8;

using Item = std::variant<GrammarRule*, QString>;
using Items = std::vector<Item>;

// An empty pattern is refused although it is a valid expression; this is also how a region with no
// "end" fails, since a missing key reads as an empty string.
QRegularExpression compilePattern(const QString& pattern, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    if (pattern.isEmpty() || !re.isValid())
        throw GrammarError("pattern does not compile: " + pattern.toStdString());
    // Compiles the expression now rather than during the first matches.
    re.optimize();
    return re;
}

// Builds the grammar's rules from JSON; the lists that rules hold are resolved once every
// repository entry is known, since entries may include each other.
class Compiler {
public:
    Compiler(GrammarSet& set, Grammar& grammar, bool ignoreCase, int& nextRuleId)
        : m_set(set), m_grammar(grammar), m_ignoreCase(ignoreCase), m_nextRuleId(nextRuleId) {}

    // A missing list counts as empty, while any other value that is not an array throws. An entry
    // with "include" is kept as a name only, and its other keys are ignored.
    Items parseList(const QJsonValue& value) {
        Items items;
        if (value.isUndefined())
            return items;
        if (!value.isArray())
            throw GrammarError("rules must be a list");
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isObject())
                throw GrammarError("a rule must be an object");
            const QJsonObject object = entry.toObject();
            if (object.contains(QLatin1String("include")))
                items.emplace_back(object.value(QLatin1String("include")).toString());
            else
                items.emplace_back(parseRule(object));
        }
        return items;
    }

    void setRepository(const QJsonObject& repository) {
        for (auto it = repository.begin(); it != repository.end(); ++it)
            m_repository.insert(it.key(), parseList(it.value()));
    }

    // Flattens a list, putting an included list's rules where the include stood, so the listed
    // order, which decides ties between matches, is kept. Rules are shared by pointer, not copied.
    // A region is not descended into, so a region in "#block" may include "#block" again; but a
    // list "#a" that directly includes "#a" goes through depths 1 to 8 and throws at 9.
    std::vector<const GrammarRule*> resolve(const Items& items, int depth = 0) {
        std::vector<const GrammarRule*> rules;
        if (depth > kMaxIncludeDepth)
            throw GrammarError("includes nest too deep");
        for (const Item& item : items) {
            if (const auto* rule = std::get_if<GrammarRule*>(&item)) {
                rules.push_back(*rule);
                continue;
            }
            const QString& name = std::get<QString>(item);
            const Items* included = nullptr;
            if (name == QLatin1String("$self"))
                included = &m_root;
            else if (name.startsWith(QLatin1Char('#')) && m_repository.contains(name.mid(1)))
                included = &m_repository[name.mid(1)];
            else
                throw GrammarError("unknown include: " + name.toStdString());
            const std::vector<const GrammarRule*> more = resolve(*included, depth + 1);
            rules.insert(rules.end(), more.begin(), more.end());
        }
        return rules;
    }

    // Needs the repository set first. m_root must be filled before anything is resolved, because
    // "$self" reads it, and m_children is complete only once both the repository and the root have
    // been parsed.
    void finish(const QJsonValue& rootRules) {
        m_root = parseList(rootRules);
        m_grammar.root = resolve(m_root);
        for (auto& [rule, items] : m_children)
            rule->rules = resolve(items);
    }

private:
    int scope(const QJsonObject& object, const char* key) {
        const QString name = object.value(QLatin1String(key)).toString();
        return name.isEmpty() ? -1 : m_set.scopeId(name);
    }

    // Shapes are tried in the order words, match, begin, so a rule with several of these keys
    // takes the first. The grammar owns the rule on the heap, so the returned pointer stays good
    // while the owned list grows.
    GrammarRule* parseRule(const QJsonObject& object) {
        auto rule = std::make_unique<GrammarRule>();
        // Must be unique in the set: the highlighter indexes one cache with id * 2 for the pattern
        // and id * 2 + 1 for the end, so rule 3 uses slots 6 and 7.
        rule->id = m_nextRuleId++;
        rule->scope = scope(object, "scope");
        if (object.contains(QLatin1String("words"))) {
            QStringList words;
            for (const QJsonValue& word : object.value(QLatin1String("words")).toArray()) {
                if (!word.isString() || word.toString().isEmpty())
                    throw GrammarError("words must be non-empty texts");
                words.append(QRegularExpression::escape(word.toString()));
            }
            if (words.isEmpty())
                throw GrammarError("words must not be empty");
            // The closing \b makes the order of words harmless: for "in|int" on the text "int",
            // "in" matches first, fails the boundary, and "int" is tried next.
            rule->pattern = compilePattern(QStringLiteral("\\b(?:%1)\\b").arg(words.join(QLatin1Char('|'))), m_ignoreCase);
        } else if (object.contains(QLatin1String("match"))) {
            rule->pattern = compilePattern(object.value(QLatin1String("match")).toString(), m_ignoreCase);
        } else if (object.contains(QLatin1String("begin"))) {
            rule->kind = GrammarRule::Kind::region;
            rule->pattern = compilePattern(object.value(QLatin1String("begin")).toString(), m_ignoreCase);
            rule->end = compilePattern(object.value(QLatin1String("end")).toString(), m_ignoreCase);
            rule->beginScope = scope(object, "beginScope");
            rule->endScope = scope(object, "endScope");
            rule->language = object.value(QLatin1String("language")).toString();
            // Only the unresolved items are stored here; finish() fills in the region's rules.
            // Parsing the inner list may itself append nested regions, which then come before this
            // one.
            m_children.emplace_back(rule.get(), parseList(object.value(QLatin1String("rules"))));
        } else {
            throw GrammarError("a rule needs match, words, begin or include");
        }
        GrammarRule* raw = rule.get();
        m_grammar.owned.push_back(std::move(rule));
        return raw;
    }

    GrammarSet& m_set;
    Grammar& m_grammar;
    bool m_ignoreCase;
    int& m_nextRuleId;
    Items m_root;
    QHash<QString, Items> m_repository;
    // Each region with its unresolved list; the rule pointers are borrowed from the grammar.
    std::vector<std::pair<GrammarRule*, Items>> m_children;
};

} // namespace

GrammarSet::GrammarSet(QString folder) : m_folder(std::move(folder)) {}

GrammarSet& GrammarSet::builtIn() {
    // Read-only data compiled into the program, like the language tables: one per process.
    static GrammarSet set(QStringLiteral(":/parvolan/grammars"));
    return set;
}

std::unique_ptr<Grammar> GrammarSet::compile(const QString& name, const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw GrammarError("not a JSON object");
    const QJsonObject object = document.object();
    auto grammar = std::make_unique<Grammar>();
    grammar->name = name;
    // Held while compiling, since the rule counter is passed by reference and shared by the whole
    // set.
    std::lock_guard lock(m_mutex);
    Compiler compiler(*this, *grammar, object.value(QLatin1String("ignoreCase")).toBool(), m_nextRuleId);
    compiler.setRepository(object.value(QLatin1String("repository")).toObject());
    compiler.finish(object.value(QLatin1String("rules")));
    return grammar;
}

// The lock covers reading and compiling too, so a second thread asking for the same name waits and
// then finds the result. The returned pointer lasts as long as the set, which never drops an
// entry.
const Grammar* GrammarSet::grammar(const QString& name) {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_grammars.constFind(name); found != m_grammars.constEnd())
        return found->get();
    std::shared_ptr<const Grammar> compiled;
    // Names come from the language table, but keep them to plain file names all the same.
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9_]+$"));
    if (plainName.match(name).hasMatch()) {
        QFile file(m_folder + QLatin1Char('/') + name + QStringLiteral(".json"));
        if (file.open(QIODevice::ReadOnly)) {
            try {
                compiled = compile(name, file.readAll());
            } catch (const GrammarError& error) {
                LoggingService::warning(QStringLiteral("grammar %1 is broken").arg(name), QStringLiteral("Highlight"), LogError(error));
            }
        }
    }
    // A null result is stored as well, so a missing or broken file is not opened again on later
    // calls.
    m_grammars.insert(name, compiled);
    return compiled.get();
}

int GrammarSet::scopeId(const QString& name) {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_scopeIds.constFind(name); found != m_scopeIds.constEnd())
        return *found;
    // The number is the name's index in m_scopes: with three names held, a new one gets 3. Names
    // are only appended, so numbers already stored in rules stay valid.
    const int id = int(m_scopes.size());
    m_scopes.append(name);
    m_scopeIds.insert(name, id);
    return id;
}

// Any number out of range, including the -1 that means no scope, gives an empty string.
QString GrammarSet::scopeName(int id) const {
    std::lock_guard lock(m_mutex);
    return id >= 0 && id < m_scopes.size() ? m_scopes.at(id) : QString();
}

} // namespace parvolan
