/*
 * Draws a GridFrame into an RGB32 image in one of two ways, chosen per paint. With the cache on,
 * paint keys the static layer (frame and limit zones) on everything that shapes it, rebuilds that
 * layer and picks a layering when the key changes. If the layering allows it, paintLayered keeps a
 * base layer of pieces (bars, hatched columns, strip boxes, and maybe channel numbers and
 * verdicts), redraws only the pieces that changed, and copies just the touched rectangles into an
 * image it painted before. It then draws marks, values, differences, similarity, top-layer labels
 * and verdicts, and the big word over that, recording what it drew. Otherwise paintInOrder draws
 * everything in its reference order. Up to two handed-back images are tracked in retained_, and
 * lastChange_ holds the area that differs from the previous layered picture.
 */
#include "grid_painter.h"

#include "grid_pieces.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

using namespace grid_pieces;

namespace {

// Runs of pixels that are not white, one row each.
std::vector<GdiRect> InkRuns(const QImage& image)
{
    // Right and bottom edges are exclusive: in a row of white, black, black, white, the run is {1,
    // py, 3, py + 1}.
    std::vector<GdiRect> ink;
    const int wc = image.width(), hc = image.height();
    for (int py = 0; py < hc; ++py) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(py));
        for (int px = 0; px < wc;) {
            // The mask ignores the top byte, which Format_RGB32 leaves undefined.
            if ((row[px] & 0xffffff) == 0xffffff) {
                ++px;
                continue;
            }
            const int start = px;
            while (px < wc && (row[px] & 0xffffff) != 0xffffff)
                ++px;
            ink.push_back({start, py, px, py + 1});
        }
    }
    return ink;
}

// A white picture of the client size with one word drawn by `draw`, and its ink.
template <typename Draw> PassPicture WordPicture(int wc, int hc, Draw draw)
{
    PassPicture word;
    // A negative size becomes 0, and the null image that results returns a word with no ink.
    word.image = QImage(std::max(wc, 0), std::max(hc, 0), QImage::Format_RGB32);
    if (word.image.isNull())
        return word;
    // The background is white so that only the word's pixels count as ink.
    word.image.fill(kWhite);
    {
        QPainter p(&word.image);
        draw(p);
    }
    word.ink = InkRuns(word.image);
    return word;
}

} // namespace

PassPicture RenderPassPicture(int wc, int hc)
{
    return WordPicture(wc, hc, [&](QPainter& p) {
        // With wc 900 and hc 500 the letters are 100 by 100, the block is taken as 4 × 1.3 × fw =
        // 520 wide and 150 high, and the leftover 380 and 350 pixels are split on either side.
        const int fw = wc / 9; // wc / (length of "PASS" + 5)
        const int fh = hc / 5;
        const QFont font = MakeGdiFont({fh, fw, false, true});
        const int x = Trunc(wc - 4 * fw * 1.3) / 2;
        const int y = Trunc(hc - fh * 1.5) / 2;
        p.setFont(font);
        p.setPen(QColor(kOverallPass));
        // drawText places text by its baseline, so the ascent is added to the block's top.
        p.drawText(QPointF(x, y + QFontMetricsF(font).ascent()), QStringLiteral("PASS"));
    });
}

PassPicture RenderStopPicture(int wc, int hc)
{
    return WordPicture(wc, hc, [&](QPainter& p) {
        // The word is looked up in the "CColorBar" translation context, so its length depends on
        // the language.
        const QString word = QCoreApplication::translate("CColorBar", "急停");
        QFont font;
        font.setBold(true);
        // At least 1 pixel, even for a tiny client area.
        font.setPixelSize(std::max(hc / 5, 1));
        // As wide as PASS at most: a long translation gets a smaller face.
        const double room = wc * 0.6;
        const double wide = QFontMetricsF(font).horizontalAdvance(word);
        if (wide > room && wide > 0)
            font.setPixelSize(std::max(static_cast<int>(font.pixelSize() * room / wide), 1));
        const QFontMetricsF metrics(font);
        p.setFont(font);
        p.setPen(QColor(kEmergencyStop));
        // Centred on both axes, with the baseline found from the metrics as for PASS.
        p.drawText(QPointF((wc - metrics.horizontalAdvance(word)) / 2, (hc - metrics.height()) / 2 + metrics.ascent()),
                   word);
    });
}

