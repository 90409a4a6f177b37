// The entry point GDAL looks up in gdal_TRC.so: GDALRegister_ followed by the name after gdal_.
#include <cpl_port.h>

#include "gdal/trc_driver.h"

extern "C" CPL_DLL void GDALRegister_TRC();

// Called by GDALAllRegister() for every plugin found in GDAL_DRIVER_PATH or GDAL's plugin folder.
void GDALRegister_TRC() { zelm::gdal::RegisterTrcDriver(); }
