/*
 * Builds Uuid values with libuuid and always re-prints the 16 bytes in upper case, so parses of
 * differently cased text compare equal.
 */
#include "Uuid.hpp"

#include <uuid/uuid.h>

namespace velmora {

Uuid Uuid::random() {
    uuid_t u;
    uuid_generate_random(u);
    char buf[37];
    uuid_unparse_upper(u, buf);
    return Uuid(buf);
}

std::optional<Uuid> Uuid::parse(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    uuid_t u;
    if (uuid_parse(text.c_str(), u) != 0) return std::nullopt;
    char buf[37];
    uuid_unparse_upper(u, buf);
    return Uuid(buf);
}

}  // namespace velmora
