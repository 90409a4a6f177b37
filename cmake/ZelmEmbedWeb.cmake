# Writes a C++ source that holds the web page's fixed parts as byte arrays, with the base64 SHA-256
# of each (for the page's Content-Security-Policy). Run as a script at build time:
#
#   cmake -DOUT=web_assets.cpp -DLEAFLET_JS=... -DLEAFLET_CSS=... -DPAGE_JS=... -DPAGE_CSS=...
#         -P ZelmEmbedWeb.cmake
#
# Leaflet comes from Debian's libjs-leaflet; its source map comment is dropped (nothing to fetch)
# and the images its style sheet names are left out (the page uses none of them: no marker icons,
# the layer switcher always open), so the page asks for nothing but tiles.
cmake_minimum_required(VERSION 3.25)

# The base64 form of a hexadecimal digest.
function(zelm_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(result "")
  set(i 0)
  while(i LESS length)
    set(value 0)
    set(bytes 0)
    foreach(k 0 1 2)
      math(EXPR at "${i} + 2 * ${k}")
      if(at LESS length)
        string(SUBSTRING "${hex}" ${at} 2 pair)
        math(EXPR byte "0x${pair}")
        math(EXPR bytes "${bytes} + 1")
      else()
        set(byte 0)
      endif()
      math(EXPR value "(${value} << 8) | ${byte}")
    endforeach()
    foreach(k 0 1 2 3)
      math(EXPR shift "18 - 6 * ${k}")
      math(EXPR index "(${value} >> ${shift}) & 63")
      if(k GREATER bytes)
        string(APPEND result "=")
      else()
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Appends to `source` an array `name` holding `text` and a string `name`Hash with its digest.
function(zelm_embed name text out_var)
  string(SHA256 digest "${text}")
  zelm_hex_to_base64("${digest}" hash)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(LENGTH "${text}" size)
  set(${out_var} "${${out_var}}
const unsigned char ${name}Bytes[] = {
${bytes}0};
const std::string_view ${name}(reinterpret_cast<const char*>(${name}Bytes), ${size});
const std::string_view ${name}Hash = \"sha256-${hash}\";
" PARENT_SCOPE)
endfunction()

file(READ "${LEAFLET_JS}" leaflet_js)
string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" leaflet_js "${leaflet_js}")
file(READ "${LEAFLET_CSS}" leaflet_css)
string(REGEX REPLACE "url\\(images/[^)]*\\)" "none" leaflet_css "${leaflet_css}")
file(READ "${PAGE_JS}" page_js)
file(READ "${PAGE_CSS}" page_css)

set(source "// Made by cmake/ZelmEmbedWeb.cmake from Leaflet and formats/web/: do not edit.
#include \"formats/web_assets.h\"

namespace zelm::formats::web {
")
zelm_embed(kLeafletScript "${leaflet_js}" source)
zelm_embed(kLeafletStyle "${leaflet_css}" source)
zelm_embed(kPageScript "${page_js}" source)
zelm_embed(kPageStyle "${page_css}" source)
string(APPEND source "
}  // namespace zelm::formats::web
")
file(WRITE "${OUT}.tmp" "${source}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
