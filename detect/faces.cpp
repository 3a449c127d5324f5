// Faces with MediaPipe's BlazeFace (the full-range "back camera" model, 256 × 256, Apache-2.0)
// through OpenCV's dnn module, searched over the whole picture: a pyramid of copies, each cut
// into overlapping 256 × 256 tiles, and turned copies for heads tilted up to 30°. Without the
// model file the finder falls back to OpenCV's frontal-face cascade (opencv-data) and says so
// once. The choice and its measurement are in the README (自动识别, "Faces:").
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "detect/detect.h"
#include "detect/face_search.h"
#include "detect/finders.h"

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string modelPath() {
    if (const char* env = std::getenv("TESSARO_FACE_MODEL"); env) return env;
#ifdef TESSARO_FACE_MODEL_INSTALLED
    if (isFile(TESSARO_FACE_MODEL_INSTALLED)) return TESSARO_FACE_MODEL_INSTALLED;
#endif
#ifdef TESSARO_FACE_MODEL_FILE
    return TESSARO_FACE_MODEL_FILE;
#else
    return "";
#endif
}

std::string cascadePath() {
    if (const char* env = std::getenv("TESSARO_FACE_CASCADE"); env && *env) return env;
    return TESSARO_FACE_CASCADE_FILE;
}

// ---- BlazeFace ------------------------------------------------------------------------------

constexpr int kTile = 256;
// Tiles overlap by this much, more than the largest face a level is searched for (the next
// level, three times smaller, finds the larger ones), so every face lies whole in one tile.
constexpr int kOverlap = 48;

// A face seen by the model: its box in picture pixels and the model's confidence.
struct TSeen {
    float X1, Y1, X2, Y2, Score;
};

// The model's two output layers: 16 × 16 cells of 2 anchors (stride 16) and 8 × 8 cells of
// 6 anchors (stride 32); per anchor a score logit and 16 numbers: the box's centre offset and
// size in input pixels, then six key points.
void decode(const std::vector<cv::Mat>& outs, float threshold, std::vector<TSeen>& seen) {
    const int cells[2] = {16, 8}, anchors[2] = {2, 6};
    for (int layer = 0; layer < 2; ++layer) {
        const size_t n = static_cast<size_t>(cells[layer]) * cells[layer] * anchors[layer];
        const cv::Mat *scores = nullptr, *boxes = nullptr;
        for (const cv::Mat& o : outs) {
            if (o.total() == n) scores = &o;
            if (o.total() == n * 16) boxes = &o;
        }
        if (!scores || !boxes) continue;
        const float* s = scores->ptr<float>();
        const float* b = boxes->ptr<float>();
        const float logit = std::log(threshold / (1 - threshold));
        const float stride = static_cast<float>(kTile) / cells[layer];
        for (size_t i = 0; i < n; ++i) {
            if (!(s[i] > logit)) continue;
            const size_t cell = i / anchors[layer];
            const float ax = (static_cast<float>(cell % cells[layer]) + 0.5f) * stride;
            const float ay = (static_cast<float>(cell / cells[layer]) + 0.5f) * stride;
            const float* r = b + i * 16;
            const float cx = ax + r[0], cy = ay + r[1], w = r[2], h = r[3];
            if (!(w > 1 && h > 1 && w < 4 * kTile && h < 4 * kTile)) continue;
            seen.push_back({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, 1 / (1 + std::exp(-s[i]))});
        }
    }
}

// One piece of work: a tile of one searched copy (a level of the pyramid, maybe turned).
struct TJob {
    int Copy = 0, X = 0, Y = 0;
};

// A searched copy of the picture: `Image` (RGB, 8 bit) is the picture scaled by `Scale` and
// turned by `Degrees` about the centre, grown to hold the turned picture.
struct TCopy {
    cv::Mat Image;
    double Scale = 1, Degrees = 0;
    cv::Mat Back;  // 2 × 3: copy pixels → picture pixels
};

class BlazeFace {
public:
    explicit BlazeFace(std::vector<uchar> model) : model_(std::move(model)) {}

