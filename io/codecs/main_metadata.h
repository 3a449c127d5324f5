// Metadata helpers of the JPEG codec: the EXIF block and its thumbnail, and Photoshop's image
// resources in APP13, so a re-saved file never carries a preview of what the picture was.
#pragma once

#include <cstdint>
#include <vector>

#include "io/io_params.h"

// The embedded JPEG thumbnail (IFD1) of an EXIF TIFF structure; empty when there is none.
std::vector<uint8_t> IEExifThumbnail(const uint8_t* tiff, size_t size);

// The resolution of IFD0 (XResolution, YResolution, ResolutionUnit) in dots per inch; false when
// the structure has none or it cannot be read.
bool IEExifResolution(const uint8_t* tiff, size_t size, int& dpiX, int& dpiY);

// The Orientation (274) of IFD0, 1..8; 0 when the structure has none or a value out of range.
int IEExifOrientation(const uint8_t* tiff, size_t size);

// Sets the Orientation of IFD0 to 1 (shown as stored), in place, where the structure has one.
// Written after the picture itself was turned upright, so no viewer turns it a second time.
void IEResetExifOrientation(uint8_t* tiff, size_t size);

// The same for the tiff:Orientation property of an APP1 XMP payload; true when one was found.
bool IEResetXmpOrientation(std::vector<uint8_t>& app1Payload);

// Removes the thumbnail of an APP1 "Exif\0\0" payload: the thumbnail bytes and its directory are
// wiped, the link to the directory is cut and a trailing thumbnail is cut off. False when the
// payload cannot be parsed (the caller then drops the marker, which is the safe choice).
bool IEScrubExifThumbnail(std::vector<uint8_t>& app1Payload);

// Removes the thumbnails (xmpGImg:image, as element or attribute) from an APP1 XMP payload
// ("http://ns.adobe.com/xap/1.0/\0" + packet). True when something was removed.
bool IEScrubXmpThumbnails(std::vector<uint8_t>& app1Payload);

// Rewrites the Photoshop APP13 markers of the list without the thumbnail resources (1033, 1036).
// Markers that cannot be parsed are dropped. Other markers stay as they are, in order.
void IEScrubPhotoshopThumbnails(std::vector<TIEJpegMarker>& markers);

// A new EXIF TIFF structure (little-endian, IFD0 only) holding just the Orientation and the
// resolution (XResolution, YResolution, ResolutionUnit) that IFD0 of `tiff` declares, values copied
// exactly; empty when it declares none of them or cannot be read.
std::vector<uint8_t> IEMinimalExif(const uint8_t* tiff, size_t size);

// The markers of a JPEG file without what tells where, when, with what and by whom it was taken:
// EXIF is cut down to IEMinimalExif (orientation and resolution), JFIF keeps its density but loses
// its thumbnail, the ICC profile (APP2 "ICC_PROFILE") and Adobe's colour transform (APP14) stay as
// they are; everything else goes (XMP, Photoshop/IPTC, comments, maker-specific APPn markers,
// Multi-Picture and FlashPix previews, JFIF extension thumbnails). Order is kept. The one filter
// for every writer of JPEG markers, re-encoding or not.
std::vector<TIEJpegMarker> IEJpegMarkersWithoutIdentifyingData(const std::vector<TIEJpegMarker>& markers);
