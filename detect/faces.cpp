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
#include <unistd.h>

#include "detect/detect.h"
#include "detect/face_search.h"
#include "detect/finders.h"

namespace {

// Faces wider and taller than this share of the picture's shorter side need kLargeFaceScore.
constexpr float kLargeFace = 0.45f;
constexpr float kLargeFaceScore = 0.9f;

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string modelPath() {
    if (const char* env = std::getenv("TESSARO_FACE_MODEL"); env) return env;
    // An installed program reads it beside its other data: PREFIX/share/tessaro/models, PREFIX
    // being the folder above bin/ for a program there, above lib/tessaro/ for the helper program.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        for (const char* up : {"/..", "/../.."}) {
            const std::string installed = dir + up + "/share/tessaro/models/" TESSARO_FACE_MODEL_NAME;
            if (isFile(installed)) return installed;
        }
    }
    return "";
}

std::string cascadePath() {
    if (const char* env = std::getenv("TESSARO_FACE_CASCADE"); env && *env) return env;
    return TESSARO_FACE_CASCADE_FILE;
}

// ---- BlazeFace ------------------------------------------------------------------------------

using FaceSearch::kOverlap;
// Networks at most, one per worker: each holds ~11 MB of buffers, so 8 stay within the search's
// memory budget on machines of many cores, where more workers would add little.
constexpr int kMaxNets = 8;
// Largest spread of a colour channel (standard deviation, 0-255) of a tile with nothing to see.
constexpr double kFlat = 6;
using FaceSearch::kTile;

