#include "grid_renderer.h"

#include "grid_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The two pictures are drawn into in turn; at the same offset within a page, both sit where the
// painter's base layer is placed for them.
QImage PageAlignedImage(QSize size)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    void* data = nullptr;
    if (size.isEmpty() || posix_memalign(&data, 4096, std::size_t(bytesPerLine * size.height())) != 0)
        return QImage(size, QImage::Format_RGB32);
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine, QImage::Format_RGB32,
        [](void* bits) { std::free(bits); }, data);
}

// The tiles of `tile` pixels that the rectangles touch: the painter's many small rectangles, as
// a region the window can take in one go.
QRegion TileRegion(const std::vector<GdiRect>& rects, QSize size, int tile)
{
    const int columns = (size.width() + tile - 1) / tile, rows = (size.height() + tile - 1) / tile;
    std::vector<unsigned char> touched(std::size_t(columns) * std::size_t(rows), 0);
    for (const GdiRect& r : rects) {
        const int left = std::max(r.left, 0), top = std::max(r.top, 0);
        const int right = std::min(r.right, size.width()), bottom = std::min(r.bottom, size.height());
        if (left >= right || top >= bottom)
            continue;
        for (int y = top / tile; y <= (bottom - 1) / tile; ++y)
            std::fill_n(touched.begin() + std::ptrdiff_t(y) * columns + left / tile, (right - 1) / tile - left / tile + 1, 1);
    }
    std::vector<QRect> bands; // y-x banded, as QRegion::setRects wants them
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = touched.data() + std::ptrdiff_t(y) * columns;
        for (int x = 0; x < columns;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < columns && row[x])
                ++x;
            bands.push_back(QRect(QPoint(start * tile, y * tile),
                QPoint(std::min(x * tile, size.width()) - 1, std::min((y + 1) * tile, size.height()) - 1)));
        }
    }
    QRegion region;
    region.setRects(bands.data(), int(bands.size()));
    return region;
}

} // namespace

QRegion ChangedArea(const GridFrame& before, const GridFrame& after, QSize size)
{
    const QRect all(QPoint(0, 0), size);
    // The big word and the fail count span the grid; verdicts may overlap their neighbours.
    if (before.columns != after.columns || before.rows != after.rows || before.showVerdict != after.showVerdict ||
        before.fpcTestMode != after.fpcTestMode || before.failCount != after.failCount ||
        before.emergencyStop != after.emergencyStop)
        return all;
    const GridGeometry g(all.width(), all.height(), after.columns, after.rows, after.showVerdict);
    QRegion changed;
    for (int r = 0; r < after.rows; ++r) {
        for (int c = 0; c < after.columns; ++c) {
            if (before.verdicts[c][r] != after.verdicts[c][r])
                return all;
            if (before.untested[c][r] == after.untested[c][r] &&
                std::memcmp(&before.cells[c][r], &after.cells[c][r], sizeof(ColorBarCell)) == 0)
                continue;
            // A cell's texts may reach a pixel or two beyond its lines.
            const int left = Trunc(g.cellX(c)) - 2, top = Trunc(g.cellY(r)) - 2;
            changed += QRect(QPoint(left, top), QPoint(Trunc(g.cellX(c + 1)) + 2, Trunc(g.cellY(r + 1)) + 2));
        }
    }
    return changed.intersected(all);
}

GridRenderer::GridRenderer(std::function<void()> finished)
    : finished_(std::move(finished)), thread_([this] { run(); })
{
}

GridRenderer::~GridRenderer()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void GridRenderer::Submit(const GridFrame& frame, QSize size, std::uint64_t stamp)
{
    {
        std::lock_guard lock(mutex_);
        if (!waiting_)
            waiting_ = std::make_unique<GridFrame>();
        *waiting_ = frame;
        waitingSize_ = size;
        waitingStamp_ = stamp;
    }
    wake_.notify_one();
}

GridRenderer::Taken GridRenderer::Take()
{
    std::lock_guard lock(mutex_);
    Taken taken{readyChanged_, ready_.size(), readyStamp_};
    readyChanged_ = QRegion();
    return taken;
}

bool GridRenderer::DrawTo(QPainter& painter, QPoint at, const QRegion& source, QSize size)
{
    std::lock_guard lock(mutex_);
    if (ready_.size() != size)
        return false;
    for (const QRect& part : source)
        painter.drawImage(at + part.topLeft(), ready_, part);
    return true;
}

void GridRenderer::run()
{
    std::unique_ptr<GridFrame> frame;
    for (;;) {
        QSize size;
        std::uint64_t stamp = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || waiting_; });
            if (stop_)
                return;
            frame = std::move(waiting_);
            size = waitingSize_;
            stamp = waitingStamp_;
        }
        const bool resized = work_.size() != size;
        if (resized)
            work_ = PageAlignedImage(size);
        painter_.paint(work_, *frame);
        QRegion changed(QRect(QPoint(0, 0), size));
        if (!resized && drawn_) {
            if (const std::vector<GdiRect>* change = painter_.lastChange())
                changed = TileRegion(*change, size, 16);
            else
                changed = ChangedArea(*drawn_, *frame, size);
        }
        {
            // The finished picture is shown as it is; the next one is drawn into the picture shown
            // before, which the painter brings up to date from what changed since.
            std::lock_guard lock(mutex_);
            const bool sameSize = ready_.size() == size;
            std::swap(ready_, work_);
            readyChanged_ = sameSize ? readyChanged_ + changed : QRegion(QRect(QPoint(0, 0), size));
            readyStamp_ = stamp;
        }
        drawn_.swap(frame);
        finished_();
    }
}
