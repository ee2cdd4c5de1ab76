#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::linux_backend {

/// What a ggml Whisper model file says about itself, read without loading its weights.
struct WhisperModelInfo {
    int32_t vocab = 0, audioContext = 0, audioState = 0, audioLayers = 0, textLayers = 0, mels = 0;
    int32_t fileType = 0;       // ggml's file type: 0 f32, 1 f16, 7 q8_0, …
    int tensorCount = 0;
    std::uintmax_t bytes = 0;
    /// "large-v3-turbo", "base.en", … when the shape is a known one; else a description of the shape.
    std::string shapeName;
};

/// Walks the whole file the way whisper.cpp's loader reads it (header, mel filters, vocabulary,
/// every tensor record and its data) and checks every count and size before anything would be
/// allocated from it, so a truncated or damaged file is an error with a description instead of
/// the loader's crash. Returns the info, or the reason the file can't be used.
struct WhisperModelCheck {
    std::optional<WhisperModelInfo> info;
    std::string problem;  // empty when info is set
};
WhisperModelCheck checkWhisperModelFile(const std::filesystem::path& file);

}  // namespace velmora::linux_backend
