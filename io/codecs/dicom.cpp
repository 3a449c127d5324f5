// DICOM through GDCM: every transfer syntax GDCM decodes (raw, RLE, JPEG, JPEG-LS, JPEG 2000),
// grey (MONOCHROME1/2, any stored bits, signed or not, rescaled and windowed to 8 bits by the
// file's window centre/width, else by the frame's range), RGB, YBR and palette colour; the
// frame of a multi-frame file by ImageIndex. Writer: secondary capture, 8-bit RGB. Built as a
// module of its own that codec_modules.cpp loads on first use: GDCM's dictionaries cost every
// start of the program several milliseconds and megabytes otherwise.
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_GDCM
#include <gdcmAttribute.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmMediaStorage.h>
#include <gdcmTrace.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

using namespace morecodecs;

namespace {

// First value of a decimal-string element, or false when absent.
bool firstDecimal(const gdcm::DataSet& ds, uint16_t group, uint16_t element, double& v) {
    const gdcm::Tag tag(group, element);
    if (!ds.FindDataElement(tag)) return false;
    const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
    if (!bv || bv->GetLength() == 0) return false;
    std::string s(bv->GetPointer(), bv->GetLength());
    const size_t cut = s.find('\\');
    if (cut != std::string::npos) s.resize(cut);
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && std::isfinite(v);
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Walks the file's elements and checks every declared length against the bytes that follow it.
// GDCM allocates what an element declares before it reads: a few hundred kilobytes declaring
// gigabytes would take them. False when a length runs past the end of the file. Elements of
// undefined length (sequences, encapsulated pixel data) are entered; what the walk cannot follow
// (a big-endian file, an unknown value representation) ends it without a verdict.
bool lengthsFitTheFile(const uint8_t* data, size_t size) {
    size_t pos = 0;
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0) pos = 132;
    auto u16 = [&](size_t p) { return static_cast<uint32_t>(data[p] | data[p + 1] << 8); };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    bool explicitVR = true;
    bool inMeta = pos == 132;
    bool fragments = false;  // inside encapsulated pixel data: items hold bytes, not elements
    std::string syntax;
    while (pos + 8 <= size) {
        const uint32_t group = u16(pos), element = u16(pos + 2);
        if (inMeta && group != 0x0002) {
            inMeta = false;
            // Implicit VR little endian; big endian is not followed.
            if (syntax == "1.2.840.10008.1.2") explicitVR = false;
            else if (syntax == "1.2.840.10008.1.2.2") return true;
            // An explicit file without a VR here is read by GDCM in its own way.
            if (explicitVR && !(data[pos + 4] >= 'A' && data[pos + 4] <= 'Z' && data[pos + 5] >= 'A' && data[pos + 5] <= 'Z'))
                return true;
        }
        uint32_t length;
        size_t value;
        if (group == 0xFFFE) {  // items and delimiters: tag and a 4-byte length, no VR
            length = u32(pos + 4);
            value = pos + 8;
            if (element == 0xE0DD) fragments = false;  // end of a sequence (or of the fragments)
            if (element != 0xE000 || length == 0xFFFFFFFFu) {
                pos = value;
                continue;
            }
            if (length > size - value) return false;
            pos = fragments ? value + length : value;  // fragment bytes are skipped, item data entered
            continue;
        }
        if (explicitVR || inMeta) {
            const char vr[3] = {static_cast<char>(data[pos + 4]), static_cast<char>(data[pos + 5]), 0};
            if (!(vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z')) return true;
            static const char* const longForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
            bool longForm = false;
            for (const char* l : longForms) longForm |= std::strcmp(vr, l) == 0;
            if (longForm) {
                if (pos + 12 > size) return false;
                length = u32(pos + 8);
                value = pos + 12;
            } else {
                length = u16(pos + 6);
                value = pos + 8;
            }
        } else {
            length = u32(pos + 4);
            value = pos + 8;
        }
        if (length == 0xFFFFFFFFu) {
            if (group == 0x7FE0 && element == 0x0010) fragments = true;
            pos = value;
            continue;
        }
        if (length > size - value) return false;
        if (inMeta && group == 0x0002 && element == 0x0010) {
            syntax.assign(reinterpret_cast<const char*>(data + value), length);
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
        }
        pos = value + length;
    }
    return true;
}

}  // namespace

namespace {

bool decodeDicom(const uint8_t* data, size_t size, int index, Decoded& out) {
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    if (!lengthsFitTheFile(data, size)) return false;
    try {
        std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
        gdcm::ImageReader reader;
        reader.SetStream(is);
        if (!reader.Read()) return false;
        gdcm::Image image = reader.GetImage();
        const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
        const unsigned nd = image.GetNumberOfDimensions();
        const unsigned* dims = image.GetDimensions();
        if (nd < 2 || !dims) return false;
        const int64_t w = dims[0], h = dims[1], frames = nd >= 3 ? std::max(1u, dims[2]) : 1;
        if (!SizeOk(w, h)) return false;
        gdcm::PhotometricInterpretation pi = image.GetPhotometricInterpretation();
        if (pi == gdcm::PhotometricInterpretation::PALETTE_COLOR) {
            gdcm::ImageApplyLookupTable lut;
            lut.SetInput(image);
            if (!lut.Apply()) return false;
            image = lut.GetOutput();
            pi = image.GetPhotometricInterpretation();
        }
        const gdcm::PixelFormat& pf = image.GetPixelFormat();
        const int spp = pf.GetSamplesPerPixel(), bitsAlloc = pf.GetBitsAllocated();
        const int bitsStored = std::clamp<int>(pf.GetBitsStored(), 1, bitsAlloc > 0 ? bitsAlloc : 1);
        const bool isSigned = pf.GetPixelRepresentation() == 1;
        if ((spp != 1 && spp != 3) || (bitsAlloc != 8 && bitsAlloc != 16 && bitsAlloc != 32)) return false;
        const int bytes = bitsAlloc / 8;
        const double frameBytes = static_cast<double>(w) * h * spp * bytes;
        if (frameBytes * frames > 4.0 * 1024 * 1024 * 1024) return false;
        // The frames come from the file: uncompressed they are in it byte for byte; compressed
        // (RLE, JPEG, JPEG-LS, JPEG 2000) they are bounded as the JPEG reader bounds a JPEG.
        const bool encapsulated = image.GetTransferSyntax().IsEncapsulated();
        if (frameBytes * frames > static_cast<double>(size) * (encapsulated ? 1024.0 : 1.0) + 4096) return false;
        const unsigned long len = image.GetBufferLength();
        if (len < frameBytes * frames) return false;
        std::vector<char> buf(len);
        if (!image.GetBuffer(buf.data())) return false;
        if (index >= frames) return false;
        const uint8_t* f = reinterpret_cast<const uint8_t*>(buf.data()) + static_cast<size_t>(frameBytes) * index;
        const int64_t count = w * h;
        auto sampleAt = [&](int64_t i) -> int64_t {
            uint32_t raw;
            if (bytes == 1) raw = f[i];
            else if (bytes == 2) raw = f[i * 2] | f[i * 2 + 1] << 8;
            else raw = f[i * 4] | f[i * 4 + 1] << 8 | f[i * 4 + 2] << 16 | static_cast<uint32_t>(f[i * 4 + 3]) << 24;
            int64_t v = bitsStored >= 32 ? raw : raw & ((uint32_t(1) << bitsStored) - 1);
            if (isSigned && (v >> (bitsStored - 1)) & 1) v -= int64_t(1) << bitsStored;
            return v;
        };
        out.w = static_cast<int>(w);
        out.h = static_cast<int>(h);
        out.bgr.assign(static_cast<size_t>(w * h * 3), 0);
        auto rowOf = [&](int64_t y) { return out.bgr.data() + y * w * 3; };
        if (spp == 1) {
            const double slope = image.GetSlope() != 0 ? image.GetSlope() : 1.0, intercept = image.GetIntercept();
            double centre = 0, width = 0;
            bool windowed = firstDecimal(ds, 0x0028, 0x1050, centre) && firstDecimal(ds, 0x0028, 0x1051, width) && width >= 1;
            double lo = 0, hi = 0;
            if (!windowed) {
                int64_t mn = INT64_MAX, mx = INT64_MIN;
                for (int64_t i = 0; i < count; ++i) {
                    const int64_t v = sampleAt(i);
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                lo = mn * slope + intercept;
                hi = mx * slope + intercept;
            }
            const bool invert = pi == gdcm::PhotometricInterpretation::MONOCHROME1;
            for (int64_t y = 0; y < h; ++y) {
                uint8_t* row = rowOf(y);
                for (int64_t x = 0; x < w; ++x) {
                    const double m = sampleAt(y * w + x) * slope + intercept;
                    double g;
                    if (windowed) {
                        g = width <= 1 ? (m <= centre - 0.5 ? 0 : 255) : ((m - (centre - 0.5)) / (width - 1) + 0.5) * 255.0;
                    } else {
                        g = hi > lo ? (m - lo) * 255.0 / (hi - lo) : 0;
                    }
                    uint8_t v = clamp8(g);
                    if (invert) v = static_cast<uint8_t>(255 - v);
                    Put(row, static_cast<int>(x), v, v, v);
                }
            }
        } else {
            const bool planar = image.GetPlanarConfiguration() == 1;
            const bool raw = !image.GetTransferSyntax().IsEncapsulated() ||
                             image.GetTransferSyntax() == gdcm::TransferSyntax::RLELossless;
            const bool ybr = raw && (pi == gdcm::PhotometricInterpretation::YBR_FULL ||
                                     pi == gdcm::PhotometricInterpretation::YBR_FULL_422);
            const int shift = std::max(0, bitsStored - 8);
            for (int64_t y = 0; y < h; ++y) {
                uint8_t* row = rowOf(y);
                for (int64_t x = 0; x < w; ++x) {
                    const int64_t i = y * w + x;
                    int64_t c[3];
                    for (int k = 0; k < 3; ++k) {
                        const int64_t v = planar ? sampleAt(k * count + i) : sampleAt(i * 3 + k);
                        c[k] = std::clamp<int64_t>(v >> shift, 0, 255);
                    }
                    if (ybr) {
                        const double Y = c[0], Cb = c[1] - 128.0, Cr = c[2] - 128.0;
                        Put(row, static_cast<int>(x), clamp8(Y + 1.402 * Cr), clamp8(Y - 0.344136 * Cb - 0.714136 * Cr),
                            clamp8(Y + 1.772 * Cb));
                    } else {
                        Put(row, static_cast<int>(x), static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                            static_cast<uint8_t>(c[2]));
                    }
                }
            }
        }
        out.imageCount = static_cast<int>(frames);
        out.bits = bitsStored;
        out.samples = spp;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" bool TessaroModuleReadDICOM(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 8) return false;
    const uint8_t* data = ctx.Data;
    const size_t size = ctx.Size;
    const int index = ImageIndex(ctx);
    Decoded d;
    if (!DecodeIsolated([&](Decoded& out) { return decodeDicom(data, size, index, out); }, d)) return false;
    return StoreDecoded(ctx, d, bmp);
}

extern "C" bool TessaroModuleWriteDICOM(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src || src->Width() > 65535 || src->Height() > 65535) return false;
    const int w = src->Width(), h = src->Height();
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetDebug(false);
    try {
        std::vector<char> pixels(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = src->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                uint8_t r, g, b;
                RGBAt(*src, row, x, r, g, b);
                char* o = &pixels[(static_cast<size_t>(y) * w + x) * 3];
                o[0] = static_cast<char>(r);
                o[1] = static_cast<char>(g);
                o[2] = static_cast<char>(b);
            }
        }
        gdcm::ImageWriter writer;
        gdcm::Image& im = writer.GetImage();
        im.SetNumberOfDimensions(2);
        im.SetDimension(0, static_cast<unsigned>(w));
        im.SetDimension(1, static_cast<unsigned>(h));
        gdcm::PixelFormat pf(gdcm::PixelFormat::UINT8);
        pf.SetSamplesPerPixel(3);
        im.SetPixelFormat(pf);
        im.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::RGB);
        im.SetPlanarConfiguration(0);
        im.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
        gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
        pixelData.SetByteValue(pixels.data(), static_cast<uint32_t>(pixels.size()));
        im.SetDataElement(pixelData);
        gdcm::DataSet& ds = writer.GetFile().GetDataSet();
        const char* sopClass = gdcm::MediaStorage::GetMSString(gdcm::MediaStorage::SecondaryCaptureImageStorage);
        gdcm::DataElement cls(gdcm::Tag(0x0008, 0x0016));
        cls.SetVR(gdcm::VR::UI);
        cls.SetByteValue(sopClass, static_cast<uint32_t>(std::strlen(sopClass)));
        ds.Replace(cls);
        gdcm::Attribute<0x0008, 0x0064> conversion = {"WSD"};  // workstation
        ds.Replace(conversion.GetAsDataElement());
        std::ostringstream os;
        writer.SetStream(os);
        if (!writer.Write()) return false;
        const std::string s = os.str();
        ctx.Out->insert(ctx.Out->end(), s.begin(), s.end());
        return !s.empty();
    } catch (...) {
        return false;
    }
}
#endif
