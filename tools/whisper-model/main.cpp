// velmora-make-whisper-model OUT [--shape NAME] [--type f32|f16|q8_0] [--seed N]
//
// Writes a Whisper model in ggml form with random weights: the real file format and, for the named
// shapes, the real tensor shapes, so loading and decoding cost what they cost with real weights
// (the text it produces is noise). Shapes: micro (tests: 64 wide, four layers each side), tiny,
// base.en, small.en, large-v3-turbo.
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ggml.h"

namespace {

// Hyperparameters in the order they are written to the header: vocabulary size, then context,
// width, heads and layers for the audio encoder and then for the text decoder, then the mel bin
// count.
struct Shape {
    int32_t vocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead, textLayer, mels;
};

// The table is built on the first call and shared after that. Its keys are the only names --shape
// accepts, and main rejects any other name.
const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> table{
        {"micro", {51864, 1500, 64, 2, 4, 448, 64, 2, 4, 80}},
        {"tiny", {51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80}},
        {"base.en", {51864, 1500, 512, 8, 6, 448, 512, 8, 6, 80}},
        {"small.en", {51864, 1500, 768, 12, 12, 448, 768, 12, 12, 80}},
        {"large-v3-turbo", {51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128}},
    };
    return table;
}

// Streams the model file piece by piece in host byte order. It owns the output stream and the one
// random generator, so the order of calls fixes both the file layout and which random values land
// in which tensor. The same seed repeats the same file when the same standard library is used.
class Writer {
public:
    Writer(const std::string& path, ggml_type weightType, uint32_t seed)
        : out_(path, std::ios::binary | std::ios::trunc), weightType_(weightType), random_(seed) {}

    // False once any open or write has failed. The stream's failure state is sticky, so one check
    // after all the writes catches an error in any of them.
    bool ok() const { return bool(out_); }