void GridPainter::setCacheEnabled(bool on)
{
    cacheEnabled_ = on;
    // Turning the cache off drops every cached layer, picture and font and forgets the retained
    // images, so a later paint starts from nothing.
    if (!on) {
        staticKey_.clear();
        staticLayer_ = QImage();
        baseLayer_ = QImage();
        baseStore_ = {};
        baseValid_ = false;
        forgetRetained();
        pass_ = PassPicture();
        stop_ = PassPicture();
        fonts_.clear();
    }
}

void GridPainter::forgetRetained()
{
    // With previousLayered_ false, the next layered paint reports no known change area.
    previousLayered_ = false;
    for (Retained& r : retained_) {
        r.valid = false;
        r.drawn.clear();
        r.baseChanged.clear();
    }
}

const PassPicture& GridPainter::passPicture(int wc, int hc)
{
    // The size is the only key: the picture is rendered again only when the client size changes.
    if (pass_.image.size() != QSize(wc, hc))
        pass_ = RenderPassPicture(wc, hc);
    return pass_;
}

const PassPicture& GridPainter::stopPicture(int wc, int hc)
{
    if (stop_.image.size() != QSize(wc, hc))
        stop_ = RenderStopPicture(wc, hc);
    return stop_;
}

const PassPicture* GridPainter::bigWord(const GridGeometry& g, const GridFrame& frame)
{
    // The stop word takes precedence over PASS, and is shown only on a grid with cells.
    if (frame.emergencyStop && g.columns > 0 && g.rows > 0) {
        // Without the cache the picture is dropped first, so each paint renders it afresh.
        if (!cacheEnabled_)
            stop_ = PassPicture();
        return &stopPicture(g.wc, g.hc);
    }
    if (showsOverallPass(g, frame)) {
        if (!cacheEnabled_)
            pass_ = PassPicture();
        return &passPicture(g.wc, g.hc);
    }
    return nullptr;
}

// Draws every layer in the order that paintLayered's result must match.
void GridPainter::paintInOrder(QImage& image, const GridGeometry& g, const GridFrame& frame, GdiFontCache& fonts)
{
    Raster raster(image);
    drawFramePass(raster, g);
    GdiTextFont& valueFont = fonts.get(valueFontRequest(g));
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            const ColorBarCell& cell = frame.cells[c][r];
            const bool untested = frame.untested[c][r];
            drawZones(raster, g, c, r, cell, untested);
            if (!untested) {
                if (GridGeometry::hasScale(cell))
                    for (int k = 0; k < GRID_CHANNELS; ++k)
                        drawBar(raster, valueBar(g, cell, c, r, k), barColour(frame, cell, k));
                drawMarks(raster, g, c, r, cell, false);
                for (int k = 0; k < GRID_CHANNELS; ++k)
                    if (cell.channelState[k] & 1)
                        drawHatch(raster, g, c, r, k);
                drawValues(raster, g, c, r, cell, valueFont);
                drawDiffs(raster, g, c, r, cell, valueFont);
            }
            GdiTextFont& stripFont = fonts.get(stripFontRequest(g.stripFrame(c, r)));
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                drawStripBox(raster, g, c, r, cell, k, untested);
                drawStripLabel(raster, g, c, r, k, stripFont);
            }
            if (!untested)
                drawSimilarity(raster, g, c, r, cell, fonts);
        }
    }
    // Verdicts come after all cells so that they sit over any neighbour they reach.
    if (g.showVerdict)
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c)
                drawVerdict(raster, g.verdictFrame(c, r), frame.verdicts[c][r], verdictLook(frame, c, r), fonts);
    if (const PassPicture* word = bigWord(g, frame))
        raster.andWith(PixelSource(word->image), 0, 0, g.wc, g.hc);
}