    std::vector<TFinding> Find(const TGreyPicture& picture, const TFindProgress& progress) {
        const int threads = DetectThreads();
        while (static_cast<int>(nets_.size()) < threads) {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(model_);
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            nets_.push_back(std::move(net));
        }
        // One forward pass per tile on each worker: OpenCV's own threads would only share the
        // same cores, and the tiles keep every core busy.
        cv::setNumThreads(1);

        const cv::Mat rgb = colourOf(picture);
        std::vector<TFinding> out;
        const std::vector<FaceSearch::TLevel> levels = FaceSearch::Levels(picture.Width, picture.Height);
        std::vector<TSeen> all;
        const int angles = static_cast<int>(std::size(FaceSearch::kTurns));
        int step = 0;
        for (const FaceSearch::TLevel& level : levels) {
            cv::Mat scaled;
            const cv::Size size(level.Width, level.Height);
            if (size == rgb.size()) scaled = rgb;
            else cv::resize(rgb, scaled, size, 0, 0, level.Scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            for (int a = 0; a < angles; ++a) {
                const double degrees = FaceSearch::kTurns[a];
                if (degrees != 0 && !level.Turned) continue;
                TCopy copy = turnedCopy(scaled, level.Scale, degrees);
                searchCopy(copy, threads, all);
                if (progress) progress(0.1 + 0.8 * ++step / static_cast<double>(levels.size() * angles));
            }
        }
        std::vector<FaceSearch::TBox> boxes;
        boxes.reserve(all.size());
        for (const TSeen& s : all) boxes.push_back({s.X1, s.Y1, s.X2, s.Y2, s.Score});
        for (const FaceSearch::TBox& b : FaceSearch::Merge(boxes, getenv("FMS") ? atof(getenv("FMS")) : FaceSearch::kMinScore)) {
            const FaceSearch::TBox f = FaceSearch::FaceBox(b);
            TFinding finding;
            finding.Kind = TFindKind::Face;
            finding.X1 = std::clamp(static_cast<int>(std::floor(f.X1)), 0, picture.Width);
            finding.Y1 = std::clamp(static_cast<int>(std::floor(f.Y1)), 0, picture.Height);
            finding.X2 = std::clamp(static_cast<int>(std::ceil(f.X2)), 0, picture.Width);
            finding.Y2 = std::clamp(static_cast<int>(std::ceil(f.Y2)), 0, picture.Height);
            finding.Score = std::clamp(static_cast<double>(b.Score), 0.0, 1.0);
            if (finding.X2 - finding.X1 >= 4 && finding.Y2 - finding.Y1 >= 4) out.push_back(finding);
        }
        return out;
    }

private:
    static cv::Mat colourOf(const TGreyPicture& picture) {
        const size_t n = static_cast<size_t>(picture.Width) * picture.Height;
        if (picture.Rgb.size() == n * 3)
            return cv::Mat(picture.Height, picture.Width, CV_8UC3, const_cast<uint8_t*>(picture.Rgb.data()));
        cv::Mat grey(picture.Height, picture.Width, CV_8UC1, const_cast<uint8_t*>(picture.Pixels.data())), rgb;
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        return rgb;
    }

    static TCopy turnedCopy(const cv::Mat& scaled, double scale, double degrees) {
        TCopy c;
        c.Scale = scale;
        c.Degrees = degrees;
        if (degrees == 0) {
            c.Image = scaled;
            c.Back = (cv::Mat_<double>(2, 3) << 1 / scale, 0, 0, 0, 1 / scale, 0);
            return c;
        }
        const double a = degrees * CV_PI / 180, cs = std::abs(std::cos(a)), sn = std::abs(std::sin(a));
        const int w = static_cast<int>(std::ceil(scaled.cols * cs + scaled.rows * sn));
        const int h = static_cast<int>(std::ceil(scaled.cols * sn + scaled.rows * cs));
        cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(scaled.cols / 2.0f, scaled.rows / 2.0f), degrees, 1);
        m.at<double>(0, 2) += (w - scaled.cols) / 2.0;
        m.at<double>(1, 2) += (h - scaled.rows) / 2.0;
        cv::warpAffine(scaled, c.Image, m, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(128, 128, 128));
        cv::Mat inv;
        cv::invertAffineTransform(m, inv);
        inv /= scale;  // scaled pixels → picture pixels
        c.Back = inv;
        return c;
    }

    void searchCopy(const TCopy& copy, int threads, std::vector<TSeen>& all) {
        std::vector<TJob> jobs;
        for (int y : FaceSearch::TileStarts(copy.Image.rows, kTile, kOverlap))
            for (int x : FaceSearch::TileStarts(copy.Image.cols, kTile, kOverlap)) jobs.push_back({0, x, y});
        std::vector<std::vector<TSeen>> found(jobs.size());
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            cv::dnn::Net& net = nets_[worker];
            const std::vector<cv::String> names = net.getUnconnectedOutLayersNames();
            cv::Mat tile(kTile, kTile, CV_8UC3, cv::Scalar(128, 128, 128)), input;
            std::vector<cv::Mat> outs;
            for (size_t j; (j = next++) < jobs.size();) {
                const TJob& job = jobs[j];
                tile.setTo(cv::Scalar(128, 128, 128));
                const int w = std::min(kTile, copy.Image.cols - job.X), h = std::min(kTile, copy.Image.rows - job.Y);
                copy.Image(cv::Rect(job.X, job.Y, w, h)).copyTo(tile(cv::Rect(0, 0, w, h)));
                tile.convertTo(input, CV_32FC3, 2.0 / 255, -1);
                const int shape[] = {1, kTile, kTile, 3};
                net.setInput(cv::Mat(4, shape, CV_32F, input.data));
                net.forward(outs, names);
                std::vector<TSeen> seen;
                decode(outs, FaceSearch::kMinScore, seen);
                const double* m = copy.Back.ptr<double>();
                const double unit = std::hypot(m[0], m[1]);  // copy pixels → picture pixels
                for (const TSeen& s : seen) {
                    const double cx = job.X + (s.X1 + s.X2) / 2, cy = job.Y + (s.Y1 + s.Y2) / 2;
                    const double px = m[0] * cx + m[1] * cy + m[2], py = m[3] * cx + m[4] * cy + m[5];
                    const double hw = (s.X2 - s.X1) / 2 * unit, hh = (s.Y2 - s.Y1) / 2 * unit;
                    found[j].push_back({static_cast<float>(px - hw), static_cast<float>(py - hh),
                                        static_cast<float>(px + hw), static_cast<float>(py + hh), s.Score});
                }
            }
        };
        std::vector<std::thread> pool;
        const int used = std::min<int>(threads, static_cast<int>(jobs.size()));
        for (int t = 1; t < used; ++t) pool.emplace_back(work, t);
        work(0);
        for (auto& t : pool) t.join();
        for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    }

    std::vector<uchar> model_;
    std::vector<cv::dnn::Net> nets_;
};

