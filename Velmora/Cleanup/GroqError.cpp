/*
 * Maps each GroqError kind to a fixed message for the debug log; only apiError carries a value,
 * e.g. status 401 gives "Groq API error: 401".
 */
#include "GroqError.hpp"

namespace velmora {

std::string GroqError::localizedDescription() const {
    switch (kind) {
        case Kind::apiError: return "Groq API error: " + std::to_string(status);
        case Kind::invalidURL: return "Invalid Groq API URL";
        case Kind::invalidResponse: return "Invalid response from Groq";
        case Kind::emptyResponse: return "Empty response from Groq";
    }
    return "Invalid response from Groq";
}

}  // namespace velmora
