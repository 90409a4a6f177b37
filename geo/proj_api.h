// The few functions of the PROJ library this program uses, loaded when first needed.
#pragma once

#include <string>

#include "base/result.h"

#include <geodesic.h>
#include <proj.h>

namespace zelm::geo {

// PROJ's functions, looked up once per process in the shared library.
//
// The library is opened with dlopen rather than linked: it pulls in some forty shared libraries
// and costs milliseconds at every start, which a listing that never needs it should not pay.
class ProjApi {
public:
    // The loaded functions, or a one-line reason why PROJ cannot be had. Thread-safe; the
    // library is opened at most once and stays loaded until the process ends.
    static Result<const ProjApi*> Load();

    // Opens `soname` as Load() opens PROJ, apart from the process's one copy, and says why it
    // would fail: how a missing or wrong library is reported.
    static Result<void> TryLoad(const char* soname);

    // The shared library's name that Load() opens, as the build found PROJ ("libproj.so.25").
    static const char* LibraryName();

    decltype(&::proj_context_create) contextCreate = nullptr;                 // proj_context_create
    decltype(&::proj_context_destroy) contextDestroy = nullptr;               // proj_context_destroy
    decltype(&::proj_context_errno) contextErrno = nullptr;                   // proj_context_errno
    decltype(&::proj_context_errno_string) contextErrnoString = nullptr;      // proj_context_errno_string
    decltype(&::proj_log_func) logFunc = nullptr;                             // proj_log_func
    decltype(&::proj_create_crs_to_crs) createCrsToCrs = nullptr;            // proj_create_crs_to_crs
    decltype(&::proj_normalize_for_visualization) normalizeForVisualization = nullptr;  // proj_normalize_for_visualization
    decltype(&::proj_trans) trans = nullptr;                                  // proj_trans
    decltype(&::proj_pj_info) pjInfo = nullptr;                               // proj_pj_info
    decltype(&::proj_trans_get_last_used_operation) lastUsedOperation = nullptr;  // proj_trans_get_last_used_operation
    decltype(&::proj_destroy) destroy = nullptr;                              // proj_destroy
    decltype(&::geod_init) geodInit = nullptr;                                // geod_init
    decltype(&::geod_inverse) geodInverse = nullptr;                          // geod_inverse
    decltype(&::geod_direct) geodDirect = nullptr;                            // geod_direct

    // The WGS84 ellipsoid, set up with geod_init once the library is loaded.
    geod_geodesic wgs84{};
};

}  // namespace zelm::geo
