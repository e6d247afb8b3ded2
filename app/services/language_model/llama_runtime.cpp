#include "app/services/language_model/llama_runtime.h"

#include "app/core/log/logging_service.h"
#include "app/services/language_model/language_model.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace parvolan::llama {
namespace {

const QString runtimeTag = QStringLiteral("Model");

void logFromRuntime(ggml_log_level level, const char* text, void*) {
    // The runtime writes a line of every step of a load; only its warnings and errors are ours
    // to keep, and they come without a file's contents.
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        LoggingService::warning(line, runtimeTag);
}

// The folder the runtime's libraries were loaded from: its CPU backends sit beside them.
QString runtimeFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

struct Freed {
    void operator()(gguf_context* file) const { gguf_free(file); }
    void operator()(llama_context* context) const { llama_free(context); }
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

[[noreturn]] void fail(const QString& what) {
    throw LanguageModelFailed(what.toStdString());
}

std::vector<llama_token> tokensOf(const llama_vocab* vocab, const std::string& text) {
    const bool addStart = llama_vocab_get_add_bos(vocab);
    const int32_t needed = -llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), nullptr, 0, addStart, true);
    std::vector<llama_token> tokens(static_cast<size_t>(std::max(needed, 0)));
    if (llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), addStart, true) < 0)
        fail(QStringLiteral("the request could not be split into tokens"));
    return tokens;
}

// The request without the model's own marker texts ("</s>", "<|im_start|>", …) and without
// control characters other than line breaks and tabs: the chat form around it is parsed for
// markers, so a question or a file's text that carried one could end the turn or speak as the
// system.
std::string withoutMarkers(const llama_vocab* vocab, std::string text) {
    std::erase_if(text, [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return (code < 0x20 && c != '\n' && c != '\t') || code == 0x7f;
    });
    std::vector<std::string> markers;
    const int32_t count = llama_vocab_n_tokens(vocab);
    for (llama_token token = 0; token < count; ++token) {
        const char* marker = llama_vocab_get_text(vocab, token);
        if ((llama_vocab_get_attr(vocab, token) & LLAMA_TOKEN_ATTR_CONTROL) && marker && std::strlen(marker) >= 2)
            markers.emplace_back(marker);
    }
    // Again until nothing is left: taking one out may join the pieces of another ("</</s>s>").
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::string& marker : markers) {
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
                text.erase(at, marker.size());
                changed = true;
            }
        }
    }
    return text;
}

// The prompt in the model's own chat form, or as it stands for a model without one.
std::string chatForm(const llama_model* model, const std::string& prompt) {
    const char* form = llama_model_chat_template(model, nullptr);
    if (!form)
        return prompt;
    const llama_chat_message message{"user", prompt.c_str()};
    std::vector<char> out(prompt.size() * 2 + 512);
    int32_t length = llama_chat_apply_template(form, &message, 1, true, out.data(), static_cast<int32_t>(out.size()));
    if (length > static_cast<int32_t>(out.size())) {
        out.resize(static_cast<size_t>(length));
        length = llama_chat_apply_template(form, &message, 1, true, out.data(), static_cast<int32_t>(out.size()));
    }
    // A form the runtime does not know: the plain prompt still gets an answer.
    if (length < 0)
        return prompt;
    return std::string(out.data(), static_cast<size_t>(length));
}

// Half the processors, at most 8, leave the window and the rest of the program room. A small model
// gets one: its steps are too short to share, and threads waiting on each other at every step
// cost more than they bring, most of all on a busy machine.
int threadsFor(const llama_model* model) {
    constexpr uint64_t smallModel = 50'000'000;
    if (llama_model_n_params(model) < smallModel)
        return 1;
    return std::clamp(QThread::idealThreadCount() / 2, 1, 8);
}

} // namespace

bool start() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        llama_log_set(logFromRuntime, nullptr);
        const QString folder = runtimeFolder();
        if (!folder.isEmpty())
            ggml_backend_load_all_from_path(QFile::encodeName(folder).constData());
        llama_backend_init();
        started = ggml_backend_dev_count() > 0;
        if (!started)
            LoggingService::warning(QStringLiteral("No processor backend of the model runtime loaded"), runtimeTag);
    });
    return started;
}

