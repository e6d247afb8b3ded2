// The language model and the hearing, timed beside the same work done without the program.
//
// Model: the load time and the writing rate of a small random llama model (and of a real GGUF
// model when PARVOLAN_BENCH_GGUF names one) through the program's model service, against
// llama-cli-style generation straight on the same runtime library (load, one context, greedy
// decoding) as the floor.
// Hearing: PocketSphinx's real-time factor (seconds of work per second of sound) on recordings
// espeak-ng speaks, through the program's recogniser against pocketsphinx_continuous on the same
// files.

#include "app/services/language_model/llama_model_service.h"
#include "app/services/language_model/llama_runtime.h"
#include "app/services/speech/speech_recognizer.h"
#include "bench/bench_support.h"
#include "tests/app/services/language_model/tiny_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <ggml-backend.h>
#include <llama.h>

#include <chrono>
#include <cstdio>

using namespace parvolan;

namespace {

// The bound on generated tokens for every answer here. The direct run also uses it to size its
// context.
constexpr int kTokens = 64;
// The program and the bare runtime are handed this same text, so their rates are measured on the
// same question.
const QString kPrompt = QStringLiteral("File holiday.txt: \"we went to the sea in june\"\n\nQuestion: when did we go to "
                                       "the sea?\nAnswer in one or two lines, only from these files.");

// Blocks until the task ends by turning this thread's event loop, so that work which resumes on
// this thread can still go forward. The result passes through an optional because it arrives later
// than the call. Task<void> has no value to hold, so a bool takes its place and one body serves
// both kinds.
template <typename T> T run(Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    bool done = false;
    auto wrap = [](Task<T> work, decltype(out)* into, bool* finished) -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            into->emplace(true);
        } else {
            into->emplace(co_await std::move(work));
        }
        *finished = true;
    };
    // The lambda captures nothing and takes all it needs as parameters, since those live in the
    // coroutine's own frame. The two pointers aim at locals of this function, which stay valid
    // because it does not return before done is set. A QCoro task starts at once, so one that
    // finishes without suspending skips the loop below.
    auto waiting = wrap(std::move(task), &out, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// The zeros are what remains of a step that never ran: when the load fails, direct returns the
// time spent trying and a rate of 0.
struct Timing {
    double loadMs = 0;
    double tokensPerSecond = 0;
};

// The floor: the runtime's own calls, as its command-line tool makes them.
Timing direct(const QString& path) {
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    llama_model_params params = llama_model_default_params();
    llama_model* model = llama_model_load_from_file(QFile::encodeName(path).constData(), params);
    timing.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!model)
        return timing;
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::string prompt = kPrompt.toStdString();
    // One token for each byte of the prompt and 8 to spare; the tokeniser returns how many it
    // wrote, and the resize cuts the buffer to that. The two trues ask for the model's special
    // tokens and for special tokens in the text to be parsed.
    std::vector<llama_token> tokens(prompt.size() + 8);
    tokens.resize(static_cast<size_t>(llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                                     static_cast<int32_t>(tokens.size()), true, true)));
    llama_context_params contextParams = llama_context_default_params();
    // The context has to hold the prompt and all that may be written after it, and the batch has
    // to take the whole prompt in one decode. A prompt of 40 tokens gives a context of 40 + 64 + 1
    // = 105 and a batch of 40.
    contextParams.n_ctx = static_cast<uint32_t>(tokens.size() + kTokens + 1);
    contextParams.n_batch = static_cast<uint32_t>(tokens.size());
    // The program's choice of threads, so the ratio shows what the program adds, not the threads.
    const int threads = llama_model_n_params(model) < 50'000'000 ? 1 : std::clamp(QThread::idealThreadCount() / 2, 1, 8);
    // The first count serves the decoding of single tokens, the second the prompt's batch. With 12
    // hardware threads a large model gets 6, with 32 it gets the cap of 8.
    contextParams.n_threads = threads;
    contextParams.n_threads_batch = threads;
    llama_context* context = llama_init_from_model(model, contextParams);
    // Greedy sampling takes the likeliest token each time, with no random draw. The chain owns the
    // sampler added to it, so freeing the chain frees both.
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
    llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
    llama_decode(context, batch);
    // Index -1 reads the output of the last token in the batch, which here predicts the first
    // token of the answer.
    llama_token next = llama_sampler_sample(sampler, context, -1);
    int made = 0;
    // Restarted only now, so that the prompt's decoding and the first sample stay out of the
    // writing rate.
    clock.restart();
    // Each turn feeds back the token just chosen and samples its successor, so made counts
    // completed decodes. An end-of-generation token stops the loop before it is counted.
    for (; made < kTokens && !llama_vocab_is_eog(vocab, next); ++made) {
        batch = llama_batch_get_one(&next, 1);
        if (llama_decode(context, batch) != 0)
            break;
        next = llama_sampler_sample(sampler, context, -1);
    }
    // 64 tokens in half a second give 128 tokens per second.
    timing.tokensPerSecond = made / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
    // The context works on the model's weights, so it has to go before the model does.
    llama_sampler_free(sampler);
    llama_free(context);
    llama_model_free(model);
    return timing;
}