void GridPainter::collectPieces(
    const GridGeometry& g, const GridFrame& frame, GdiFontCache& fonts, std::vector<Piece>& pieces, bool verdicts) const
{
    // Every cell owns kPiecesPerCell fixed slots, starting at (r * columns + c) * kPiecesPerCell;
    // slots a cell does not use stay as default Piece values.
    pieces.assign(std::size_t(g.columns * g.rows * kPiecesPerCell), Piece{});
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            const ColorBarCell& cell = frame.cells[c][r];
            Piece* p = &pieces[std::size_t((r * g.columns + c) * kPiecesPerCell)];
            // A strip box's piece covers its channel number too when that is drawn with it.
            const auto stripArea = [&](int k, GdiRect box) {
                // With labels in the base, the piece's area grows by the number's ink, so erasing
                // the box erases the number too.
                if (labelsInBase_)
                    box.unite(labelInk_[std::size_t((r * g.columns + c) * GRID_CHANNELS + k)]);
                return box;
            };
            // An untested cell contributes only hatched strip boxes and, when verdicts are in the
            // base, a no-reply or no-verdict box chosen by its silence.
            if (frame.untested[c][r]) {
                for (int k = 0; k < GRID_CHANNELS; ++k) {
                    const GdiRect box = g.stripBox(c, r, k);
                    p[kStripSlot + k] = {box, stripArea(k, box), kHatched};
                }
                if (g.showVerdict && verdicts) {
                    const GdiRect v = g.verdictFrame(c, r);
                    p[kVerdictSlot] = {v, verdictBox(v), frame.silent[c][r] ? kNoReply : kNoVerdict};
                }
                continue;
            }
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                const GdiRect bar = valueBar(g, cell, c, r, k);
                // A bar of no height still counts: it may grow from there.
                if (GridGeometry::hasScale(cell) && (cell.channelState[k] == Active || cell.channelState[k] == Dark))
                    p[kBarSlot + k] = {bar, bar, barColour(frame, cell, k)};
                if (cell.channelState[k] & 1) {
                    const GdiRect h = hatchColumn(g, c, r, k);
                    p[kHatchSlot + k] = {h, h, kHatched};
                }
                const GdiRect box = g.stripBox(c, r, k);
                p[kStripSlot + k] = {
                    box, stripArea(k, box), cell.channelState[k] != Active ? kHatched : stripColour(cell, k)};
            }
            if (g.showVerdict && verdicts) {
                const GdiRect v = g.verdictFrame(c, r);
                const CellVerdict verdict = frame.verdicts[c][r];
                GdiRect area = verdictBox(v);
                const QPoint at = verdictTextOrigin(v);
                // The verdict's area takes in the ink of the text for this verdict, which may
                // reach past its box.
                area.unite(fonts.get(verdictFontRequest(v))
                               .inkBounds(TextAngle::Horizontal, at.x(), at.y(), VerdictText(verdict)));
                // The + 1 gives a verdict piece a nonzero kind even for the first verdict value,
                // and the kind changes whenever the verdict does.
                p[kVerdictSlot] = {v, area, std::uint32_t(verdict) + 1};
            }
        }
    }
}