    void i32(int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void u32(uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void bytes(const void* data, size_t size) { out_.write(static_cast<const char*>(data), std::streamsize(size)); }

    // Draws count values from a normal distribution centred on zero with standard deviation scale,
    // advancing the shared generator.
    std::vector<float> randomValues(size_t count, float scale) {
        std::normal_distribution<float> normal(0.0f, scale);
        std::vector<float> values(count);
        for (auto& v : values) v = normal(random_);
        return values;
    }

    /// One tensor record: dimensions, name, type, data. `kind` says which type the loader expects:
    /// 'n' = always f32 (norms, biases, positions), 'c' = convolution (f16 unless the model is f32),
    /// 'w' = the model's weight type.
    void tensor(const std::string& name, std::vector<int32_t> ne, char kind) {
        // Type choice: 'n' stays f32; 'c' is f32 in f32 models and f16 in both f16 and q8_0
        // models; 'w' takes the weight type as given.
        ggml_type type = GGML_TYPE_F32;
        if (kind == 'c') type = weightType_ == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
        if (kind == 'w') type = weightType_;
        // The element count is the product of the dimensions; a micro mlp.0 weight of {64, 256}
        // gives 16384 values.
        int64_t count = 1;
        for (int32_t n : ne) count *= n;
        // Norm-like records get a wider spread (0.1) than weight and convolution records (0.02).
        const float scale = kind == 'n' ? 0.1f : 0.02f;
        std::vector<float> values = randomValues(size_t(count), scale);
        // Any name containing both "ln" and "weight" is shifted to centre on one, such as
        // mlp_ln.weight, cross_attn_ln.weight or decoder.ln.weight.
        if (name.find("ln") != std::string::npos && name.find("weight") != std::string::npos)
            for (auto& v : values) v += 1.0f;  // layer norms near one, as trained ones are

        // Record header: dimension count, name length and type, then each dimension and the name
        // bytes, all before the data.
        i32(int32_t(ne.size()));
        i32(int32_t(name.size()));
        i32(int32_t(type));
        for (int32_t n : ne) i32(n);
        bytes(name.data(), name.size());
        if (type == GGML_TYPE_F32) {
            bytes(values.data(), values.size() * sizeof(float));
        } else if (type == GGML_TYPE_F16) {
            std::vector<ggml_fp16_t> half(values.size());
            ggml_fp32_to_fp16_row(values.data(), half.data(), int64_t(values.size()));
            bytes(half.data(), half.size() * sizeof(ggml_fp16_t));
        } else {
            // Quantised types are packed row by row along the first dimension. The micro {64, 256}
            // weight is 256 rows of 64 values, and the buffer holds ggml_row_size bytes per row.
            // Only the byte count the quantiser reports is written.
            const int64_t rowLength = ne[0];
            const int64_t rows = count / rowLength;
            std::vector<uint8_t> packed(ggml_row_size(type, rowLength) * size_t(rows));
            const size_t written = ggml_quantize_chunk(type, values.data(), packed.data(), 0, rows, rowLength, nullptr);
            bytes(packed.data(), written);
        }
    }

private:
    std::ofstream out_;
    ggml_type weightType_;
    std::mt19937 random_;
};

// Fills the single %d in pattern with layer. The result is bounded by the 128-byte buffer.
std::string format(const char* pattern, int layer) {
    char name[128];
    std::snprintf(name, sizeof name, pattern, layer);
    return name;
}

// Exit status 2 marks bad arguments, as distinct from status 1 for write and rename failures.
int usage() {
    std::fprintf(stderr, "usage: velmora-make-whisper-model OUT [--shape micro|tiny|base.en|small.en|large-v3-turbo]"
                         " [--type f32|f16|q8_0] [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The output path must come first and must not look like an option.
    if (argc < 2 || argv[1][0] == '-') return usage();
    const std::string out = argv[1];
    std::string shapeName = "micro", typeName = "f16";
    uint32_t seed = 1;
    // Options are read as name/value pairs from the second argument on; an unknown name stops with
    // usage.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--shape") shapeName = argv[i + 1];
        else if (option == "--type") typeName = argv[i + 1];
        else if (option == "--seed") seed = uint32_t(std::stoul(argv[i + 1]));
        else return usage();
    }
    // A trailing option without its value leaves an odd count, which the pair loop skipped, so it
    // is rejected here.
    if ((argc - 2) % 2 != 0) return usage();
    const auto shapeIt = shapes().find(shapeName);
    if (shapeIt == shapes().end()) return usage();
    const Shape s = shapeIt->second;
    ggml_type weightType;
    int32_t ftype;
    // The header's ftype and the writer's weight type are set together, so the file's declared
    // type matches its 'w' tensors.
    if (typeName == "f32") weightType = GGML_TYPE_F32, ftype = GGML_FTYPE_ALL_F32;
    else if (typeName == "f16") weightType = GGML_TYPE_F16, ftype = GGML_FTYPE_MOSTLY_F16;
    else if (typeName == "q8_0") weightType = GGML_TYPE_Q8_0, ftype = GGML_FTYPE_MOSTLY_Q8_0;
    else return usage();

    // The model goes to OUT.part and is renamed only after every write succeeded, so a failed
    // write never replaces OUT.
    const std::string temporary = out + ".part";
    {
        // The writer's scope closes the stream before the rename below.
        Writer w(temporary, weightType, seed);
        if (!w.ok()) {
            std::fprintf(stderr, "velmora-make-whisper-model: can't write %s\n", temporary.c_str());
            return 1;
        }
        // Header: the ggml magic, then the shape's ten values in Shape order, then the file type.
        w.u32(GGML_FILE_MAGIC);
        for (int32_t v : {s.vocab, s.audioCtx, s.audioState, s.audioHead, s.audioLayer, s.textCtx, s.textState,
                          s.textHead, s.textLayer, s.mels, ftype})
            w.i32(v);

        // Mel filters: positive values, n_fft = 201 (400-sample windows).
        const int32_t fft = 201;
        // Filter block: the mel count, the bin count, then mels × 201 f32 values. Micro's 80 mels
        // give 16080 values.
        w.i32(s.mels);
        w.i32(fft);
        std::vector<float> filters = w.randomValues(size_t(s.mels) * fft, 0.01f);
        // Absolute values keep every filter weight non-negative.
        for (auto& f : filters) f = f < 0 ? -f : f;
        w.bytes(filters.data(), filters.size() * sizeof(float));

        // The text tokens (the special tokens after them are the loader's own): short plain words.
        const int32_t textTokens = 50257;
        // Each token is written as a byte length followed by its bytes, with no terminator.
        w.i32(textTokens);
        for (int32_t i = 0; i < textTokens; ++i) {
            // Single printable characters, the blank the decoder suppresses at the start, then words.
            std::string token = i < 127 && std::isgraph(i) ? std::string(1, char(i)) : " w" + std::to_string(i);
            if (i == 220) token = " ";
            w.u32(uint32_t(token.size()));
            w.bytes(token.data(), token.size());
        }

        // In each ne list the fastest-moving dimension comes first, so {a, 4 * a} is 4a rows of a
        // values.
        const int32_t a = s.audioState, t = s.textState;
        w.tensor("encoder.positional_embedding", {a, s.audioCtx}, 'n');
        w.tensor("encoder.conv1.weight", {3, s.mels, a}, 'c');
        w.tensor("encoder.conv1.bias", {1, a}, 'n');
        w.tensor("encoder.conv2.weight", {3, a, a}, 'c');
        w.tensor("encoder.conv2.bias", {1, a}, 'n');
        w.tensor("encoder.ln_post.weight", {a}, 'n');
        w.tensor("encoder.ln_post.bias", {a}, 'n');
        // In each encoder layer the key projection has a weight and no bias record, unlike query,
        // value and out.
        for (int i = 0; i < s.audioLayer; ++i) {
            w.tensor(format("encoder.blocks.%d.mlp_ln.weight", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.mlp_ln.bias", i), {a}, 'n');
            // For micro, a = 64, so mlp.0 is {64, 256} and mlp.2 is {256, 64}.
            w.tensor(format("encoder.blocks.%d.mlp.0.weight", i), {a, 4 * a}, 'w');
            w.tensor(format("encoder.blocks.%d.mlp.0.bias", i), {4 * a}, 'n');
            w.tensor(format("encoder.blocks.%d.mlp.2.weight", i), {4 * a, a}, 'w');
            w.tensor(format("encoder.blocks.%d.mlp.2.bias", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.attn_ln.weight", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.attn_ln.bias", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.attn.query.weight", i), {a, a}, 'w');
            w.tensor(format("encoder.blocks.%d.attn.query.bias", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.attn.key.weight", i), {a, a}, 'w');
            w.tensor(format("encoder.blocks.%d.attn.value.weight", i), {a, a}, 'w');
            w.tensor(format("encoder.blocks.%d.attn.value.bias", i), {a}, 'n');
            w.tensor(format("encoder.blocks.%d.attn.out.weight", i), {a, a}, 'w');
            w.tensor(format("encoder.blocks.%d.attn.out.bias", i), {a}, 'n');
        }
        w.tensor("decoder.positional_embedding", {t, s.textCtx}, 'n');
        w.tensor("decoder.token_embedding.weight", {t, s.vocab}, 'w');
        w.tensor("decoder.ln.weight", {t}, 'n');
        w.tensor("decoder.ln.bias", {t}, 'n');
        // Each decoder layer writes self-attention and then cross-attention with the same nine
        // records, followed by its MLP.
        for (int i = 0; i < s.textLayer; ++i) {
            for (const char* part : {"attn", "cross_attn"}) {
                // The %d stays in p and is filled in by format below.
                const std::string p = std::string("decoder.blocks.%d.") + part;
                w.tensor(format((p + "_ln.weight").c_str(), i), {t}, 'n');
                w.tensor(format((p + "_ln.bias").c_str(), i), {t}, 'n');
                w.tensor(format((p + ".query.weight").c_str(), i), {t, t}, 'w');
                w.tensor(format((p + ".query.bias").c_str(), i), {t}, 'n');
                w.tensor(format((p + ".key.weight").c_str(), i), {t, t}, 'w');
                w.tensor(format((p + ".value.weight").c_str(), i), {t, t}, 'w');
                w.tensor(format((p + ".value.bias").c_str(), i), {t}, 'n');
                w.tensor(format((p + ".out.weight").c_str(), i), {t, t}, 'w');
                w.tensor(format((p + ".out.bias").c_str(), i), {t}, 'n');
            }
            w.tensor(format("decoder.blocks.%d.mlp_ln.weight", i), {t}, 'n');
            w.tensor(format("decoder.blocks.%d.mlp_ln.bias", i), {t}, 'n');
            w.tensor(format("decoder.blocks.%d.mlp.0.weight", i), {t, 4 * t}, 'w');
            w.tensor(format("decoder.blocks.%d.mlp.0.bias", i), {4 * t}, 'n');
            w.tensor(format("decoder.blocks.%d.mlp.2.weight", i), {4 * t, t}, 'w');
            w.tensor(format("decoder.blocks.%d.mlp.2.bias", i), {t}, 'n');
        }
        // Checked before the scope ends. A failure returns before the rename and leaves OUT.part
        // behind.
        if (!w.ok()) {
            std::fprintf(stderr, "velmora-make-whisper-model: writing %s failed\n", temporary.c_str());
            return 1;
        }
    }
    // perror adds the system's reason for the failed rename.
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::perror("velmora-make-whisper-model: rename");
        return 1;
    }
    return 0;
}
