// The fixed parts of the web page (zelm-list --format=html), built into the program from Leaflet
// (Debian's libjs-leaflet) and formats/web/ by cmake/ZelmEmbedWeb.cmake. Each comes with the
// base64 SHA-256 the page's Content-Security-Policy names it by ("sha256-...").
#pragma once

#include <string_view>

namespace zelm::formats::web {

extern const std::string_view kLeafletScript;  // Leaflet itself, minified
extern const std::string_view kLeafletScriptHash;
extern const std::string_view kLeafletStyle;   // Leaflet's style sheet, its image references left out
extern const std::string_view kLeafletStyleHash;
extern const std::string_view kPageScript;     // formats/web/page.js: the page's own code
extern const std::string_view kPageScriptHash;
extern const std::string_view kPageStyle;      // formats/web/page.css
extern const std::string_view kPageStyleHash;

}  // namespace zelm::formats::web
