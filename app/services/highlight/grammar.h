#pragma once

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace parvolan {

class GrammarSet;

// A grammar file that cannot be used: bad JSON, a rule of no known shape, a pattern that does
// not compile.
class GrammarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One rule of a grammar: either a pattern whose matches take a scope, or a region that opens on
// `pattern`, holds its own rules (or another language) and closes on `end`.
struct GrammarRule {
    enum class Kind { match, region };
    Kind kind = Kind::match;
    // Set-wide number: the highlighter's cache of the next match is kept per rule.
    int id = 0;
    // Interned scope names (GrammarSet::scopeName); -1: none, the enclosing scope shows.
    int scope = -1;
    int beginScope = -1;
    int endScope = -1;
    QRegularExpression pattern;
    QRegularExpression end;
    // The region's rules, includes resolved.
    std::vector<const GrammarRule*> rules;
    // For a region whose inside is another language: that grammar's name.
    QString language;
};

// A language's compiled rules.
class Grammar {
public:
    QString name;
    std::vector<const GrammarRule*> root;
    std::vector<std::unique_ptr<GrammarRule>> owned;
};

// The grammars by name, each read and compiled once on first use, shared by every thread that
// highlights. Grammars come from a folder of `<name>.json` files: the compiled-in resources in
// the program, the source folder in the fuzz target.
class GrammarSet {
public:
    explicit GrammarSet(QString folder);
    // The grammars compiled into the program.
    static GrammarSet& builtIn();

    // The grammar of `name`, or nullptr when there is none or its file is broken (logged once).
    const Grammar* grammar(const QString& name);
    // Compiles a grammar from its file's bytes, without keeping it by name. Throws GrammarError.
    std::unique_ptr<Grammar> compile(const QString& name, const QByteArray& json);

    int scopeId(const QString& name);
    QString scopeName(int id) const;

private:
    QString m_folder;
    mutable std::recursive_mutex m_mutex;
    QHash<QString, std::shared_ptr<const Grammar>> m_grammars;
    QHash<QString, int> m_scopeIds;
    QStringList m_scopes;
    int m_nextRuleId = 0;
};

} // namespace parvolan
