#pragma once

#include "app/services/content_search/ask_command.h"

#include <QStringList>

namespace parvolan {

// Turns one typed request, in English or in Urdu/Hindi written in Latin letters, into what it
// asks for. Word lists and regular expressions only: it never fails, and whatever it does not
// recognise stays in the words to search for.
class AskWords {
public:
    // `folders`: further names that count as folder words (the folders on screen).
    static AskCommand parse(const QString& text, const QStringList& folders = {});

    // Stop and noise words are left out of the words to search for.
    static bool isStopWord(const QString& word);
    static bool isNoiseWord(const QString& word);

private:
    static QString strip(const QString& text);
};

} // namespace parvolan