// ---- the cascade, when the model is missing ---------------------------------------------------

std::vector<TFinding> cascadeFind(cv::CascadeClassifier& cascade, const TGreyPicture& picture) {
    // OpenCV's own settings (3 neighbours, step 1.1, no equalisation) on a copy of at most
    // 4 MP; faces from 20 px of the copy up.
    double scale = 1;
    const TGreyPicture small = Reduced(picture, 4'000'000, scale);
    const cv::Mat view(small.Height, small.Width, CV_8UC1, const_cast<uint8_t*>(small.Pixels.data()));
    std::vector<cv::Rect> faces;
    std::vector<int> neighbours;
    cv::setNumThreads(DetectThreads());
    cascade.detectMultiScale(view, faces, neighbours, 1.1, 3, 0, cv::Size(20, 20));
    std::vector<TFinding> out;
    for (size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect& r = faces[i];
        TFinding f;
        f.Kind = TFindKind::Face;
        f.X1 = std::max(0, static_cast<int>(r.x * scale));
        f.Y1 = std::max(0, static_cast<int>(r.y * scale));
        f.X2 = std::min(picture.Width, static_cast<int>((r.x + r.width) * scale + 0.999));
        f.Y2 = std::min(picture.Height, static_cast<int>((r.y + r.height) * scale + 0.999));
        f.Score = std::clamp(neighbours[i] / 20.0, 0.0, 1.0);
        out.push_back(f);
    }
    return out;
}

class FaceFinder : public TFinder {
public:
    FaceFinder(std::string model, std::string cascade) : model_(std::move(model)), cascade_(std::move(cascade)) {}
    TFindKinds Kinds() const override { return FindBit(TFindKind::Face); }
    double Weight() const override { return 2; }

    std::vector<TFinding> Find(const TGreyPicture& picture, TFindKinds, const TFindProgress& progress) override {
        if (picture.Width <= 0 || picture.Height <= 0 ||
            picture.Pixels.size() != static_cast<size_t>(picture.Width) * picture.Height)
            return {};
        // The model's networks (or the cascade) are read once per process and kept; one search
        // uses them at a time.
        static std::mutex lock;
        std::lock_guard<std::mutex> guard(lock);
        if (progress) progress(0.05);
        if (BlazeFace* net = blazeFace()) return net->Find(picture, progress);
        static std::unique_ptr<cv::CascadeClassifier> cached;
        static std::string cachedPath;
        if (!cached || cachedPath != cascade_) {
            auto fresh = std::make_unique<cv::CascadeClassifier>();
            if (!fresh->load(cascade_)) return {};
            cached = std::move(fresh);
            cachedPath = cascade_;
        }
        return cascadeFind(*cached, picture);
    }

private:
    // The model read from model_, or nullptr (said once on stderr) when it is missing or broken.
    BlazeFace* blazeFace() {
        static std::unique_ptr<BlazeFace> cached;
        static std::string cachedPath, refused;
        if (cached && cachedPath == model_) return cached.get();
        if (refused == model_) return nullptr;
        std::ifstream in(model_, std::ios::binary);
        std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            if (bytes.empty()) throw std::runtime_error("cannot read the file");
            (void)cv::dnn::readNetFromONNX(bytes);
            cached = std::make_unique<BlazeFace>(std::move(bytes));
            cachedPath = model_;
            return cached.get();
        } catch (const std::exception& e) {
            static std::once_flag said;
            std::call_once(said, [&] {
                std::fprintf(stderr,
                             "tessaro: face model '%s' not usable (%s); faces are found with OpenCV's "
                             "frontal-face cascade, which misses small, turned and profile faces\n",
                             model_.c_str(), e.what());
            });
            refused = model_;
            cached.reset();
            return nullptr;
        }
    }

    std::string model_, cascade_;
};

}  // namespace

std::unique_ptr<TFinder> MakeFaceFinder() {
    const std::string cascade = cascadePath(), model = modelPath();
    if (!isFile(model) && !isFile(cascade)) return nullptr;
    return std::make_unique<FaceFinder>(model.empty() ? std::string("(none)") : model, cascade);
}