// The same two figures through the program's own model class. The load is timed here, while the
// rate comes from the token count and the time that generate reports about itself.
Timing ours(const QString& path) {
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<llama::LoadedModel> model = llama::LoadedModel::open(path);
    timing.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const std::atomic<bool> going{false};
    const llama::Generated generated = model->generate(kPrompt, kTokens, going);
    timing.tokensPerSecond = generated.tokens / (static_cast<double>(generated.generationTime.count()) / 1e9);
    return timing;
}

// Each round loads the model afresh on each side, the program first. The first load may be the one
// that finds the file outside the system's cache; the median of three keeps one such outlier out
// of the result.
void compareModel(const QString& name, const QString& path) {
    std::vector<double> oursLoad, directLoad, oursRate, directRate;
    for (int round = 0; round < 3; ++round) {
        const Timing a = ours(path);
        const Timing b = direct(path);
        oursLoad.push_back(a.loadMs);
        directLoad.push_back(b.loadMs);
        oursRate.push_back(a.tokensPerSecond);
        directRate.push_back(b.tokensPerSecond);
    }
    const double load = bench::median(oursLoad), loadFloor = bench::median(directLoad);
    const double rate = bench::median(oursRate), rateFloor = bench::median(directRate);
    std::printf("bench: %s load time: ours %.1f ms, llama direct %.1f ms, ratio %.2f\n", qPrintable(name), load, loadFloor,
                load / loadFloor);
    // The two ratios read in opposite directions: a load ratio of 1.20 means the program takes a
    // fifth longer, a rate ratio of 1.20 that it writes a fifth faster.
    std::printf("bench: %s generation rate: ours %.1f tokens/s, llama direct %.1f tokens/s, ratio %.2f\n", qPrintable(name),
                rate, rateFloor, rate / rateFloor);
}

// One question through the whole service (queue, worker, first load included).
void serviceAnswer(const QString& path, const QTemporaryDir& dir) {
    LlamaModelService::Options options;
    options.folder = dir.filePath(QStringLiteral("installed"));
    LlamaModelService service(options);
    // Waited for before the clock starts, so installing is not part of the first answer's time.
    run(service.install(path));
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> first = run(service.ask(kPrompt, kTokens));
    const double cold = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const std::optional<QString> second = run(service.ask(kPrompt, kTokens));
    const double warm = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("bench: model service answer time: first %.1f ms (with the load), next %.1f ms, %s\n", cold, warm,
                first && second ? "both answered" : "NOT ANSWERED");
}

