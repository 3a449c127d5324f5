// tessaro_finder_libs_only: the baseline of the start-up rows of bench/limits.sh — a program that
// links the detection libraries tessaro-cli once linked (OpenCV's dnn, objdetect, imgproc and
// core, Tesseract with Leptonica, zxing-cpp) and nothing else, and prints a usage line. Run without
// arguments it only starts and exits, as `tessaro-cli --help` does; the libraries' code is reached
// only from a branch that never runs, so that the linker keeps every one of them.
#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <tesseract/baseapi.h>
#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--use-the-libraries") == 0) {
        cv::Mat m(8, 8, CV_8UC1, cv::Scalar(0)), out;
        cv::resize(m, out, cv::Size(4, 4));
        cv::CascadeClassifier cascade;
        cv::dnn::Net net;
        tesseract::TessBaseAPI api;
        PIX* pix = pixCreate(8, 8, 8);
        pixDestroy(&pix);
        const ZXing::ImageView view(m.data, 8, 8, ZXing::ImageFormat::Lum);
        const ZXing::Results found = ZXing::ReadBarcodes(view);
        std::printf("%d %d %s\n", out.rows, static_cast<int>(found.size()), net.empty() && cascade.empty() ? "" : "?");
        return 0;
    }
    std::puts("Usage: tessaro_finder_libs_only (starts, prints this line and exits)");
    return 0;
}
