// Texts shared by the document formats.
#pragma once

#include <string_view>

namespace zelm::formats {

// Who made a document, for the formats that record it (GPX's creator).
inline constexpr std::string_view kCreator = "ZELM 0.1";

}  // namespace zelm::formats
