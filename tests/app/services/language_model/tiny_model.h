/*
 * Builds a GGUF file in three steps that share one list of tokens and one shape. The token list
 * fixes the vocabulary size, which then sizes the embedding and output tensors, so the vocabulary
 * has to be complete before the tensors are listed. The metadata goes into a gguf context, the
 * weights into a ggml context, and the gguf side refers to the tensor data until the file is
 * written. Failure to get memory or to write the file is reported as a std::runtime_error.
 */
#pragma once

// A llama-architecture model small enough to write in a test: a few layers, random weights and
// a vocabulary of the 256 byte tokens plus a few letters and words, written with ggml's own
// writer. What it says is noise, but it loads, tokenizes and generates through the same runtime
// as a real model.

#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace parvolan::test {

struct TinyModelShape {
    int layers = 2;
    // Must be a multiple of heads, because the rotary dimension is their quotient: 64 / 4 = 16.
    int embedding = 64;
    int heads = 4;
    int feedForward = 128;
    int context = 512;
    // The same seed gives the same weights with one standard library; std::normal_distribution may
    // draw other values under another.
    uint32_t seed = 7;
};

inline void writeTinyModel(const std::string& path, TinyModelShape shape = {}) {
    // The order gives the ids: 0 to 2 here match the unknown, bos and eos ids set below, byte b
    // gets id b + 3, and the words start at 259. With the 16 words the vocabulary has 275 entries.
    std::vector<std::string> tokens{"<unk>", "<s>", "</s>"};
    std::vector<int32_t> types{2, 3, 3}; // unknown, control, control
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        tokens.emplace_back(name);
        types.push_back(6); // byte
    }
    for (const char* word : {"\u2581", "\u2581the", "\u2581file", "\u2581photo", "\u2581holiday", "\u2581found", "a", "e",
                             "i", "o", "u", "s", "t", "n", "r", "l"}) {
        tokens.emplace_back(word);
        types.push_back(1); // normal
    }
    const int vocab = static_cast<int>(tokens.size());
    // Falling scores rank the tokens by id, so of two possible merges the one listed earlier is
    // preferred.
    std::vector<float> scores(tokens.size());
    for (size_t i = 0; i < scores.size(); ++i)
        scores[i] = -static_cast<float>(i);

    gguf_context* file = gguf_init_empty();
    gguf_set_val_str(file, "general.architecture", "llama");
    gguf_set_val_str(file, "general.name", "tiny test model");
    gguf_set_val_u32(file, "llama.context_length", static_cast<uint32_t>(shape.context));
    gguf_set_val_u32(file, "llama.embedding_length", static_cast<uint32_t>(shape.embedding));
    gguf_set_val_u32(file, "llama.block_count", static_cast<uint32_t>(shape.layers));
    gguf_set_val_u32(file, "llama.feed_forward_length", static_cast<uint32_t>(shape.feedForward));
    gguf_set_val_u32(file, "llama.attention.head_count", static_cast<uint32_t>(shape.heads));
    gguf_set_val_u32(file, "llama.attention.head_count_kv", static_cast<uint32_t>(shape.heads));
    gguf_set_val_f32(file, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(file, "llama.rope.dimension_count", static_cast<uint32_t>(shape.embedding / shape.heads));
    gguf_set_val_u32(file, "llama.vocab_size", static_cast<uint32_t>(vocab));
    gguf_set_val_str(file, "tokenizer.ggml.model", "llama");
    // Borrowed pointers into tokens, so tokens must not change between here and the call that
    // takes them.
    std::vector<const char*> names;
    for (const std::string& token : tokens)
        names.push_back(token.c_str());
    gguf_set_arr_str(file, "tokenizer.ggml.tokens", names.data(), names.size());
    gguf_set_arr_data(file, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(file, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_val_u32(file, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(file, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(file, "tokenizer.ggml.unknown_token_id", 0);

    const int64_t e = shape.embedding;
    const int64_t f = shape.feedForward;
    struct Want {
        std::string name;
        int64_t a;
        int64_t b; // 0: a vector
    };
    // The first dimension is the row length in ggml, so the embedding table is e wide with one row
    // per token.
    std::vector<Want> wants{{"token_embd.weight", e, vocab}, {"output_norm.weight", e, 0}, {"output.weight", e, vocab}};
    for (int layer = 0; layer < shape.layers; ++layer) {
        const std::string block = "blk." + std::to_string(layer) + ".";
        wants.push_back({block + "attn_norm.weight", e, 0});
        wants.push_back({block + "attn_q.weight", e, e});
        wants.push_back({block + "attn_k.weight", e, e});
        wants.push_back({block + "attn_v.weight", e, e});
        wants.push_back({block + "attn_output.weight", e, e});
        wants.push_back({block + "ffn_norm.weight", e, 0});
        wants.push_back({block + "ffn_gate.weight", e, f});
        wants.push_back({block + "ffn_down.weight", f, e});
        wants.push_back({block + "ffn_up.weight", e, f});
    }
    size_t bytes = 0;
    for (const Want& want : wants)
        bytes += static_cast<size_t>(want.a * (want.b ? want.b : 1)) * sizeof(float) + 256;
    ggml_init_params params{bytes + wants.size() * ggml_tensor_overhead(), nullptr, false};
    ggml_context* tensors = ggml_init(params);
    if (!tensors)
        throw std::runtime_error("no memory for the tiny model");
    std::mt19937 random(shape.seed);
    std::normal_distribution<float> weight(0.0f, 0.08f);
    for (const Want& want : wants) {
        ggml_tensor* tensor = want.b ? ggml_new_tensor_2d(tensors, GGML_TYPE_F32, want.a, want.b)
                                     : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, want.a);
        ggml_set_name(tensor, want.name.c_str());
        auto* data = static_cast<float*>(tensor->data);
        const int64_t count = ggml_nelements(tensor);
        // Vectors are the norm scales; ones leave the normalised values as they are and draw
        // nothing from the generator.
        const bool norm = !want.b;
        for (int64_t i = 0; i < count; ++i)
            data[i] = norm ? 1.0f : weight(random);
        gguf_add_tensor(file, tensor);
    }
    // The tensors' memory is read here, so it can be freed only after this call; false asks for
    // the weights as well as the metadata.
    const bool written = gguf_write_to_file(file, path.c_str(), false);
    gguf_free(file);
    ggml_free(tensors);
    if (!written)
        throw std::runtime_error("the tiny model could not be written");
}

} // namespace parvolan::test
