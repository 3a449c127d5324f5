// TBusyIndicator: the window's sign of life while a long operation runs. Opening, saving and the
// mosaic run synchronously on the user-interface thread; the objects that do the work report
// their progress through TIEProgressEvent handlers. Once an operation has taken longer than
// DelayMs, those reports show a wait cursor and a progress bar in the status panel, and let the
// window repaint (paint, timer and other non-input events; mouse and keys wait until the
// operation is over, so nothing can start a second one halfway through the first).
//
// The input that waited is then dropped: a press, a key, a wheel turn or a touch made while an
// operation ran (told by the event's timestamp, set by the window system when the user made it)
// would otherwise act on whatever the operation left, unseen (a brush drag on the picture just
// opened, Ctrl+Z on it). A close request is no input: it is handled once the operation is over.
//
// Use:
//     TBusyScope busy(window->BusyIndicator, QStringLiteral("正在保存…"), {&io->OnProgress});
//     io->SaveToFile(name);              // io's progress now drives the bar
// or, for work of one's own:
//     TBusyScope busy(window->BusyIndicator, caption);
//     for (...) { ...; busy.Progress(percent); }
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/ie_object.h"

class QProgressBar;
class QWidget;

class TBusyIndicator : public QObject {
    Q_OBJECT
public:
    // The bar is created hidden in `panel`, at its right edge, vertically centred.
    explicit TBusyIndicator(QWidget* panel);
    ~TBusyIndicator() override;

    QProgressBar* Bar() const { return bar_; }

    // An operation shorter than this (milliseconds) shows nothing.
    int DelayMs = 300;
    // Least time between two repaints while the bar is shown (milliseconds): often enough to
    // look alive, rarely enough to cost the operation next to nothing.
    int RepaintIntervalMs = 40;
    // Monotonic clock in milliseconds; tests put a clock of their own here.
    std::function<qint64()> Now;

    // Mouse, key, wheel, touch and tablet events: what a person does.
    static bool IsUserInput(QEvent::Type type);

    // An operation is running (between the outermost Begin and its End).
    bool IsBusy() const { return depth_ > 0; }
    // The wait cursor and the bar are shown.
    bool IsShowing() const { return showing_; }

    // Starts an operation; `caption` stands in the bar before the percentage. Operations nest:
    // an inner one keeps the outer one's caption and clock.
    void Begin(const QString& caption);
    // The running operation has done `percent` (0 .. 100) of its work. Without a running
    // operation, nothing happens.
    void Progress(int percent);
    // Ends the operation begun last; the outermost End hides the bar and the wait cursor.
    void End();

    // Runs `work` from the event loop once no operation is running: at once (queued) when idle,
    // else after the running operation has ended. For work that events other than input can
    // start (a drop, a timer), which must not begin inside an operation's repaints.
    void WhenIdle(std::function<void()> work);

    // A progress handler that forwards to Progress.
    TIEProgressEvent Handler();
    // A handler for work that announces itself only through its reports, ending with 100 (the
    // brush's commit): a report below 100 begins an operation when none of its own runs, 100
    // ends it.
    TIEProgressEvent SelfStartingHandler(const QString& caption);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether input with this window-system timestamp was made while an operation ran.
    bool madeDuringAnOperation(qint64 stamp) const;

    void place();
    void show();
    void repaintWindow();

    QPointer<QWidget> panel_;
    QProgressBar* bar_ = nullptr;
    int depth_ = 0;
    bool showing_ = false;
    bool selfStarted_ = false;
    qint64 start_ = 0;
    qint64 lastRepaint_ = 0;
    QString caption_;
    std::vector<std::function<void()>> waiting_;
    // The last operations, [start, end] on Now()'s clock (end: INT64_MAX while it runs).
    std::vector<std::pair<qint64, qint64>> spans_;
    // Now() less the timestamp of input when it came, the least seen: the window system's clock
    // on ours (input never comes before it is made).
    qint64 stampToNow_ = 0;
    bool haveStampToNow_ = false;
};

// One operation of a TBusyIndicator for the life of the scope, also when it ends by an
// exception. The progress events named report to the indicator meanwhile (besides their former
// handlers, which they get back alone afterwards). A null indicator makes the scope do nothing.
class TBusyScope {
public:
    TBusyScope(TBusyIndicator* indicator, const QString& caption,
               std::initializer_list<TIEProgressEvent*> events = {});
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

    void Progress(int percent) {
        if (indicator_) indicator_->Progress(percent);
    }

private:
    TBusyIndicator* indicator_;
    std::vector<std::pair<TIEProgressEvent*, TIEProgressEvent>> saved_;
};
