#pragma once

#include <string>

#include "velmora/platform/Date.hpp"

namespace velmora {

/// The time of day in the user's locale and time zone, medium style ("2:05:09 PM" in en_US).
std::string localizedMediumTime(platform::Date date);

}  // namespace velmora
