#include "geo/proj_api.h"

#include <cstdlib>

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace zelm::geo {
namespace {

// Fills `api` from the library at `handle`; returns the first name not found, or nullptr.
const char* Resolve(void* handle, ProjApi& api)
{
    // Each pointer is assigned from the symbol of the same name, so its type is the header's.
    const auto bind = [handle](auto& function, const char* name) {
        void* symbol = dlsym(handle, name);
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
        return symbol != nullptr;
    };
    if (!bind(api.contextCreate, "proj_context_create"))
        return "proj_context_create";
    if (!bind(api.contextDestroy, "proj_context_destroy"))
        return "proj_context_destroy";
    if (!bind(api.contextErrno, "proj_context_errno"))
        return "proj_context_errno";
    if (!bind(api.contextErrnoString, "proj_context_errno_string"))
        return "proj_context_errno_string";
    if (!bind(api.logFunc, "proj_log_func"))
        return "proj_log_func";
    if (!bind(api.createCrsToCrs, "proj_create_crs_to_crs"))
        return "proj_create_crs_to_crs";
    if (!bind(api.normalizeForVisualization, "proj_normalize_for_visualization"))
        return "proj_normalize_for_visualization";
    if (!bind(api.trans, "proj_trans"))
        return "proj_trans";
    if (!bind(api.pjInfo, "proj_pj_info"))
        return "proj_pj_info";
    if (!bind(api.lastUsedOperation, "proj_trans_get_last_used_operation"))
        return "proj_trans_get_last_used_operation";
    if (!bind(api.destroy, "proj_destroy"))
        return "proj_destroy";
    if (!bind(api.geodInit, "geod_init"))
        return "geod_init";
    if (!bind(api.geodInverse, "geod_inverse"))
        return "geod_inverse";
    if (!bind(api.geodDirect, "geod_direct"))
        return "geod_direct";
    return nullptr;
}

struct Loaded {
    ProjApi api;
    bool ok = false;
    std::string error;
};

// Opens the library and looks up every function; the handle is never closed once it is in use,
// since the pointers into it live as long as the process.
void Open(const char* soname, Loaded& loaded)
{
    // RTLD_LOCAL keeps PROJ's many dependencies out of the program's own symbol lookups;
    // RTLD_LAZY binds only the functions that are called, where binding all of them up front
    // cost a tenth of opening the map on a large file.
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        loaded.error = std::string("PROJ library not available: ") + (why ? why : soname);
        return;
    }
    if (const char* missing = Resolve(handle, loaded.api)) {
        loaded.error = std::string("PROJ library not available: ") + soname + " has no " + missing;
        dlclose(handle);
        return;
    }
    loaded.api.geodInit(&loaded.api.wgs84, 6378137.0, 1 / 298.257223563);
    loaded.ok = true;
}

Loaded& Once()
{
    static Loaded loaded;
    static std::once_flag flag;
    // ZELM_PROJ_LIBRARY names another build of PROJ (or none that loads, to see how ZELM does
    // without one).
    std::call_once(flag, [] {
        const char* chosen = std::getenv("ZELM_PROJ_LIBRARY");
        Open(chosen != nullptr && *chosen != '\0' ? chosen : ZELM_PROJ_SONAME, loaded);
    });
    return loaded;
}

}  // namespace

Result<const ProjApi*> ProjApi::Load()
{
    Loaded& loaded = Once();
    if (!loaded.ok)
        return Error{loaded.error};
    return &loaded.api;
}

const char* ProjApi::LibraryName() { return ZELM_PROJ_SONAME; }

Result<void> ProjApi::TryLoad(const char* soname)
{
    Loaded loaded;
    Open(soname, loaded);
    if (!loaded.ok)
        return Error{loaded.error};
    return {};
}

}  // namespace zelm::geo