// Whether drawing the base pieces first and the rest over them gives the picture drawn in order:
// the pieces must not overlap one another, and nothing drawn on top may reach a piece or a limit
// zone that the order puts after it. Verdict boxes and texts that overlap their neighbours are
// left to be drawn on top, after everything else, which is where the order puts them.
// With `labelsInBase`, each channel number goes with its strip box: it may then touch no other
// box and no other number.
GridPainter::Layering GridPainter::chooseLayering(
    const GridGeometry& g, const GridFrame& frame, GdiFontCache& fonts, bool labelsInBase) const
{
    if (!(g.barH >= 0)) // rows too low for a bar area: pieces land anywhere
        return Layering::None;
    const int count = g.columns * g.rows;
    struct CellHulls {
        GdiRect bars, strip, verdict; // base pieces (bars also stands for the zones and hatching)
        GdiRect top[5];               // drawn on top: marks, values, differences, labels, similarity
    };
    std::vector<CellHulls> cells(static_cast<std::size_t>(count));
    GdiTextFont& valueFont = fonts.get(valueFontRequest(g));
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            CellHulls& h = cells[std::size_t(r * g.columns + c)];
            const ColorBarCell& cell = frame.cells[c][r];
            const int y0 = g.barTop(r), y1 = lowerEdge(g, r);
            GdiTextFont& stripFont = fonts.get(stripFontRequest(g.stripFrame(c, r)));
            GdiRect labels[GRID_CHANNELS];
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                const GdiRect col = g.barColumn(c, r, k);
                const GdiRect bar = {g.valueBarLeft(c, k), y0, g.valueBarRight(c, k), y1};
                // Adjacent bars or columns that overlap rule out layering, since pieces could not
                // then be redrawn one by one.
                if (k + 1 < GRID_CHANNELS &&
                    (bar.right > g.valueBarLeft(c, k + 1) || bar.right > g.barColumn(c, r, k + 1).left))
                    return Layering::None;
                if (k > 0 && col.left < g.valueBarRight(c, k - 1))
                    return Layering::None;
                h.bars.unite(bar);
                h.bars.unite({col.left, y0, col.right, y1});
                h.strip.unite(g.stripBox(c, r, k));
                // Marks are taken to reach 2 px above the bar area.
                h.top[0].unite({col.left, y0 - 2, col.right, y1});
                if (k == 0 || k == GRID_CHANNELS - 1) {
                    // Only the first and last channels' texts are measured, at their widest (5
                    // digits, 6 with a sign); the hull of those two stands for the whole row of
                    // texts.
                    h.top[1].unite(valueFont.inkBounds(TextAngle::Up, valueTextX(g, col), y1 - 1, kDigits, 5));
                    h.top[2].unite(valueFont.inkBounds(TextAngle::Down, diffTextX(g, col), y0 + 1, kSignedDigits, 6));
                }
                labels[k] = stripLabelInk(g, c, r, k, stripFont);
            }
            // A channel's number is drawn before the next boxes of its strip.
            for (int k = 0; k < GRID_CHANNELS; ++k)
                for (int later = k + 1; later < GRID_CHANNELS; ++later)
                    if (labels[k].intersects(g.stripBox(c, r, later)))
                        return Layering::None;
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                if (!labelsInBase) {
                    h.top[3].unite(labels[k]);
                    continue;
                }
                for (int other = 0; other < GRID_CHANNELS; ++other)
                    if (other != k && (labels[k].intersects(g.stripBox(c, r, other)) ||
                                          (other > k && labels[k].intersects(labels[other]))))
                        return Layering::None;
                h.strip.unite(labels[k]);
            }
            // Marks, values and differences come before the strip boxes in paintInOrder, so
            // touching the strip would let the layered order draw them over boxes that should
            // cover them.
            for (int t = 0; t < 3; ++t)
                if (h.top[t].intersects(h.strip))
                    return Layering::None;
            if (cell.similarityOn) {
                const QPoint at = similarityOrigin(g, c, r);
                // Measured for 12 characters as the widest similarity text.
                h.top[4] = fonts.get(similarityFontRequest(g))
                               .inkBounds(TextAngle::Horizontal, at.x(), at.y(), kSimilarityChars, 12);
            }
            if (g.showVerdict) {
                const GdiRect v = g.verdictFrame(c, r);
                h.verdict = verdictBox(v);
                const QPoint at = verdictTextOrigin(v);
                GdiTextFont& font = fonts.get(verdictFontRequest(v));
                // The hull covers the ink of all three verdict texts, so the layering still holds
                // whichever verdict a later paint shows.
                for (const CellVerdict verdict : {Pass, Fail, Load})
                    h.verdict.unite(font.inkBounds(TextAngle::Horizontal, at.x(), at.y(), VerdictText(verdict)));
            }
        }
    }
    std::vector<GdiRect> pieces;
    for (const CellHulls& h : cells)
        pieces.insert(pieces.end(), {h.bars, h.strip});
    // Base pieces are redrawn independently, so no two cells' bar or strip hulls may overlap.
    for (std::size_t a = 0; a < pieces.size(); ++a)
        for (std::size_t b = a + 1; b < pieces.size(); ++b)
            if (pieces[a].intersects(pieces[b]))
                return Layering::None;
    // A later cell's base is drawn after an earlier cell's top items in paintInOrder; if they
    // meet, the layered result would differ.
    for (int i = 0; i < count; ++i)
        for (const GdiRect& top : cells[std::size_t(i)].top)
            for (int j = i + 1; j < count; ++j)
                if (top.intersects(cells[std::size_t(j)].bars) || top.intersects(cells[std::size_t(j)].strip))
                    return Layering::None;

    // Verdicts that touch anything are drawn last, which paintInOrder also does, so only their
    // place in the base is lost.
    for (int i = 0; i < count; ++i) {
        const GdiRect& verdict = cells[std::size_t(i)].verdict;
        for (const GdiRect& other : pieces)
            if (verdict.intersects(other))
                return Layering::VerdictsOnTop;
        for (int j = 0; j < count; ++j) {
            if (j != i && verdict.intersects(cells[std::size_t(j)].verdict))
                return Layering::VerdictsOnTop;
            for (const GdiRect& top : cells[std::size_t(j)].top)
                if (top.intersects(verdict))
                    return Layering::VerdictsOnTop;
        }
    }
    return Layering::VerdictsInBase;
}

