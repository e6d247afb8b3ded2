#include "app/services/speech/speech_recognizer.h"

#include "app/core/log/logging_service.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <pocketsphinx.h>

#include <algorithm>
#include <vector>

namespace parvolan {
namespace {

const QString speechTag = QStringLiteral("Speech");

// The samples of a 16 kHz mono 16-bit WAV; nothing for any other form. Chunks other than
// "fmt " and "data" are passed over, as writers may add them.
std::optional<std::vector<int16>> samplesOf(const QByteArray& wav) {
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    bool formatFits = false;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 length = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        if (length > static_cast<quint32>(wav.size() - body))
            return std::nullopt;
        if (id == "fmt " && length >= 16) {
            const char* fmt = wav.constData() + body;
            formatFits = qFromLittleEndian<quint16>(fmt) == 1 && qFromLittleEndian<quint16>(fmt + 2) == 1 &&
                         qFromLittleEndian<quint32>(fmt + 4) == 16000 && qFromLittleEndian<quint16>(fmt + 14) == 16;
        } else if (id == "data") {
            if (!formatFits)
                return std::nullopt;
            std::vector<int16> samples(length / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qFromLittleEndian<qint16>(wav.constData() + body + static_cast<qsizetype>(i) * 2);
            return samples;
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

// One recogniser and its settings, freed together.
struct Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    ~Decoder() {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

} // namespace

QString SpeechRecognizer::defaultModelFolder() {
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

SpeechRecognizer::SpeechRecognizer(QString modelFolder)
    : m_folder(std::move(modelFolder)) {}


bool SpeechRecognizer::available() const {
    return QFileInfo(m_folder + QStringLiteral("/en-us/mdef")).isFile() &&
           QFileInfo(m_folder + QStringLiteral("/en-us.lm.bin")).isFile() &&
           QFileInfo(m_folder + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

std::optional<QString> SpeechRecognizer::transcribe(const QByteArray& wav) const {
    const std::optional<std::vector<int16>> samples = samplesOf(wav);
    if (!samples)
        return std::nullopt;
    // A recogniser of its own for every recording: it adapts its noise and loudness estimates to
    // what it hears, and a window of one file heard after another's was heard much worse.
    Decoder made;
    const QByteArray acoustic = QFile::encodeName(m_folder + QStringLiteral("/en-us"));
    const QByteArray language = QFile::encodeName(m_folder + QStringLiteral("/en-us.lm.bin"));
    const QByteArray words = QFile::encodeName(m_folder + QStringLiteral("/cmudict-en-us.dict"));
    // The recogniser's own log would fill the program's with every utterance.
    made.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(), "-dict",
                              words.constData(), "-logfn", "/dev/null", nullptr);
    if (made.config)
        made.decoder = ps_init(made.config);
    if (!made.decoder) {
        LoggingService::warning(QStringLiteral("The speech recogniser did not start"), speechTag);
        return std::nullopt;
    }
    // Fed in pieces as a live recording would come, as the recogniser's own tool does: one
    // whole-recording block was heard worse.
    constexpr size_t piece = 2048;
    bool fed = ps_start_utt(made.decoder) >= 0;
    for (size_t at = 0; fed && at < samples->size(); at += piece)
        fed = ps_process_raw(made.decoder, samples->data() + at, std::min(piece, samples->size() - at), FALSE, FALSE) >= 0;
    if (!fed || ps_end_utt(made.decoder) < 0) {
        LoggingService::warning(QStringLiteral("The speech recogniser failed on a recording"), speechTag);
        return std::nullopt;
    }
    int32 score = 0;
    const char* heard = ps_get_hyp(made.decoder, &score);
    return heard ? QString::fromUtf8(heard).trimmed() : QString();
}

} // namespace parvolan
