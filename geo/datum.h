// Datum shifts done by PROJ.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "geo/position.h"

namespace zelm::geo {

// The geodetic datum a track's coordinates were recorded in.
enum class Datum {
    Wgs84,  // EPSG:4326: the values are used as stored
    Tokyo,  // EPSG:4301: converted to WGS84 with PROJ's own transformation
};

// A transformation from a datum to WGS84, made by PROJ. Movable, not copyable.
class DatumShift {
public:
    // Creates the shift from `from` to WGS84, or says in one line why it cannot (PROJ not
    // installed, no transformation known). WGS84 itself needs no PROJ: its shift returns positions
    // unchanged.
    static Result<DatumShift> Create(Datum from);

    DatumShift(DatumShift&&) noexcept;
    DatumShift& operator=(DatumShift&&) noexcept;
    ~DatumShift();

    // The WGS84 position of p; not finite where PROJ cannot transform it. One shift is used by one
    // thread at a time (PROJ's objects are not shared between threads).
    Position ToWgs84(const Position& p) const;

    // PROJ's name for the transformation it chose for the last position shifted (or for Tokyo when
    // none has been), e.g. "Tokyo to WGS 84 (108)"; "none (WGS84 as stored)" for WGS84.
    std::string Description() const;

private:
    struct Impl;
    explicit DatumShift(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelm::geo