// Has a recording spoken and converted, then times the recogniser and the command-line tool on it
// three times each. Without a speech model or a recording it prints a skip line and the rest of
// the bench still counts.
void compareHearing(const QTemporaryDir& dir) {
    SpeechRecognizer recognizer;
    if (!recognizer.available()) {
        std::printf("bench: hearing real-time factor: skipped, no speech model\n");
        return;
    }
    const QString text = QStringLiteral("find my holiday photos from the trip to the sea last summer. "
                                        "the meeting about the budget moved to thursday afternoon. ");
    const QString voice = dir.filePath(QStringLiteral("voice.wav"));
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), voice, text.repeated(4)});
    // The conversion to 16 kHz, mono, 16 bits fixes the byte rate that the length below is worked
    // out from; -D turns dithering off. If the file was never made, opening it fails and the
    // comparison is skipped.
    QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-D"), voice, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), heard});
    QFile file(heard);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("bench: hearing real-time factor: skipped, no recording\n");
        return;
    }
    const QByteArray wav = file.readAll();
    // The plain WAV header takes 44 bytes, and 16,000 samples of 2 bytes make 32,000 bytes a
    // second: a file of 640,044 bytes holds 20 s of sound.
    const double seconds = static_cast<double>(wav.size() - 44) / 32000.0;
    std::vector<double> mine, reference;
    (void)recognizer.transcribe(wav); // the model loads once per run; its load is not the rate
    const QString models = SpeechRecognizer::defaultModelFolder();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        (void)recognizer.transcribe(wav);
        // 2 s of work on 20 s of sound is a factor of 0.1; below 1 is faster than the sound
        // itself.
        mine.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9 / seconds);
        clock.restart();
        // Its transcript is not the measurement: only the bench's own lines are printed.
        QProcess listening;
        listening.setStandardOutputFile(QProcess::nullDevice());
        // A new process each round, so its time includes loading the model every time, while the
        // recogniser above has already loaded its own. The printed line says so, and the ratio has
        // to be read with that in mind.
        listening.start(QStringLiteral("pocketsphinx_continuous"),
                            {QStringLiteral("-infile"), heard, QStringLiteral("-hmm"), models + QStringLiteral("/en-us"),
                             QStringLiteral("-lm"), models + QStringLiteral("/en-us.lm.bin"), QStringLiteral("-dict"),
                             models + QStringLiteral("/cmudict-en-us.dict"), QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
        listening.waitForFinished(-1);
        reference.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9 / seconds);
    }
    const double a = bench::median(mine), b = bench::median(reference);
    std::printf("bench: hearing real-time factor time: ours %.3f s/s, pocketsphinx_continuous %.3f s/s (with its model load), "
                "ratio %.2f, over %.0f s of speech\n",
                a, b, a / b, seconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The runtime has to be up before any model is opened. Where it does not start, the whole
    // bench, hearing included, is skipped with a success code.
    if (!llama::start()) {
        std::printf("bench: model: skipped, the runtime does not start here\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString tiny = dir.filePath(QStringLiteral("tiny.gguf"));
    test::writeTinyModel(QFile::encodeName(tiny).toStdString());
    compareModel(QStringLiteral("tiny model"), tiny);
    const QString small = dir.filePath(QStringLiteral("small.gguf"));
    // A heavier model than the default shape: 8 layers of width 512, which 8 heads split into 64
    // each.
    test::TinyModelShape shape;
    shape.layers = 8;
    shape.embedding = 512;
    shape.heads = 8;
    shape.feedForward = 1536;
    test::writeTinyModel(QFile::encodeName(small).toStdString(), shape);
    compareModel(QStringLiteral("small random model"), small);
    // Reuses the small model's file, so it has to come after that file is written.
    serviceAnswer(small, dir);
    const QString real = qEnvironmentVariable("PARVOLAN_BENCH_GGUF");
    // An unset variable reads as empty, and a path to no file is treated the same way: the real
    // model is skipped.
    if (!real.isEmpty() && QFile::exists(real))
        compareModel(QStringLiteral("real model"), real);
    else
        std::printf("bench: real model: skipped, PARVOLAN_BENCH_GGUF names no GGUF file\n");
    compareHearing(dir);
    return 0;
}
