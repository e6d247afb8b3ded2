#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace parvolan {

// Urdu and Hindi written in Latin letters have no fixed spelling (bohot, bahut, bohat), and
// transcripts may come in Devanagari. Folding gives each spelling one key, so that a query in
// any spelling meets a text in any spelling or script.
class AskRoman {
public:
    // The spelling-tolerant key of one word; a word with anything but a-z and 0-9 comes back
    // only lower-cased.
    static QString fold(const QString& word);
    // The text with every run of Devanagari spelled in Latin letters; the rest unchanged.
    static QString latin(const QString& text);
    // `latin`, lower-cased, split at everything but a-z and 0-9, each piece folded.
    static QString folded(const QString& text);
};

// Urdu and Hindi words for things seen in photos, in their Latin, Urdu-script and Devanagari
// spellings, mapped to the English label words the photo reader stores.
class AskLabelWords {
public:
    // The caller removes the Devanagari nukta from the word first; empty: no label words.
    static QStringList lookup(const QString& word);
    // The spellings' map, built once.
    static const QHash<QString, QStringList>& map();
};

} // namespace parvolan
