// The grid control as a widget: attaching, the refresh, painting and the pointer. Its cells and
// their judgement are in colorbar_cells.cpp.
#include "colorbar.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>

CColorBar::CColorBar(QWidget* parent) : QFrame(parent), refreshTimer_(new QTimer(this))
{
    refreshTimer_->setObjectName(QStringLiteral("refreshTimer"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    clientRect_ = QRect(QPoint(0, 0), contentsRect().size());
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refreshTick(); });
}

CColorBar::~CColorBar()
{
    renderer_.reset(); // no picture may finish into a window being taken down
}

bool CColorBar::AttachToDialogItem(int controlId, QWidget* parentDialog)
{
    if (attached_ || !parentDialog)
        return false;
    QWidget* placeholder = nullptr;
    const auto children = parentDialog->findChildren<QWidget*>();
    for (QWidget* w : children) {
        const QVariant id = w->property("controlId");
        if (w != this && id.isValid() && id.toInt() == controlId) {
            placeholder = w;
            break;
        }
    }
    if (!placeholder)
        return false;

    QWidget* host = placeholder->parentWidget();
    const bool visible = !placeholder->isHidden();
    setParent(host);
    setObjectName(placeholder->objectName());
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setSizePolicy(placeholder->sizePolicy());
    setGeometry(placeholder->geometry());
    if (host && host->layout())
        delete host->layout()->replaceWidget(placeholder, this);
    stackUnder(placeholder);

    placeholder->setProperty("controlId", QVariant());
    placeholder->hide();
    placeholder->deleteLater();

    controlId_ = controlId;
    setProperty("controlId", controlId);
    setVisible(visible);
    attached_ = 1;
    clientRect_ = QRect(QPoint(0, 0), contentsRect().size());
    return true;
}

void CColorBar::SetRefreshTimer(int intervalMs, bool on)
{
    refreshIntervalMs_ = std::max(intervalMs, 10); // at most 100 repaints a second
    refreshing_ = on;
    if (!on) {
        refreshTimer_->stop();
        return;
    }
    refreshTimer_->setInterval(refreshSpacing());
    refreshDue(); // whatever changed before shows
}

void CColorBar::markChanged()
{
    changes_.fetch_add(1);
    // Sequentially consistent with refreshTick's clearing: either it sees this change or this
    // call posts a refresh. Read first: in a pass the flag is mostly set, and the worker need
    // not take the cache line from the UI thread every time.
    if (refreshing_.load() && !refreshPending_.load() && !refreshPending_.exchange(true))
        QMetaObject::invokeMethod(this, "refreshDue", Qt::QueuedConnection);
}

void CColorBar::refreshDue()
{
    if (!refreshing_.load())
        return;
    // The timer looks for changes while they keep coming; until it stops, changes post nothing.
    refreshPending_ = true;
    quietTicks_ = 0;
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
    refreshChanged();
}

void CColorBar::refreshTick()
{
    if (refreshChanged()) {
        quietTicks_ = 0;
        return;
    }
    if (++quietTicks_ < 3)
        return;
    // Quiet for a while: a grid that does not change wakes nobody. The changes are read again
    // after the clearing, or one made just before it would wait for the next.
    refreshTimer_->stop();
    refreshPending_ = false;
    if (refreshChanged())
        refreshDue();
}

std::uint64_t CColorBar::snapshot(GridFrame& frame, QSize size)
{
    const int columns = columns_, rows = rows_;
    const bool showVerdict = showVerdict_;
    frame.columns = columns;
    frame.rows = rows;
    frame.showVerdict = showVerdict;
    frame.fpcTestMode = fpcTestMode_;
    const std::uint64_t changes = changes_.load();

    {
        // The picture keeps the marks from before a judgement made here: a cell's bars are drawn
        // before its strip sets them.
        std::lock_guard lock(cellsMutex_);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                frame.cells[c][r] = cells_[c][r];
        if (judgeDue_)
            judgeLocked(columns, rows, showVerdict);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                frame.cells[c][r].similarity = cells_[c][r].similarity;
                frame.verdicts[c][r] = verdicts_[c][r];
                frame.untested[c][r] = untested_[c][r];
                frame.silent[c][r] = silent_[c][r];
            }
        }
    }
    updateHover(size);
    frame.failCount = failCount_;
    frame.emergencyStop = emergencyStop_;
    frame.passHeld = passHeld_;
    return changes;
}

void CColorBar::updateHover(QSize size)
{
    const HoverHit hit =
        HitTest(GridGeometry(size.width(), size.height(), columns_, rows_, showVerdict_), mouseX_, mouseY_);
    hoverColumn_ = hit.column;
    hoverRow_ = hit.row;
    if (hit.channel >= 0)
        hoverChannel_ = hit.channel;
}

