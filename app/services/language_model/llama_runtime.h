#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

struct llama_model;

namespace parvolan::llama {

// Starts llama.cpp once for the whole program: loads the CPU backend best suited to this
// processor from the folder the runtime's libraries sit in, and sends its log to ours. False when
// no backend would load: this computer cannot run a model. Safe from any thread.
bool start();

// Why a file is not a whole model, or nothing when it is one: its header, key table and tensor
// table parse, and every tensor's data lies inside the file. Reads only the tables, so a file
// cut short or overwritten is turned away before the runtime maps it. Blocks.
std::optional<QString> fileProblem(const QString& path);

// What one generation did, for the benchmarks.
struct Generated {
    QString text;
    int promptTokens = 0;
    int tokens = 0;
    std::chrono::nanoseconds promptTime{0};
    std::chrono::nanoseconds generationTime{0};
};

// One model opened by the runtime. Every call blocks (run them in a worker) and must not overlap:
// the owner runs one at a time.
class LoadedModel {
public:
    ~LoadedModel();
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;

    // Opens the model at `path`, checked with fileProblem first. Throws LanguageModelFailed
    // when the file is not a whole model or the runtime refuses it.
    static std::unique_ptr<LoadedModel> open(const QString& path);

    // The model's continuation of `prompt` (put in the model's own chat form when it has one), at
    // most `maxTokens` tokens, ending early at the model's end of turn or when `stop` is set.
    // Throws LanguageModelFailed when the prompt does not fit the model's context or the runtime fails.
    Generated generate(const QString& prompt, int maxTokens, const std::atomic<bool>& stop) const;

private:
    explicit LoadedModel(llama_model* model);
    llama_model* m_model;
};

} // namespace parvolan::llama