void GridPainter::drawBasePiece(Raster& base, const GridGeometry& g, std::size_t j, GdiFontCache& fonts) const
{
    // The slot within the cell tells a strip box (which carries its number when labels are in the
    // base) from the other pieces.
    const int slot = int(j % kPiecesPerCell);
    drawPiece(base, piecesNext_[j], slot, fonts);
    if (labelsInBase_ && slot >= kStripSlot && slot < kVerdictSlot) {
        const int cell = int(j / kPiecesPerCell);
        const int c = cell % g.columns, r = cell / g.columns;
        drawStripLabel(base, g, c, r, slot - kStripSlot, fonts.get(stripFontRequest(g.stripFrame(c, r))));
    }
}

void GridPainter::paintLayered(QImage& image, const GridGeometry& g, const GridFrame& frame, GdiFontCache& fonts)
{
    const bool verdictsOnTop = layering_ == Layering::VerdictsOnTop;
    // Verdict pieces join the base only when the layering keeps them there.
    collectPieces(g, frame, fonts, piecesNext_, !verdictsOnTop);
    Retained* slot = nullptr;
    for (Retained& r : retained_)
        if (r.valid && image.constBits() == r.bits && image.cacheKey() == r.key)
            slot = &r;
    bool retained = slot != nullptr;
    if (!slot) { // a new image takes the place of the one painted longest ago
        // Of the two slots, the one painted longest ago gives way.
        slot = retained_[0].paintedAt <= retained_[1].paintedAt ? &retained_[0] : &retained_[1];
        slot->valid = false;
    }
    Raster raster(image);

    // Rows are copied from the base layer into the image at every paint. Where both buffers sit at
    // nearly the same offset within 4 KiB pages, the processor holds loads back behind unrelated
    // stores (4K aliasing); the base layer is kept half a page away from the image.
    const quintptr pageOffset = (quintptr(image.constBits()) + 2048) & 4095;
    const auto placeBase = [&](const QImage& from) {
        // The extra 4096 bytes leave room for the skip, whatever offset the allocation lands at.
        std::vector<uchar> store(std::size_t(staticLayer_.sizeInBytes()) + 4096, 0);
        const std::size_t skip = (pageOffset - (quintptr(store.data()) & 4095)) & 4095;
        QImage layer(store.data() + skip, staticLayer_.width(), staticLayer_.height(), staticLayer_.bytesPerLine(),
            QImage::Format_RGB32);
        std::memcpy(layer.bits(), from.constBits(), std::size_t(staticLayer_.sizeInBytes()));
        baseLayer_ = layer;
        // baseStore_ owns the memory the layer's QImage points into, so it must outlive
        // baseLayer_.
        baseStore_.swap(store);
    };
    // Moved, not redrawn: the images painted before stay up to date against it.
    if (baseValid_ && (quintptr(baseLayer_.constBits()) & 4095) != pageOffset)
        placeBase(baseLayer_);

    changed_.clear();
    // A different piece count means the grid changed size, so the base is rebuilt from the static
    // layer.
    if (!baseValid_ || pieces_.size() != piecesNext_.size()) {
        placeBase(staticLayer_);
        Raster base(baseLayer_);
        for (std::size_t j = 0; j < piecesNext_.size(); ++j)
            drawBasePiece(base, g, j, fonts);
        baseValid_ = true;
        // No retained image can be patched against a freshly rebuilt base, so all of them will be
        // copied whole.
        forgetRetained();
        retained = false;
    } else {
        // A bar that stays in its column only gains or loses rows at its top.
        const auto barMoved = [&](std::size_t j) {
            const Piece& o = pieces_[j];
            const Piece& n = piecesNext_[j];
            // Applies only to bar slots of the same nonzero kind whose column and bottom stay put.
            return int(j % kPiecesPerCell) < kHatchSlot && o.kind && o.kind == n.kind && o.shape.left == n.shape.left &&
                o.shape.right == n.shape.right && o.shape.bottom == n.shape.bottom;
        };
        // A channel's bar and hatched column share pixels (a channel has only one of them), so
        // every old piece is taken away before any new one is drawn.
        Raster base(baseLayer_);
        const PixelSource stat(staticLayer_);
        redraw_.clear();
        for (std::size_t j = 0; j < piecesNext_.size(); ++j) {
            if (pieces_[j] == piecesNext_[j])
                continue;
            redraw_.push_back(j);
            const GdiRect& o = pieces_[j].shape;
            const GdiRect& n = piecesNext_[j].shape;
            GdiRect away = pieces_[j].area;
            if (barMoved(j))
                away = {o.left, o.top, o.right, std::min(n.top, o.bottom)}; // empty when it grew
            if (!away.empty()) {
                // The static layer's pixels are copied back under what the old piece covered.
                base.copyFrom(stat, away.left, away.top, away.right, away.bottom);
                changed_.push_back(away);
            }
        }
        for (const std::size_t j : redraw_) {
            const Piece& now = piecesNext_[j];
            if (barMoved(j)) {
                // Example: old top 40, new top 20, so rows 20 to 40 are filled in the bar's
                // colour.
                const GdiRect gained = {now.shape.left, now.shape.top, now.shape.right, pieces_[j].shape.top};
                if (!gained.empty()) {
                    base.fill(gained.left, gained.top, gained.right, gained.bottom, now.kind);
                    changed_.push_back(gained);
                }
            } else {
                drawBasePiece(base, g, j, fonts);
                if (!now.area.empty())
                    changed_.push_back(now.area);
            }
        }
    }
    // After the swap, pieces_ describes what the base layer now shows.
    pieces_.swap(piecesNext_);

    // Many small pieces cost more than one copy of the whole layer.
    const auto area = [](const std::vector<GdiRect>& list) {
        long long work = 0;
        for (const GdiRect& rect : list)
            work += (16LL + rect.right - rect.left) * (rect.bottom - rect.top);
        return work;
    };
    const long long whole = (long long)g.wc * g.hc;
    // A retained image needs its own earlier top-layer drawing, the base changes since it was
    // painted, and this paint's base changes restored from the base.
    if (retained && area(slot->drawn) + area(slot->baseChanged) + area(changed_) < whole) {
        const PixelSource base(baseLayer_);
        for (const auto* list : {&slot->drawn, &slot->baseChanged, &changed_})
            for (const GdiRect& rect : *list)
                raster.copyFrom(base, rect.left, rect.top, rect.right, rect.bottom);
    } else {
        // This assumes the same row stride in both images, which paint checks before choosing this
        // path.
        std::memcpy(image.bits(), baseLayer_.constBits(), std::size_t(image.sizeInBytes()));
    }

    drawnNext_.clear();
    // Everything drawn on top from here is recorded, so the next paint of this image can erase it
    // by copying from the base.
    raster.setRecorder(&drawnNext_);
    GdiTextFont& valueFont = fonts.get(valueFontRequest(g));
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            const ColorBarCell& cell = frame.cells[c][r];
            const bool untested = frame.untested[c][r];
            if (!untested) {
                drawMarks(raster, g, c, r, cell, true);
                drawValues(raster, g, c, r, cell, valueFont);
                drawDiffs(raster, g, c, r, cell, valueFont);
            }
            if (!labelsInBase_) {
                GdiTextFont& stripFont = fonts.get(stripFontRequest(g.stripFrame(c, r)));
                for (int k = 0; k < GRID_CHANNELS; ++k)
                    drawStripLabel(raster, g, c, r, k, stripFont);
            }
            if (!untested)
                drawSimilarity(raster, g, c, r, cell, fonts);
        }
    }
    if (g.showVerdict && verdictsOnTop)
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c)
                drawVerdict(raster, g.verdictFrame(c, r), frame.verdicts[c][r], verdictLook(frame, c, r), fonts);
    // Only the ink runs are combined, so the recorder sees just the letters.
    if (const PassPicture* word = bigWord(g, frame)) {
        const PixelSource letters(word->image);
        for (const GdiRect& run : word->ink)
            raster.andWith(letters, run.left, run.top, run.right, run.bottom);
    }
    raster.setRecorder(nullptr);

    // Against the picture before: under both paints' top layers and where the base changed.
    lastChangeKnown_ = previousLayered_;
    if (lastChangeKnown_) {
        lastChange_.assign(previousDrawn_.begin(), previousDrawn_.end());
        lastChange_.insert(lastChange_.end(), changed_.begin(), changed_.end());
        lastChange_.insert(lastChange_.end(), drawnNext_.begin(), drawnNext_.end());
    }
    previousDrawn_.assign(drawnNext_.begin(), drawnNext_.end());
    previousLayered_ = true;

    // The other image misses this paint's base changes; once they would cost more than a whole
    // copy, it is copied whole when it comes back.
    for (Retained& other : retained_) {
        if (&other == slot || !other.valid)
            continue;
        // Once the other image's pending base changes would cost a whole copy, it is marked
        // invalid and copied whole when it comes back.
        if (area(other.baseChanged) + area(changed_) < whole)
            other.baseChanged.insert(other.baseChanged.end(), changed_.begin(), changed_.end());
        else
            other.valid = false;
    }
    slot->drawn.swap(drawnNext_);
    slot->baseChanged.clear();
    slot->bits = image.constBits();
    slot->key = image.cacheKey();
    slot->valid = true;
    // paintedAt orders the slots for replacement by the next new image.
    slot->paintedAt = ++paints_;
}

