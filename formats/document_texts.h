// Texts shared by the document formats.
#pragma once

#include <string>
#include <string_view>

#include "base/version.h"

namespace zelm::formats {

// Who made a document, for the formats that record it (GPX's creator).
inline const std::string kCreator = std::string("ZELM ") + zelm::kVersion;

}  // namespace zelm::formats
