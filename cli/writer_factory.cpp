/*
 * Maps each output Format to the writer that renders tracks into a TextSink, and to the encoding
 * that format's text is written in.
 */
#include "cli/writer_factory.h"

#include "formats/csv_writer.h"
#include "formats/geojson_writer.h"
#include "formats/gpx_writer.h"
#include "formats/kml_writer.h"
#include "formats/listing_writer.h"
#include "formats/summary_writer.h"
#include "formats/svg_writer.h"

namespace zelm::cli {

std::unique_ptr<formats::TrackWriter> MakeWriter(Format format, formats::TextSink& out)
{
    switch (format) {
    case Format::Listing: return std::make_unique<formats::ListingWriter>(out);
    case Format::Gpx: return std::make_unique<formats::GpxWriter>(out);
    case Format::Kml: return std::make_unique<formats::KmlWriter>(out);
    case Format::GeoJson: return std::make_unique<formats::GeoJsonWriter>(out);
    case Format::Csv: return std::make_unique<formats::CsvWriter>(out);
    case Format::Summary: return std::make_unique<formats::SummaryWriter>(out);
    case Format::Svg: return std::make_unique<formats::SvgWriter>(out);
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // caller then gets nullptr.
    return nullptr;
}

// The listing is the only format written as Cp932.
Encoding WrittenEncoding(Format format) { return format == Format::Listing ? Encoding::Cp932 : Encoding::Utf8; }

}  // namespace zelm::cli
