#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvolan {

// Speech to text on this computer with PocketSphinx and its packaged US English model. It takes
// the 16 kHz mono 16-bit WAV recordings the hearing makes. Keeps nothing between recordings, so
// it is safe from any thread; blocks.
class SpeechRecognizer {
public:
    // The packaged model's folder, with its acoustic model, language model and dictionary.
    static QString defaultModelFolder();

    explicit SpeechRecognizer(QString modelFolder = defaultModelFolder());

    // Whether the model's files are there, so that hearing can be offered at all.
    bool available() const;

    // The words heard in the recording, in lower case, possibly empty (no speech). Nothing when
    // the recording is not a 16 kHz mono 16-bit WAV or the recogniser fails.
    std::optional<QString> transcribe(const QByteArray& wav) const;

private:
    QString m_folder;
};

} // namespace parvolan
