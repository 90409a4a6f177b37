#include "gdal/trc_driver.h"

#include <cstring>
#include <string>
#include <utility>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "gdal/trc_dataset.h"
#include "track/track_reader.h"


namespace zelm::gdal {
namespace {

// Where GDAL programs send a user for help: the README's section for GIS programs.
constexpr char kHelpTopic[] = ZELM_HOMEPAGE "#gis-programs-gdalogr-and-qgis";

// The open options as GDAL programs list them (`ogrinfo --format TRC`) and check them.
constexpr char kOpenOptionList[] =
    "<OpenOptionList>"
    "  <Option name='UTC_OFFSET' type='string' default='+09:00' description="
    "'Time zone of the date and time in the header, as +HH:MM or -HH:MM; the time field is in UTC'/>"
    "  <Option name='DATUM' type='string-select' default='WGS84' description="
    "'Datum of the stored coordinates: WGS84 declares EPSG:4326, TOKYO declares EPSG:4301'>"
    "    <Value>WGS84</Value>"
    "    <Value>TOKYO</Value>"
    "  </Option>"
    "</OpenOptionList>";

// A track file starts with its signature, whatever its name: the suffix decides nothing.
int Identify(GDALOpenInfo* info)
{
    constexpr std::size_t size = sizeof track::kTrackSignature - 1;
    return info->fpL != nullptr && info->nHeaderBytes >= static_cast<int>(size) &&
           std::memcmp(info->pabyHeader, track::kTrackSignature, size) == 0;
}

GDALDataset* Open(GDALOpenInfo* info)
{
    if ((info->nOpenFlags & GDAL_OF_VECTOR) == 0 || !Identify(info))
        return nullptr;
    if (info->eAccess == GA_Update) {
        // Programs that can edit (QGIS, ogrinfo without -ro) ask for update first and open
        // read-only when no driver takes the file so: as GDAL's own read-only vector drivers do,
        // that first try fails without an error, which they would log for every layer. A caller
        // that asks for errors (GDAL_OF_VERBOSE_ERROR, as GDALOpen does) is told why.
        if ((info->nOpenFlags & GDAL_OF_VERBOSE_ERROR) != 0)
            CPLError(CE_Failure, CPLE_NotSupported, "TRC: track files are opened read-only");
        else
            CPLDebug("TRC", "%s: update asked, declined: track files are opened read-only", info->pszFilename);
        return nullptr;
    }
    std::string error;
    const std::optional<OpenOptions> options = ParseOpenOptions(info->papszOpenOptions, error);
    if (!options) {
        CPLError(CE_Failure, CPLE_IllegalArg, "%s", error.c_str());
        return nullptr;
    }
    // The file GDALOpenInfo opened to look at the header is taken over and read from its start.
    VSILFILE* fp = std::exchange(info->fpL, nullptr);
    VSIFSeekL(fp, 0, SEEK_SET);
    return OpenTrackDataset(fp, info->pszFilename, *options);
}

}  // namespace

void RegisterTrcDriver()
{
    if (!GDAL_CHECK_VERSION("TRC driver"))
        return;
    if (GDALGetDriverByName(kDriverName) != nullptr)
        return;

    auto* driver = new GDALDriver();
    driver->SetDescription(kDriverName);
    driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "GPS track file (TRAC1.00)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "trc");
    driver->SetMetadataItem(GDAL_DMD_HELPTOPIC, kHelpTopic);
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, kOpenOptionList);
    driver->pfnIdentify = Identify;
    driver->pfnOpen = Open;
    GetGDALDriverManager()->RegisterDriver(driver);
}

}  // namespace zelm::gdal
