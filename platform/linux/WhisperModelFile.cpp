/*
 * Validates a Whisper model in ggml's file layout before loading by walking the whole file: the
 * magic, eleven header values, the mel filter table, the vocabulary, then the tensor records up to
 * the file's end. Reader's skip refuses to move past the size known from the filesystem, so a
 * truncated file fails without reading beyond it. Each failure gives a message and no info.
 * Success fills WhisperModelInfo with the header sizes, the tensor count and a shape name.
 */
#include "velmora/linux/WhisperModelFile.hpp"

#include <array>
#include <fstream>
#include <map>

#include "ggml.h"

namespace velmora::linux_backend {

namespace {

constexpr uint32_t ggmlMagic = 0x67676d6c;  // "ggml"
constexpr int32_t maxDimension = 1 << 20;
constexpr int32_t maxNameLength = 256;
constexpr uint32_t maxTokenLength = 1024;

// Each read reports failure through the stream state, so callers check the return before trusting
// the value.
class Reader {
public:
    explicit Reader(const std::filesystem::path& file) : in_(file, std::ios::binary) {}
    bool open() const { return bool(in_); }

    template <typename T>
    bool read(T& value) {
        in_.read(reinterpret_cast<char*>(&value), sizeof value);
        return bool(in_);
    }
    // Compares the target with the size taken from the filesystem before seeking, so a length read
    // from a damaged file cannot move the position beyond the file's end.
    bool skip(std::uintmax_t bytes, std::uintmax_t fileSize) {
        const auto here = std::uintmax_t(in_.tellg());
        if (!in_ || here + bytes > fileSize) return false;
        in_.seekg(std::streamoff(bytes), std::ios::cur);
        return bool(in_);
    }
    bool readString(std::string& text, std::size_t length) {
        text.resize(length);
        in_.read(text.data(), std::streamsize(length));
        return bool(in_);
    }
    std::uintmax_t position() { return std::uintmax_t(in_.tellg()); }

private:
    std::ifstream in_;
};

// Names the model by matching its width and layer counts against known shapes; a 1280-wide model
// with 32 audio and 4 text layers becomes large-v3-turbo. An unmatched model is described by its
// numbers, e.g. "640 wide, 8+8 layers".
std::string shapeName(const WhisperModelInfo& info) {
    struct Known {
        int32_t state, audioLayers, textLayers;
        const char* name;
    };
    static const Known known[] = {{384, 4, 4, "tiny"},     {512, 6, 6, "base"},       {768, 12, 12, "small"},
                                  {1024, 24, 24, "medium"}, {1280, 32, 32, "large"},   {1280, 32, 4, "large-v3-turbo"}};
    for (const auto& k : known)
        if (info.audioState == k.state && info.audioLayers == k.audioLayers && info.textLayers == k.textLayers) {
            std::string name = k.name;
            if (info.vocab == 51864) name += ".en";
            return name;
        }
    return std::to_string(info.audioState) + " wide, " + std::to_string(info.audioLayers) + "+" +
           std::to_string(info.textLayers) + " layers";
}

}  // namespace

WhisperModelCheck checkWhisperModelFile(const std::filesystem::path& file) {
    auto fail = [](std::string problem) { return WhisperModelCheck{std::nullopt, std::move(problem)}; };
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return fail("The model file " + file.string() + " can't be read (" + ec.message() + ").");
    Reader in(file);
    if (!in.open()) return fail("The model file " + file.string() + " can't be opened.");
    const std::string cut = "The model file " + file.string() + " is incomplete or damaged";

    uint32_t magic = 0;
    if (!in.read(magic) || magic != ggmlMagic) return fail("The file " + file.string() + " is not a Whisper model in ggml form.");

    WhisperModelInfo info;
    info.bytes = size;
    std::array<int32_t, 11> header{};
    for (auto& value : header)
        if (!in.read(value)) return fail(cut + " (its header is cut off).");
    info.vocab = header[0];
    info.audioContext = header[1];
    info.audioState = header[2];
    const int32_t audioHeads = header[3];
    info.audioLayers = header[4];
    const int32_t textContext = header[5], textState = header[6], textHeads = header[7];
    info.textLayers = header[8];
    info.mels = header[9];
    // The last header value stores the quantization version times GGML_QNT_VERSION_FACTOR plus the
    // weight type; the remainder keeps only the type.
    info.fileType = header[10] % GGML_QNT_VERSION_FACTOR;
    for (int32_t value : header)
        if (value < 0 || value > maxDimension) return fail(cut + " (its header holds impossible sizes).");
    if (info.vocab == 0 || info.audioContext == 0 || info.audioState == 0 || audioHeads == 0 || info.audioLayers == 0 ||
        textContext == 0 || textState != info.audioState || textHeads == 0 || info.textLayers == 0 || info.mels == 0)
        return fail(cut + " (its header holds impossible sizes).");
    if (ggml_ftype_to_ggml_type(ggml_ftype(info.fileType)) == GGML_TYPE_COUNT)
        return fail(cut + " (unknown weight type " + std::to_string(info.fileType) + ").");

    int32_t filterMels = 0, filterBins = 0;
    if (!in.read(filterMels) || !in.read(filterBins) || filterMels <= 0 || filterBins <= 0 || filterMels > 1024 ||
        filterBins > 4096)
        return fail(cut + " (its mel filters are damaged).");
    // The values are widened before multiplying so the product cannot overflow; 80 mels by 201
    // bins, for example, is 80 × 201 × 4 = 64320 bytes of floats.
    if (!in.skip(std::uintmax_t(filterMels) * std::uintmax_t(filterBins) * sizeof(float), size))
        return fail(cut + " (its mel filters are cut off).");

    int32_t tokens = 0;
    if (!in.read(tokens) || tokens < 0 || tokens > maxDimension) return fail(cut + " (its vocabulary is damaged).");
    for (int32_t i = 0; i < tokens; ++i) {
        uint32_t length = 0;
        // Each token is a 32-bit length followed by that many bytes, which are skipped unread.
        if (!in.read(length) || length > maxTokenLength || !in.skip(length, size))
            return fail(cut + " (its vocabulary is cut off).");
    }

    // Tensor records up to the end of the file: every one complete, with a known type and sane shape.
    while (in.position() < size) {
        int32_t dims = 0, nameLength = 0, type = 0;
        if (!in.read(dims) || !in.read(nameLength) || !in.read(type))
            return fail(cut + " (tensor " + std::to_string(info.tensorCount + 1) + " is cut off).");
        if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > maxNameLength || type < 0 || type >= GGML_TYPE_COUNT ||
            ggml_type_size(ggml_type(type)) == 0)
            return fail(cut + " (tensor " + std::to_string(info.tensorCount + 1) + " has a damaged header).");
        std::array<int64_t, 4> ne{1, 1, 1, 1};
        for (int d = 0; d < dims; ++d) {
            int32_t n = 0;
            // Dimensions beyond the given count stay 1, so the byte product below ignores them;
            // each given dimension must lie in 1..2^26.
            if (!in.read(n) || n <= 0 || n > maxDimension * 64)
                return fail(cut + " (tensor " + std::to_string(info.tensorCount + 1) + " has a damaged shape).");
            ne[std::size_t(d)] = n;
        }
        std::string name;
        if (!in.readString(name, std::size_t(nameLength)))
            return fail(cut + " (tensor " + std::to_string(info.tensorCount + 1) + " is cut off).");
        const auto blockSize = ggml_blck_size(ggml_type(type));
        // Quantized types pack elements in blocks, so the first dimension must be a whole number
        // of blocks: with a block of 32, 384 fits and 100 does not.
        if (blockSize <= 0 || ne[0] % blockSize != 0)
            return fail(cut + " (tensor \"" + name + "\" does not fit its type).");
        // This is the bytes of one row of ne[0] elements, times the other three dimensions; an F16
        // tensor of 384 by 1500 takes 384 × 2 × 1500 = 1152000 bytes.
        const std::uintmax_t bytes =
            ggml_row_size(ggml_type(type), ne[0]) * std::uintmax_t(ne[1]) * std::uintmax_t(ne[2]) * std::uintmax_t(ne[3]);
        if (!in.skip(bytes, size)) return fail(cut + " (tensor \"" + name + "\" is cut off).");
        ++info.tensorCount;
    }
    // A complete model carries a fixed set of tensors plus a set per layer; 4 audio and 4 text
    // layers give 7 + 60 + 4 + 96 = 167.
    const int expected = 7 + 15 * info.audioLayers + 4 + 24 * info.textLayers;
    if (info.tensorCount != expected)
        return fail(cut + " (it holds " + std::to_string(info.tensorCount) + " tensors where " +
                    std::to_string(expected) + " belong).");
    info.shapeName = shapeName(info);
    return WhisperModelCheck{info, {}};
}

}  // namespace velmora::linux_backend
