/*
 * Runs the grid painter on a thread of its own and records, in 16-pixel tiles, which parts of each
 * finished picture differ from the previous one. Submit overwrites the single waiting snapshot
 * under the mutex and wakes run. run paints into work_ without the lock, marks the changed area in
 * changed_, then under the lock swaps work_ with ready_ and merges the marks into readyChanged_.
 * Take turns the accumulated marks into a QRegion and clears them. DrawTo copies from ready_ while
 * holding the same mutex, so the image cannot be swapped in the middle of a copy. ChangedArea
 * compares two snapshots when the painter reports no change list.
 */
#include "grid_renderer.h"

#include "grid_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

// The two pictures are drawn into in turn; at the same offset within a page, both sit where the
// painter's base layer is placed for them.
QImage PageAlignedImage(QSize size)
{
    // RGB32 uses 4 bytes per pixel with no row padding, so a 1000-pixel-wide picture has 4000
    // bytes per line in one contiguous block.
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    void* data = nullptr;
    // An empty size or a failed allocation falls back to an ordinary QImage, which carries no
    // 4096-byte alignment.
    if (size.isEmpty() || posix_memalign(&data, 4096, std::size_t(bytesPerLine * size.height())) != 0)
        return QImage(size, QImage::Format_RGB32);
    // QImage does not own an external buffer. The cleanup function frees it once the last QImage
    // sharing the buffer is destroyed.
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine, QImage::Format_RGB32,
        [](void* bits) { std::free(bits); }, data);
}

} // namespace

void ChangeTiles::reset(QSize size)
{
    size_ = size;
    // This is a ceiling division: a width of 100 gives (100 + 15) / 16 = 7 columns, and the last
    // column covers pixels 96..99.
    columns_ = (size.width() + kTile - 1) / kTile;
    rows_ = (size.height() + kTile - 1) / kTile;
    touched_.assign(std::size_t(std::max(columns_, 0)) * std::size_t(std::max(rows_, 0)), 0);
}

void ChangeTiles::mark(int left, int top, int right, int bottom)
{
    // The rectangle is clipped to the picture; right and bottom are exclusive edges.
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, size_.width()), bottom = std::min(bottom, size_.height());
    // A rectangle that is empty after clipping, or lies wholly outside the picture, marks nothing.
    // Without this check, the tile ranges below could run backwards.
    if (left >= right || top >= bottom)
        return;
    // The last tile is found from bottom - 1 because bottom is exclusive. For example, left 10 and
    // right 40 fill tiles 0..2: (40 - 1) / 16 = 2, and 2 - 0 + 1 = 3 tiles.
    for (int y = top / kTile; y <= (bottom - 1) / kTile; ++y)
        std::fill_n(touched_.begin() + std::ptrdiff_t(y) * columns_ + left / kTile,
            (right - 1) / kTile - left / kTile + 1, 1);
}

void ChangeTiles::merge(const ChangeTiles& other)
{
    // Marks made at another size refer to a different tile grid, so the other's marks replace
    // these wholesale.
    if (other.size_ != size_) {
        *this = other;
        return;
    }
    // Equal sizes give equal tile grids, so the indices line up one to one.
    for (std::size_t i = 0; i < touched_.size(); ++i)
        touched_[i] |= other.touched_[i];
}

QRegion ChangeTiles::takeRegion()
{
    bands_.clear(); // y-x banded, as QRegion::setRects wants them
    for (int y = 0; y < rows_; ++y) {
        unsigned char* row = touched_.data() + std::ptrdiff_t(y) * columns_;
        // Each run of touched tiles in a row becomes one rectangle. Clearing the tiles while
        // scanning is what makes a take also unmark them.
        for (int x = 0; x < columns_;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < columns_ && row[x])
                row[x++] = 0;
            // QRect's bottom-right corner is inclusive, hence the -1. The last tile is also cut at
            // the picture's edge: width 100 with a run ending at x = 7 gives min(112, 100) - 1 =
            // 99.
            bands_.push_back(QRect(QPoint(start * kTile, y * kTile),
                QPoint(std::min(x * kTile, size_.width()) - 1, std::min((y + 1) * kTile, size_.height()) - 1)));
        }
    }
    QRegion region;
    // Rows are scanned top to bottom and runs left to right, and all rectangles in a row share one
    // height, so the list is already in the order setRects expects. bands_ keeps its capacity
    // between takes.
    region.setRects(bands_.data(), int(bands_.size()));
    return region;
}

