// Fuzz target of content detection and of the JPEG metadata rewriting (EXIF thumbnail and
// Photoshop resources), which both walk untrusted structures.
#include <cstring>
#include <vector>

#include "io/codecs/main_metadata.h"
#include "io/detect.h"
#include "io/file_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IEDetectFormat(data, size);
    IEExifThumbnail(data, size);
    int dx = 0, dy = 0;
    IEExifResolution(data, size, dx, dy);
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), data, data + size);
    IEScrubExifThumbnail(exif);
    // The same bytes as Photoshop resources split over two APP13 markers.
    static const char header[] = "Photoshop 3.0";
    std::vector<TIEJpegMarker> markers(3);
    const size_t half = size / 2;
    markers[0].Marker = 0xED;
    markers[0].Data.assign(header, header + sizeof header);
    markers[0].Data.insert(markers[0].Data.end(), data, data + half);
    markers[1].Marker = 0xE1;
    markers[1].Data = exif;
    markers[2].Marker = 0xED;
    markers[2].Data.assign(header, header + sizeof header);
    markers[2].Data.insert(markers[2].Data.end(), data + half, data + size);
    IEScrubPhotoshopThumbnails(markers);
    static const char xmpNs[] = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> xmp(xmpNs, xmpNs + sizeof xmpNs);
    xmp.insert(xmp.end(), data, data + size);
    IEScrubXmpThumbnails(xmp);
    return 0;
}
