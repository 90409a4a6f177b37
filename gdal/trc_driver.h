// The GDAL/OGR vector driver TRC: reads track files (signature TRAC1.00) through GDAL.
#pragma once

namespace zelm::gdal {

// The driver's short name, as GDAL programs take it (`ogr2ogr -if TRC`, allowed drivers).
inline constexpr char kDriverName[] = "TRC";

// Registers the driver with GDAL's driver manager, once: a later call does nothing. The plugin's
// entry point GDALRegister_TRC calls it; the fuzzer calls it directly.
void RegisterTrcDriver();

}  // namespace zelm::gdal
