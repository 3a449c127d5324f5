#include "app/busy_indicator.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QInputEvent>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace {

constexpr int kBarWidth = 220;
constexpr int kBarHeight = 16;
constexpr int kRightMargin = 8;
// Operations remembered for the input that waited for their end.
constexpr size_t kSpansKept = 16;

}  // namespace

bool TBusyIndicator::IsUserInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

namespace {

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

}  // namespace

TBusyIndicator::TBusyIndicator(QWidget* panel) : QObject(panel), panel_(panel) {
    Now = monotonicMs;
    setObjectName(QStringLiteral("BusyIndicator"));
    bar_ = new QProgressBar(panel);
    bar_->setObjectName(QStringLiteral("BusyProgress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->hide();
    // Every object's events: the panel's size and all input.
    qApp->installEventFilter(this);
    place();
}

TBusyIndicator::~TBusyIndicator() {
    if (showing_) QApplication::restoreOverrideCursor();
}

bool TBusyIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Resize) place();
    if (!IsUserInput(event->type())) return false;
    const qint64 stamp = static_cast<qint64>(static_cast<QInputEvent*>(event)->timestamp());
    if (stamp <= 0) return false;  // made by the program itself, not by the user
    // During an operation input comes only to what the operation itself shows (a message box);
    // afterwards, what waited for its end comes and goes.
    if (depth_ == 0 && madeDuringAnOperation(stamp)) {
        event->accept();  // for ShortcutOverride: taken, so that no shortcut runs either
        return true;
    }
    const qint64 lag = Now() - stamp;
    if (!haveStampToNow_ || lag < stampToNow_) {
        stampToNow_ = lag;
        haveStampToNow_ = true;
    }
    return false;
}

bool TBusyIndicator::madeDuringAnOperation(qint64 stamp) const {
    if (!haveStampToNow_) return false;  // no input seen yet: nothing to compare with
    // At or after the moment it was made, since input that came at once fixed the least lag.
    const qint64 made = stamp + stampToNow_;
    for (const auto& [from, to] : spans_)
        if (made >= from && made <= to) return true;
    return false;
}

void TBusyIndicator::place() {
    if (!panel_) return;
    const int x = std::max(0, panel_->width() - kBarWidth - kRightMargin);
    const int y = std::max(0, (panel_->height() - kBarHeight) / 2);
    bar_->setGeometry(x, y, kBarWidth, kBarHeight);
}

void TBusyIndicator::Begin(const QString& caption) {
    if (depth_++ > 0) return;
    caption_ = caption;
    start_ = Now();
    showing_ = false;
    if (spans_.size() >= kSpansKept) spans_.erase(spans_.begin());
    spans_.emplace_back(start_, std::numeric_limits<qint64>::max());
}

void TBusyIndicator::Progress(int percent) {
    if (depth_ == 0) return;
    const qint64 now = Now();
    if (!showing_) {
        if (now - start_ < DelayMs) return;
        bar_->setValue(std::clamp(percent, 0, 100));
        show();
        lastRepaint_ = now;
        repaintWindow();
        return;
    }
    bar_->setValue(std::clamp(percent, 0, 100));
    if (now - lastRepaint_ >= RepaintIntervalMs) {
        lastRepaint_ = now;
        repaintWindow();
    }
}

void TBusyIndicator::End() {
    if (depth_ == 0 || --depth_ > 0) return;
    selfStarted_ = false;
    if (!spans_.empty()) spans_.back().second = Now();
    if (showing_) {
        showing_ = false;
        bar_->hide();
        bar_->reset();
        QApplication::restoreOverrideCursor();
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(waiting_);
    for (auto& work : waiting) WhenIdle(std::move(work));
}

void TBusyIndicator::WhenIdle(std::function<void()> work) {
    if (depth_ > 0) {
        waiting_.push_back(std::move(work));
        return;
    }
    // Queued work may come due inside an operation begun meanwhile: it waits for that one too.
    QTimer::singleShot(0, this, [this, work = std::move(work)]() mutable {
        if (depth_ > 0) waiting_.push_back(std::move(work));
        else work();
    });
}

void TBusyIndicator::show() {
    showing_ = true;
    bar_->setFormat(caption_.isEmpty() ? QStringLiteral("%p%") : caption_ + QStringLiteral(" %p%"));
    place();
    bar_->raise();  // over the status texts, which reach the panel's right edge
    bar_->show();
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TBusyIndicator::repaintWindow() {
    // Input stays queued: the operation is synchronous and must not be entered again.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TIEProgressEvent TBusyIndicator::Handler() {
    QPointer<TBusyIndicator> self(this);
    return [self](TObject*, int per) {
        if (self) self->Progress(per);
    };
}

TIEProgressEvent TBusyIndicator::SelfStartingHandler(const QString& caption) {
    QPointer<TBusyIndicator> self(this);
    return [self, caption](TObject*, int per) {
        if (!self) return;
        if (per < 100) {
            if (!self->selfStarted_) {
                self->Begin(caption);
                self->selfStarted_ = true;
            }
            self->Progress(per);
        } else if (self->selfStarted_) {
            self->Progress(per);
            self->selfStarted_ = false;
            self->End();
        }
    };
}

TBusyScope::TBusyScope(TBusyIndicator* indicator, const QString& caption,
                       std::initializer_list<TIEProgressEvent*> events)
    : indicator_(indicator) {
    if (!indicator_) return;
    indicator_->Begin(caption);
    for (TIEProgressEvent* e : events) {
        if (!e) continue;
        saved_.emplace_back(e, *e);
        // Whoever listened before keeps hearing the reports.
        *e = [before = *e, mine = indicator_->Handler()](TObject* sender, int per) {
            if (before) before(sender, per);
            mine(sender, per);
        };
    }
}

TBusyScope::~TBusyScope() {
    if (!indicator_) return;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) *it->first = std::move(it->second);
    indicator_->End();
}