void GridPainter::paint(QImage& image, const GridFrame& frame)
{
    // Cleared first, so only a layered paint leaves a known change area.
    lastChangeKnown_ = false;
    // A null image or another format is left untouched.
    if (image.isNull() || image.format() != QImage::Format_RGB32)
        return;
    const GridGeometry g(image.width(), image.height(), std::clamp(frame.columns, 0, GRID_MAX_COLUMNS),
        std::clamp(frame.rows, 0, GRID_MAX_ROWS), frame.showVerdict);

    GdiFontCache freshFonts;
    // Without the cache, each paint measures with a font cache of its own.
    GdiFontCache& fonts = cacheEnabled_ ? fonts_ : freshFonts;
    fonts.trim();

    if (cacheEnabled_) {
        keyScratch_.clear();
        // The key lists every value that shapes the static layer or the layering choice, in a
        // fixed order, so any difference among them forces a rebuild.
        keyScratch_.insert(
            keyScratch_.end(), {double(g.wc), double(g.hc), double(g.columns), double(g.rows), double(g.showVerdict)});
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.columns; ++c) {
                const ColorBarCell& cell = frame.cells[c][r];
                keyScratch_.insert(keyScratch_.end(),
                    {cell.rangeHigh, cell.rangeLow, double(cell.similarityOn), double(frame.untested[c][r])});
                for (int k = 0; k < GRID_CHANNELS; ++k)
                    keyScratch_.insert(keyScratch_.end(), {double(cell.upperLimit[k]), double(cell.lowerLimit[k])});
            }
        }
        if (keyScratch_ != staticKey_ || staticLayer_.size() != image.size()) {
            staticKey_.swap(keyScratch_);
            staticLayer_ = QImage(image.size(), QImage::Format_RGB32);
            Raster layer(staticLayer_);
            drawFramePass(layer, g);
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.columns; ++c)
                    drawZones(layer, g, c, r, frame.cells[c][r], frame.untested[c][r]);
            // Numbers in the base are tried first; if that is ruled out, the check runs again with
            // them on top.
            layering_ = chooseLayering(g, frame, fonts, true);
            labelsInBase_ = layering_ != Layering::None;
            if (!labelsInBase_)
                layering_ = chooseLayering(g, frame, fonts, false);
            labelInk_.clear();
            // labelInk_ is filled only when the numbers are in the base, the only case
            // collectPieces reads it.
            for (int r = 0; labelsInBase_ && r < g.rows; ++r) {
                for (int c = 0; c < g.columns; ++c) {
                    GdiTextFont& stripFont = fonts.get(stripFontRequest(g.stripFrame(c, r)));
                    for (int k = 0; k < GRID_CHANNELS; ++k)
                        labelInk_.push_back(stripLabelInk(g, c, r, k, stripFont));
                }
            }
            baseValid_ = false;
            forgetRetained();
        }
        // The layered path copies rows with memcpy and so needs matching row strides.
        if (layering_ != Layering::None && staticLayer_.bytesPerLine() == image.bytesPerLine()) {
            paintLayered(image, g, frame, fonts);
            return;
        }
    }
    // An in-order paint drops the retained state, so a later layered paint starts from a whole
    // copy.
    forgetRetained();
    paintInOrder(image, g, frame, fonts);
}
