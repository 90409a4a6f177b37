#include "geo/datum.h"

#include <cmath>
#include <string_view>

#include "geo/proj_api.h"

namespace zelm::geo {
namespace {

// PROJ's own words for what went wrong in `context`: its last logged error where there is one
// ("Cannot find proj.db"), which says more than its error code.
std::string ProjError(const ProjApi& api, PJ_CONTEXT* context, const std::string& logged)
{
    if (!logged.empty())
        return logged;
    const char* text = api.contextErrnoString(context, api.contextErrno(context));
    return text != nullptr ? text : "unknown PROJ error";
}

// "axis order change (2D) + Tokyo to WGS 84 (108) + axis order change (2D)": the axis swaps are
// PROJ's bookkeeping for our longitude-first order, not part of the datum shift a user chooses.
std::string WithoutAxisSwaps(std::string_view name)
{
    constexpr std::string_view kSwap = "axis order change (2D)";
    constexpr std::string_view kJoin = " + ";
    std::string out;
    while (!name.empty()) {
        const std::size_t end = name.find(kJoin);
        const std::string_view step = name.substr(0, end);
        if (step != kSwap) {
            if (!out.empty())
                out += kJoin;
            out += step;
        }
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end + kJoin.size());
    }
    return out;
}

}  // namespace

struct DatumShift::Impl {
    const ProjApi* api = nullptr;   // nullptr: WGS84, nothing to shift
    PJ_CONTEXT* context = nullptr;  // one per shift: PROJ contexts are not shared between threads
    PJ* transform = nullptr;        // longitude-first, degrees in and out
    std::string logged;             // PROJ's first messages, kept instead of printed on stderr
    int messages = 0;               // how many `logged` holds

    // PROJ's logger: messages go into the error text a caller shows, never straight to stderr.
    static void Log(void* self, int level, const char* message)
    {
        // The cause comes first ("Cannot find proj.db", which PROJ logs below its error level),
        // what follows from it after; a few are enough to say why.
        auto* impl = static_cast<Impl*>(self);
        if (level > PJ_LOG_DEBUG || message == nullptr || impl->messages >= 3)
            return;
        if (!impl->logged.empty())
            impl->logged += "; ";
        impl->logged += message;
        ++impl->messages;
    }

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl()
    {
        if (transform != nullptr)
            api->destroy(transform);
        if (context != nullptr)
            api->contextDestroy(context);
    }
};

DatumShift::DatumShift(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DatumShift::DatumShift(DatumShift&&) noexcept = default;
DatumShift& DatumShift::operator=(DatumShift&&) noexcept = default;
DatumShift::~DatumShift() = default;

Result<DatumShift> DatumShift::Create(Datum from)
{
    auto impl = std::make_unique<Impl>();
    if (from == Datum::Wgs84)
        return DatumShift(std::move(impl));

    const Result<const ProjApi*> loaded = ProjApi::Load();
    if (!loaded)
        return loaded.Failure();
    const ProjApi* api = *loaded;
    impl->api = api;
    impl->context = api->contextCreate();
    if (impl->context == nullptr)
        return Error{"PROJ could not create a context"};
    api->logFunc(impl->context, impl.get(), &Impl::Log);
    // PROJ picks among the published Tokyo-to-WGS84 operations per point, by their areas of use.
    PJ* raw = api->createCrsToCrs(impl->context, "EPSG:4301", "EPSG:4326", nullptr);
    if (raw == nullptr)
        return Error{"PROJ found no transformation from the Tokyo datum to WGS84: " +
                     ProjError(*api, impl->context, impl->logged)};
    // Both CRSs are latitude-first by definition; the normalised form takes longitude first.
    impl->transform = api->normalizeForVisualization(impl->context, raw);
    api->destroy(raw);
    if (impl->transform == nullptr)
        return Error{"PROJ could not reorder the transformation's axes: " +
                     ProjError(*api, impl->context, impl->logged)};
    return DatumShift(std::move(impl));
}

Position DatumShift::ToWgs84(const Position& p) const
{
    if (impl_->transform == nullptr)
        return p;
    PJ_COORD c;
    c.v[0] = p.longitude;
    c.v[1] = p.latitude;
    c.v[2] = 0;
    c.v[3] = HUGE_VAL;  // no epoch: the shifts on offer are not time-dependent
    const PJ_COORD out = impl_->api->trans(impl_->transform, PJ_FWD, c);
    // Longitudes run from -180 up to, not including, 180 (as GPX requires): a shift across the
    // antimeridian comes out as 180 or more.
    return {out.v[1], out.v[0] >= 180 ? out.v[0] - 360 : out.v[0]};
}

std::string DatumShift::Description() const
{
    if (impl_->transform == nullptr)
        return "none (WGS84 as stored)";
    const ProjApi& api = *impl_->api;
    PJ* used = api.lastUsedOperation(impl_->transform);
    if (used == nullptr) {
        // PROJ names its choice only once it has made one: ask for Tokyo, the datum's origin.
        ToWgs84({35.6581, 139.7414});
        used = api.lastUsedOperation(impl_->transform);
    }
    if (used == nullptr)
        return "unknown transformation";
    const PJ_PROJ_INFO info = api.pjInfo(used);
    std::string name = info.description != nullptr ? WithoutAxisSwaps(info.description) : "";
    api.destroy(used);
    return name.empty() ? "unknown transformation" : name;
}

}  // namespace zelm::geo