// A face seen by the model: its box in picture pixels and the model's confidence.
struct TSeen {
    float X1, Y1, X2, Y2, Score, Turn = 0;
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
        // One forward pass per tile on each worker: OpenCV's own threads in a pass would only
        // share the same cores, which the tiles keep busy.
        const int threads = std::min(DetectThreads(), kMaxNets);
        while (static_cast<int>(nets_.size()) < threads) {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(model_);
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            nets_.push_back(std::move(net));
        }
        const cv::Mat rgb = colourOf(picture);
        std::vector<TFinding> out;
        const std::vector<FaceSearch::TLevel> levels = FaceSearch::Plan(picture.Width, picture.Height).Levels;
        // Every copy first (scaling and turning are OpenCV's own loops, spread over the cores),
        // then all their tiles over the workers at once.
        std::vector<TCopy> copies;
        cv::setNumThreads(threads);
        cv::Mat previous = rgb;  // each level shrunk from the one before, the cheapest source
        for (const FaceSearch::TLevel& level : levels) {
            cv::Mat scaled;
            const cv::Size size(level.Width, level.Height);
            if (size == previous.size()) scaled = previous;
            else cv::resize(previous, scaled, size, 0, 0, cv::INTER_AREA);
            previous = scaled;
            for (double degrees : FaceSearch::kTurns)
                if (degrees == 0 || level.Turned) copies.push_back(turnedCopy(scaled, level.Scale, degrees));
        }
        cv::setNumThreads(1);
        if (progress) progress(0.15);
        const std::vector<TSeen> all = searchCopies(copies, threads);
        if (progress) progress(0.9);
        std::vector<FaceSearch::TBox> boxes;
        boxes.reserve(all.size());
        for (const TSeen& s : all) boxes.push_back({s.X1, s.Y1, s.X2, s.Y2, s.Score, s.Turn});
        std::vector<FaceSearch::TBox> merged = FaceSearch::Merge(boxes, FaceSearch::kMinScore);
        check(rgb, merged);
        const float shortSide = static_cast<float>(std::min(picture.Width, picture.Height));
        for (const FaceSearch::TBox& b : merged) {
            if (b.Score < FaceSearch::kSureScore) continue;
            // A face that fills most of the picture (a portrait, a selfie) is one the model is
            // sure of (0.95 on our portraits); at the whole-picture level an apple or a stone
            // filling the frame scored 0.77-0.85.
            if (std::min(b.X2 - b.X1, b.Y2 - b.Y1) > kLargeFace * shortSide && b.Score < kLargeFaceScore) continue;
            // The model's box is the face from the eyebrows to the chin, cheek to cheek, as the
            // hiding ellipse wants it (tests/detect/make_faces.py --score checks it).
            const FaceSearch::TBox& f = b;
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
        int w = 0, h = 0;
        FaceSearch::TurnedSize(scaled.cols, scaled.rows, degrees, w, h);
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

    // The model run on one 256 × 256 input; the faces it sees, in its pixels.
    std::vector<TSeen> look(cv::dnn::Net& net, const cv::Mat& tile) {
        cv::Mat input;
        tile.convertTo(input, CV_32FC3, 2.0 / 255, -1);
        const int shape[] = {1, kTile, kTile, 3};
        net.setInput(cv::Mat(4, shape, CV_32F, input.data));
        std::vector<cv::Mat> outs;
        net.forward(outs, net.getUnconnectedOutLayersNames());
        std::vector<TSeen> seen;
        decode(outs, FaceSearch::kMinScore, seen);
        return seen;
    }

    // Each candidate the model was unsure of, looked at again alone at kCheckFace px and in the
    // turn it was seen in: its score becomes the best the model gives it there.
    void check(const cv::Mat& rgb, std::vector<FaceSearch::TBox>& boxes) {
        std::vector<size_t> unsure;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].Score < FaceSearch::kSureScore) unsure.push_back(i);
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            cv::Mat tile;
            for (size_t u; (u = next++) < unsure.size();) {
                FaceSearch::TBox& b = boxes[unsure[u]];
                const double cx = (b.X1 + b.X2) / 2, cy = (b.Y1 + b.Y2) / 2, k = FaceSearch::kCheckFace / (b.X2 - b.X1);
                cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)), b.Turn, k);
                m.at<double>(0, 2) += kTile / 2.0 - cx;
                m.at<double>(1, 2) += kTile / 2.0 - cy;
                cv::warpAffine(rgb, tile, m, cv::Size(kTile, kTile), cv::INTER_LINEAR,
                               cv::BORDER_CONSTANT, cv::Scalar(128, 128, 128));
                float best = 0;
                const FaceSearch::TBox want{kTile / 2.0f - FaceSearch::kCheckFace / 2, kTile / 2.0f - FaceSearch::kCheckFace / 2,
                                            kTile / 2.0f + FaceSearch::kCheckFace / 2, kTile / 2.0f + FaceSearch::kCheckFace / 2};
                for (const TSeen& s : look(nets_[worker], tile))
                    if (FaceSearch::IoU({s.X1, s.Y1, s.X2, s.Y2}, want) > 0.3) best = std::max(best, s.Score);
                b.Score = best;
            }
        };
        const int used = std::min<int>(static_cast<int>(nets_.size()), static_cast<int>(unsure.size()));
        std::vector<std::thread> pool;
        for (int t = 1; t < used; ++t) pool.emplace_back(work, t);
        if (used > 0) work(0);
        for (auto& t : pool) t.join();
    }

    std::vector<TSeen> searchCopies(const std::vector<TCopy>& copies, int threads) {
        std::vector<TJob> jobs;
        for (size_t c = 0; c < copies.size(); ++c)
            for (int y : FaceSearch::TileStarts(copies[c].Image.rows, kTile, kOverlap))
                for (int x : FaceSearch::TileStarts(copies[c].Image.cols, kTile, kOverlap))
                    jobs.push_back({static_cast<int>(c), x, y});
        // Each tile's faces in its own slot, joined in the tiles' order: the same result for
        // any number of workers.
        std::vector<std::vector<TSeen>> found(jobs.size());
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            cv::Mat tile(kTile, kTile, CV_8UC3);
            for (size_t j; (j = next++) < jobs.size();) {
                const TJob& job = jobs[j];
                const TCopy& copy = copies[job.Copy];
                tile.setTo(cv::Scalar(128, 128, 128));
                const int w = std::min(kTile, copy.Image.cols - job.X), h = std::min(kTile, copy.Image.rows - job.Y);
                const cv::Mat part = copy.Image(cv::Rect(job.X, job.Y, w, h));
                // A tile of nearly one colour (sky, a wall, the corners of a turned copy) holds no
                // face: the model is not run on it.
                cv::Scalar mean, spread;
                cv::meanStdDev(part, mean, spread);
                if (std::max({spread[0], spread[1], spread[2]}) < kFlat) continue;
                part.copyTo(tile(cv::Rect(0, 0, w, h)));
                const double* m = copy.Back.ptr<double>();
                const double unit = std::hypot(m[0], m[1]);  // copy pixels → picture pixels
                for (const TSeen& s : look(nets_[worker], tile)) {
                    const double cx = job.X + (s.X1 + s.X2) / 2, cy = job.Y + (s.Y1 + s.Y2) / 2;
                    const double px = m[0] * cx + m[1] * cy + m[2], py = m[3] * cx + m[4] * cy + m[5];
                    const double hw = (s.X2 - s.X1) / 2 * unit, hh = (s.Y2 - s.Y1) / 2 * unit;
                    found[j].push_back({static_cast<float>(px - hw), static_cast<float>(py - hh),
                                        static_cast<float>(px + hw), static_cast<float>(py + hh), s.Score,
                                        static_cast<float>(copy.Degrees)});
                }
            }
        };
        std::vector<std::thread> pool;
        const int used = std::min<int>(threads, static_cast<int>(jobs.size()));
        for (int t = 1; t < used; ++t) pool.emplace_back(work, t);
        work(0);
        for (auto& t : pool) t.join();
        std::vector<TSeen> all;
        for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
        return all;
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