void CColorBar::PaintTo(QImage& image)
{
    if (!image.isNull() && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    snapshot(frame_, image.size());
    painter_.paint(image, frame_);
}

void CColorBar::paintBackBuffer()
{
    paintedChanges_ = snapshot(frame_, backBuffer_.size());
    painter_.paint(backBuffer_, frame_);
    showingRendered_ = false;
    uiLayersHeld_ = true;
}

void CColorBar::SetMaxRepaintRate(int perSecond)
{
    maxRepaintRate_ = std::clamp(perSecond, 1, 100);
    refreshTimer_->setInterval(refreshSpacing());
}

int CColorBar::refreshSpacing() const
{
    return std::max(refreshIntervalMs_, 1000 / maxRepaintRate_);
}

bool CColorBar::refreshChanged()
{
    const std::uint64_t changes = changes_.load();
    if (changes == paintedChanges_ || changes == submittedChanges_ || !isVisible())
        return false; // its callers run only with the refresh on
    const auto now = std::chrono::steady_clock::now();
    // A human sees no more; verdicts and lines never wait for this. The timer's ticks come a few
    // per cent early: held to the full spacing, every second one would be skipped. The timer
    // itself keeps the rate.
    const auto spacing = std::chrono::milliseconds(refreshSpacing());
    if (now - lastRefresh_ < spacing - spacing / 8)
        return true;
    lastRefresh_ = now;
    const QRect area = contentsRect();
    if (area.isEmpty() || backBuffer_.size() != area.size()) {
        update();
        return true;
    }
    // Drawn on the renderer's thread; the UI thread only shows the cells that changed.
    if (!renderer_)
        renderer_ = std::make_unique<GridRenderer>(
            [this] { QMetaObject::invokeMethod(this, "applyRendered", Qt::QueuedConnection); });
    submittedChanges_ = snapshot(frame_, area.size());
    renderer_->Submit(frame_, area.size(), submittedChanges_);
    return true;
}

void CColorBar::applyRendered()
{
    const QRect area = contentsRect();
    if (!renderer_ || backBuffer_.size() != area.size())
        return; // resized meanwhile: the paint at the new size draws it here
    const GridRenderer::Taken taken = renderer_->Take();
    if (taken.changed.isEmpty() || taken.size != area.size())
        return;
    paintedChanges_ = taken.stamp;
    if (uiLayersHeld_ && painter_.cacheEnabled()) {
        // The renderer's layers serve from now on; these would only hold a window's worth of
        // memory until the next resize, which builds them anew at its size anyway.
        painter_.setCacheEnabled(false);
        painter_.setCacheEnabled(true);
    }
    uiLayersHeld_ = false;
    // A picture drawn here since may differ from the renderer's anywhere.
    update(showingRendered_ ? taken.changed.translated(area.topLeft()) : area);
    showingRendered_ = true;
}

void CColorBar::paintEvent(QPaintEvent* event)
{
    const QRect area = contentsRect();
    QPainter p(this);
    if (!area.isEmpty()) {
        if (backBuffer_.size() != area.size()) {
            backBuffer_ = QImage(area.size(), QImage::Format_RGB32);
            paintBackBuffer();
        } else if (!refreshing_.load() && changes_.load() != paintedChanges_) {
            // With the refresh timer on, its pictures keep the window current; this would only
            // draw on the UI thread what the renderer is about to draw.
            paintBackBuffer();
        }
        // Only the parts asked for: the refresh sends what changed.
        const QRegion source = event->region().intersected(area).translated(-area.topLeft());
        if (!showingRendered_ || !renderer_ || !renderer_->DrawTo(p, area.topLeft(), source, area.size()))
            for (const QRect& part : source)
                p.drawImage(area.topLeft() + part.topLeft(), backBuffer_, part);
    }
    drawFrame(&p);
}

void CColorBar::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    refreshDue(); // what changed while hidden was not drawn
}

void CColorBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    clientRect_ = QRect(QPoint(0, 0), contentsRect().size());
}

void CColorBar::storePointer(const QMouseEvent* event)
{
    const QPoint at = event->position().toPoint() - contentsRect().topLeft();
    mouseX_ = at.x();
    mouseY_ = at.y();
    mouseFlags_ = int(event->buttons().toInt()) | int(event->modifiers().toInt());
}

void CColorBar::mouseMoveEvent(QMouseEvent* event)
{
    storePointer(event);
    updateHover(contentsRect().size()); // not drawn: nothing to repaint
    QFrame::mouseMoveEvent(event);
}

void CColorBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked(controlId_);
        return;
    }
    QFrame::mousePressEvent(event);
}

void CColorBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not passed on: the base class would turn it into a second press, a second click.
    if (event->button() != Qt::LeftButton)
        return;
    storePointer(event);
    const int c = hoverColumn_, r = hoverRow_, k = hoverChannel_;
    if (validCell(c, r) && k >= 0 && k < GRID_CHANNELS) {
        std::lock_guard lock(cellsMutex_);
        std::uint8_t& state = cells_[c][r].channelState[k];
        state = NextChannelState(state);
        judgeDue_ = true;
        markChanged();
    }
    requestRepaint();
    event->accept();
}

void CColorBar::requestRepaint()
{
    if (refreshing_.load())
        return; // the refresh timer draws what changed, off the UI thread
    // By the slot's name: a queued lambda's captures would be read on the UI thread behind Qt's
    // own locking, which ThreadSanitizer cannot see.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}