QRegion ChangedArea(const GridFrame& before, const GridFrame& after, QSize size)
{
    const QRect all(QPoint(0, 0), size);
    // The big word and the fail count span the grid; verdicts may overlap their neighbours.
    if (before.columns != after.columns || before.rows != after.rows || before.showVerdict != after.showVerdict ||
        before.fpcTestMode != after.fpcTestMode || before.failCount != after.failCount ||
        before.emergencyStop != after.emergencyStop || before.passHeld != after.passHeld)
        return all;
    // The layout here is identical for both snapshots, because any difference in columns, rows or
    // showVerdict has already returned the whole picture.
    const GridGeometry g(all.width(), all.height(), after.columns, after.rows, after.showVerdict);
    QRegion changed;
    for (int r = 0; r < after.rows; ++r) {
        for (int c = 0; c < after.columns; ++c) {
            if (before.verdicts[c][r] != after.verdicts[c][r])
                return all;
            if (before.silent[c][r] != after.silent[c][r])
                return all; // the verdict box, which may lie over a neighbour's
            // Cells are compared byte for byte. A cell is skipped only when its untested flag and
            // every byte of its ColorBarCell match.
            if (before.untested[c][r] == after.untested[c][r] &&
                std::memcmp(&before.cells[c][r], &after.cells[c][r], sizeof(ColorBarCell)) == 0)
                continue;
            // A cell's texts may reach a pixel or two beyond its lines.
            const int left = Trunc(g.cellX(c)) - 2, top = Trunc(g.cellY(r)) - 2;
            changed += QRect(QPoint(left, top), QPoint(Trunc(g.cellX(c + 1)) + 2, Trunc(g.cellY(r + 1)) + 2));
        }
    }
    // The two-pixel margins can reach outside the picture, so the region is clipped back to it.
    return changed.intersected(all);
}

GridRenderer::GridRenderer(std::function<void()> finished)
    : finished_(std::move(finished)), thread_([this] { run(); })
{
    // Thread names are limited to 16 bytes including the terminator; this name fits.
    pthread_setname_np(thread_.native_handle(), "grid-render");
}

GridRenderer::~GridRenderer()
{
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the lock, so run's wait predicate cannot miss it between checking and
        // sleeping.
        stop_ = true;
    }
    wake_.notify_one();
    // If a picture is being painted, join waits for it, and finished_ is called once more before
    // run sees stop_.
    thread_.join();
}

void GridRenderer::Submit(const GridFrame& frame, QSize size, std::uint64_t stamp)
{
    {
        std::lock_guard lock(mutex_);
        // A submission that arrives before the thread has taken the previous one overwrites it, so
        // only the newest snapshot is ever painted.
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
    // Because takeRegion clears the marks, a second Take with no new picture in between returns an
    // empty region. Before the first picture, the size is a null QImage's size.
    return Taken{readyChanged_.takeRegion(), ready_.size(), readyStamp_};
}

bool GridRenderer::DrawTo(QPainter& painter, QPoint at, const QRegion& source, QSize size)
{
    std::lock_guard lock(mutex_);
    // This happens, for example, after a resize when no picture of the new size has finished yet.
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
            // The predicate covers spurious wakeups and a Submit that came before this wait began.
            wake_.wait(lock, [this] { return stop_ || waiting_; });
            // stop_ is checked first, so a snapshot still waiting at destruction is never painted.
            if (stop_)
                return;
            // Moving the snapshot out leaves waiting_ null, so the next wait blocks until another
            // Submit.
            frame = std::move(waiting_);
            size = waitingSize_;
            stamp = waitingStamp_;
        }
        // The picture is reallocated only on a size change; otherwise the painter updates work_'s
        // existing pixels.
        const bool resized = work_.size() != size;
        if (resized)
            work_ = PageAlignedImage(size);
        // No lock is held while painting, so Submit, Take and DrawTo carry on meanwhile.
        painter_.paint(work_, *frame);
        // Marked here, made a region on the UI thread: this thread allocates nothing per picture.
        changed_.reset(size);
        const std::vector<GdiRect>* change = painter_.lastChange();
        // The first picture, or one at a new size, has nothing to compare against, so all of it is
        // marked.
        if (resized || !drawn_)
            changed_.mark(0, 0, size.width(), size.height());
        else if (change)
            for (const GdiRect& r : *change)
                changed_.mark(r.left, r.top, r.right, r.bottom);
        else
            for (const QRect& r : ChangedArea(*drawn_, *frame, size))
                changed_.mark(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        {
            // The finished picture is shown as it is; the next one is drawn into the picture shown
            // before, which the painter brings up to date from what changed since.
            std::lock_guard lock(mutex_);
            // Marks accumulated at the old size would be replaced by merge in any case. Marking
            // everything here makes the first take after a resize cover the whole new picture.
            if (ready_.size() != size) {
                readyChanged_.reset(size);
                readyChanged_.mark(0, 0, size.width(), size.height());
            }
            std::swap(ready_, work_);
            // Merging, rather than replacing, keeps the marks of pictures that were never taken
            // until the next Take.
            readyChanged_.merge(changed_);
            readyStamp_ = stamp;
        }
        // drawn_ now holds the snapshot just painted, which is the baseline for the next
        // ChangedArea. The older snapshot moves into frame and is released when the next one is
        // moved in.
        drawn_.swap(frame);
        // finished_ is called without the mutex held.
        finished_();
    }
}