std::optional<QString> fileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("not a file");
    const qint64 size = info.size();
    gguf_init_params params{};
    params.no_alloc = true;
    params.ctx = nullptr;
    const std::unique_ptr<gguf_context, Freed> file(gguf_init_from_file(QFile::encodeName(path).constData(), params));
    if (!file)
        return QStringLiteral("not a model file, or its tables are damaged");
    if (gguf_find_key(file.get(), "general.architecture") < 0)
        return QStringLiteral("the file does not say what kind of model it is");
    const int64_t count = gguf_get_n_tensors(file.get());
    if (count <= 0)
        return QStringLiteral("the file holds no weights");
    const auto start = static_cast<quint64>(gguf_get_data_offset(file.get()));
    for (int64_t i = 0; i < count; ++i) {
        const auto offset = static_cast<quint64>(gguf_get_tensor_offset(file.get(), i));
        const auto bytes = static_cast<quint64>(gguf_get_tensor_size(file.get(), i));
        // Written as subtractions so that no sum can wrap round.
        if (start > static_cast<quint64>(size) || offset > static_cast<quint64>(size) - start ||
            bytes > static_cast<quint64>(size) - start - offset)
            return QStringLiteral("the file ends before its weights do");
    }
    return std::nullopt;
}

LoadedModel::LoadedModel(llama_model* model)
    : m_model(model) {}

LoadedModel::~LoadedModel() {
    llama_model_free(m_model);
}

std::unique_ptr<LoadedModel> LoadedModel::open(const QString& path) {
    if (!start())
        fail(QStringLiteral("this computer cannot run the model"));
    if (const std::optional<QString> problem = fileProblem(path))
        fail(*problem);
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(QFile::encodeName(path).constData(), params);
    if (!model)
        fail(QStringLiteral("the runtime could not open the model"));
    return std::unique_ptr<LoadedModel>(new LoadedModel(model));
}

Generated LoadedModel::generate(const QString& prompt, int maxTokens, const std::atomic<bool>& stop) const {
    using Clock = std::chrono::steady_clock;
    const llama_vocab* vocab = llama_model_get_vocab(m_model);
    std::vector<llama_token> tokens = tokensOf(vocab, chatForm(m_model, withoutMarkers(vocab, prompt.toStdString())));
    maxTokens = std::max(maxTokens, 0);
    const int64_t trained = std::max(llama_model_n_ctx_train(m_model), 256);
    const int64_t wanted = static_cast<int64_t>(tokens.size()) + maxTokens + 1;
    if (tokens.empty() || wanted > trained)
        fail(QStringLiteral("the request is longer than the model reads"));

    llama_context_params params = llama_context_default_params();
    params.n_ctx = static_cast<uint32_t>(wanted);
    params.n_batch = static_cast<uint32_t>(tokens.size());
    params.n_ubatch = std::min<uint32_t>(params.n_batch, 512);
    params.n_threads = threadsFor(m_model);
    params.n_threads_batch = params.n_threads;
    params.no_perf = true;
    const std::unique_ptr<llama_context, Freed> context(llama_init_from_model(m_model, params));
    if (!context)
        fail(QStringLiteral("the runtime could not make room for the request"));
    // Greedy: the same question over the same files gets the same answer.
    const std::unique_ptr<llama_sampler, Freed> sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

    Generated result;
    result.promptTokens = static_cast<int>(tokens.size());
    std::string bytes;
    const Clock::time_point began = Clock::now();
    llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
    llama_token next = 0;
    Clock::time_point firstToken = began;
    for (int made = 0; made < maxTokens && !stop; ++made) {
        if (llama_decode(context.get(), batch) != 0)
            fail(QStringLiteral("the runtime failed while writing"));
        if (made == 0)
            firstToken = Clock::now();
        next = llama_sampler_sample(sampler.get(), context.get(), -1);
        if (llama_vocab_is_eog(vocab, next))
            break;
        char piece[256];
        const int32_t length = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
        if (length > 0)
            bytes.append(piece, static_cast<size_t>(length));
        ++result.tokens;
        batch = llama_batch_get_one(&next, 1);
    }
    const Clock::time_point ended = Clock::now();
    result.promptTime = firstToken - began;
    result.generationTime = ended - firstToken;
    // Pieces may split a character between tokens; only the whole text is decoded.
    result.text = QString::fromUtf8(bytes);
    return result;
}

} // namespace parvolan::llama
