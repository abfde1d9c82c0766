/*
 * Gives the grid's drawing steps as separate functions so that the in-order paint and the layered
 * paint call the same code and get the same pixels. The small geometry helpers place texts, bars
 * and boxes from a GridGeometry; the draw functions write into a Raster and keep no state between
 * calls. Frame lines and boxes come first, then zones, bars, marks, hatching and texts, and the
 * later steps overwrite the earlier ones where they overlap. drawPiece redraws one base-layer
 * piece from its stored shape and kind alone, so a piece's look must be fully encoded in those
 * fields.
 */
#include "grid_pieces.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace grid_pieces {

GdiFontRequest valueFontRequest(const GridGeometry& g) { return {Trunc(g.chw * 2 / 3), g.rows <= 1 ? 8 : 5}; }
GdiFontRequest stripFontRequest(const GdiRect& frame)
{
    return {frame.bottom - frame.top, (frame.right - frame.left) / 128};
}
GdiFontRequest similarityFontRequest(const GridGeometry& g) { return {Trunc(g.ch / 8), 0, true}; }
// Each font request is built from the frame or geometry alone, so equal geometry yields equal
// requests.
GdiFontRequest verdictFontRequest(const GdiRect& frame) { return {frame.bottom - frame.top, 30}; }

// Writes v's decimal digits without a terminating zero and returns their count, at most 11 with
// the sign. The magnitude is taken in unsigned arithmetic, so INT_MIN works too; zero still yields
// "0" because the loop runs once.
int formatInt(char* out, int v)
{
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    int len = 0;
    if (v < 0)
        out[len++] = '-';
    while (n)
        out[len++] = digits[--n];
    return len;
}

int lowerEdge(const GridGeometry& g, int r) { return g.barBottom(r) + g.lowerShift(); }
// With chw 48 the value text starts 6 pixels into its column and the difference text 38 pixels in,
// beside it.
int valueTextX(const GridGeometry& g, const GdiRect& column) { return Trunc(column.left + g.chw / 8); }
int diffTextX(const GridGeometry& g, const GdiRect& column) { return Trunc(column.left + g.chw * 2 / 3 + g.chw / 8); }
GdiRect hatchColumn(const GridGeometry& g, int c, int r, int k)
{
    const GdiRect col = g.barColumn(c, r, k);
    return {col.left, col.top, col.right, lowerEdge(g, r)};
}
// The verdict text starts 90 pixels left of the frame's centre: a frame spanning x 100 to 300 puts
// it at x 110.
QPoint verdictTextOrigin(const GdiRect& v) { return {v.left + (v.right - v.left) / 2 - 90, v.top + 1}; }
// Inset by 2 on every side so that the frame's outline drawn by drawFramePass stays visible.
GdiRect verdictBox(const GdiRect& v) { return {v.left + 2, v.top + 2, v.right - 2, v.bottom - 2}; }

// Value bar of channel k, empty when the channel shows none.
GdiRect valueBar(const GridGeometry& g, const ColorBarCell& cell, int c, int r, int k)
{
    const std::uint8_t state = cell.channelState[k];
    // Only Active and Dark channels have a bar; every other state, and any cell without a scale,
    // gives the empty rectangle that drawPiece-based callers treat as nothing to draw.
    if (!GridGeometry::hasScale(cell) || (state != Active && state != Dark))
        return {};
    const double v = g.level(cell.value[k], cell.rangeHigh, cell.rangeLow);
    // The top sits the channel's level below barTop, and every bar ends at the same lower edge.
    return {g.valueBarLeft(c, k), Trunc(g.barTop(r) + v), g.valueBarRight(c, k), lowerEdge(g, r)};
}

QRgb barColour(const GridFrame& frame, const ColorBarCell& cell, int k)
{
    // Dark takes precedence over the hit mark; the marked colour needs both the mark and a nonzero
    // fpcTestMode.
    if (cell.channelState[k] == Dark)
        return kDarkBar;
    return cell.hitMark[k] && frame.fpcTestMode ? kMarkedBar : kValueBar;
}

QRgb stripColour(const ColorBarCell& cell, int k)
{
    // A value both above and below its limits takes the above colour.
    return IsAboveUpper(cell, k) ? kStripAbove : IsBelowLower(cell, k) ? kStripBelow : kStripWithin;
}

// --- The passes, each step in its own function so that the layers reuse them. ---

void drawFramePass(Raster& raster, const GridGeometry& g)
{
    // The dim background appears only for a grid with neither columns nor rows.
    raster.fill(0, 0, g.wc, g.hc, g.columns == 0 && g.rows == 0 ? kEmptyBackground : kWhite);

    // A line from (0, y) to (Wc, y) leaves out its end point. The loop stops after one line when
    // the step is zero or not a number.
    const double stepY = g.h / g.rows;
    for (double y = 0; y < g.hc; y += stepY) {
        raster.fill(0, Trunc(y), g.wc, Trunc(y) + 1, kGridPen);
        if (!(stepY > 0))
            break;
    }
    const double stepX = g.w / g.columns;
    for (double x = 0; x < g.wc; x += stepX) {
        raster.fill(Trunc(x), 0, Trunc(x) + 1, g.hc, kGridPen);
        if (!(stepX > 0))
            break;
    }

    // Verdict and strip frames of every cell go down before any channel frame, so channel frames
    // win wherever they overlap a neighbour's box.
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            if (g.showVerdict) {
                const GdiRect v = g.verdictFrame(c, r);
                raster.rectangle(v.left, v.top, v.right, v.bottom, kGridPen, kWhite);
            }
            const GdiRect s = g.stripFrame(c, r);
            raster.rectangle(s.left, s.top, s.right, s.bottom, kGridPen, kWhite);
        }
    }
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                const GdiRect f = g.channelFrame(c, r, k);
                raster.rectangle(f.left, f.top, f.right, f.bottom, kGridPen, kWhite);
            }
        }
    }
}

// An empty range has no scale: nothing is placed on it. An untested cell shows no limits at all.
void drawZones(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, bool untested)
{
    const int y0 = g.barTop(r);
    const int y1 = lowerEdge(g, r);
    // An untested cell's whole column, from bar top to lower edge, takes the neutral colour and no
    // limit zones.
    if (untested) {
        for (int k = 0; k < GRID_CHANNELS; ++k) {
            const GdiRect col = g.barColumn(c, r, k);
            raster.fill(col.left, y0, col.right, y1, kUntestedArea);
        }
        return;
    }
    if (!GridGeometry::hasScale(cell))
        return;
    // Three passes: the above zone, then the below zone, then the within zone drawn last so it
    // overrides both where they overlap.
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        const GdiRect col = g.barColumn(c, r, k);
        const double u = g.level(cell.upperLimit[k], cell.rangeHigh, cell.rangeLow);
        if (u > 0)
            raster.fill(col.left, y0, col.right, Trunc(y0 + u), kZoneAbove);
    }
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        const GdiRect col = g.barColumn(c, r, k);
        const double l = g.level(cell.lowerLimit[k], cell.rangeHigh, cell.rangeLow);
        if (l > 0)
            raster.fill(col.left, Trunc(y0 + l), col.right, y1, kZoneBelow);
    }
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        const GdiRect col = g.barColumn(c, r, k);
        const double u = g.level(cell.upperLimit[k], cell.rangeHigh, cell.rangeLow);
        const double l = g.level(cell.lowerLimit[k], cell.rangeHigh, cell.rangeLow);
        if (u > 0 || l > 0) {
            const int t = Trunc(y0 + u);
            // With y0 100, u 20 and l 60 the within zone covers rows 120 to 160; its height is
            // measured from the truncated top t.
            raster.fill(col.left, t, col.right, Trunc(t + l - u), kZoneWithin);
        }
    }
}

void drawBar(Raster& raster, const GdiRect& b, QRgb colour)
{
    // A dark bar is drawn as an outlined box; every other colour as a plain fill.
    if (colour == kDarkBar)
        raster.rectangle(b.left, b.top, b.right, b.bottom, kGridPen, kDarkBar);
    else
        raster.fill(b.left, b.top, b.right, b.bottom, colour);
}

// With `underHatch`, the rows that the channel's hatching covers later are left out.
void drawMarks(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, bool underHatch)
{
    if (!GridGeometry::hasScale(cell))
        return;
    const int y0 = g.barTop(r);
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        const double p = g.level(cell.reference[k], cell.rangeHigh, cell.rangeLow);
        if (!(p > 0))
            continue;
        const GdiRect col = g.barColumn(c, r, k);
        // The mark is two rows high and ends on the reference level line.
        const int m = Trunc(y0 + p - 2);
        const GdiRect hatch = hatchColumn(g, c, r, k);
        // For a channel whose state has its lowest bit set, only the mark rows above hatch.top and
        // from hatch.bottom on are drawn: a mark at 149 with hatching from 150 to 200 keeps row
        // 149 only.
        if (underHatch && (cell.channelState[k] & 1) && !hatch.empty()) {
            raster.fill(col.left, m, col.right, std::min(m + 2, hatch.top), kReferenceMark);
            raster.fill(col.left, std::max(m, hatch.bottom), col.right, m + 2, kReferenceMark);
        } else {
            raster.fill(col.left, m, col.right, m + 2, kReferenceMark);
        }
    }
}

void drawHatch(Raster& raster, const GridGeometry& g, int c, int r, int k)
{
    const GdiRect h = hatchColumn(g, c, r, k);
    raster.hatchedRectangle(h.left, h.top, h.right, h.bottom, kGridPen);
}

void drawValues(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, GdiTextFont& font)
{
    char text[16];
    const int y = lowerEdge(g, r) - 1;
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        if (cell.channelState[k] != Active)
            continue;
        // The value is truncated to int before formatting.
        const int n = formatInt(text, int(cell.value[k]));
        // Text runs upward from one row above the lower edge.
        font.draw(raster, TextAngle::Up, valueTextX(g, g.barColumn(c, r, k)), y, {text, std::size_t(n)}, kValueText);
    }
}

void drawDiffs(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, GdiTextFont& font)
{
    char text[16];
    const int y = g.barTop(r) + 1;
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        if (cell.channelState[k] != Active)
            continue;
        const QRgb colour = IsAboveUpper(cell, k) ? kDiffAbove : IsBelowLower(cell, k) ? kDiffBelow : kDiffWithin;
        // The difference is taken after truncating both value and reference, so 10.9 minus 3.2
        // shows 7.
        const int n = formatInt(text, int(cell.value[k]) - int(cell.reference[k]));
        font.draw(raster, TextAngle::Down, diffTextX(g, g.barColumn(c, r, k)), y, {text, std::size_t(n)}, colour);
    }
}

void drawStripBox(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, int k, bool untested)
{
    const GdiRect box = g.stripBox(c, r, k);
    // Untested cells and inactive channels get a hatched box instead of the limit colour.
    if (untested || cell.channelState[k] != Active)
        raster.hatchedRectangle(box.left, box.top, box.right, box.bottom, kGridPen);
    else
        raster.fill(box.left, box.top, box.right, box.bottom, stripColour(cell, k));
}

void drawStripLabel(Raster& raster, const GridGeometry& g, int c, int r, int k, GdiTextFont& font)
{
    const GdiRect box = g.stripBox(c, r, k);
    // Always two digits: channel 7 reads "07"; this relies on k staying below 100.
    const char label[2] = {char('0' + k / 10), char('0' + k % 10)};
    // The origin sits one row above the box, so the label may reach outside it.
    font.draw(raster, TextAngle::Horizontal, box.left + 1, box.top - 1, {label, 2}, kChannelNumber);
}

GdiRect stripLabelInk(const GridGeometry& g, int c, int r, int k, GdiTextFont& font)
{
    // Must use the same text and origin as drawStripLabel, or the ink bounds would not match the
    // pixels it draws.
    const GdiRect box = g.stripBox(c, r, k);
    const char label[2] = {char('0' + k / 10), char('0' + k % 10)};
    return font.inkBounds(TextAngle::Horizontal, box.left + 1, box.top - 1, {label, 2});
}

QPoint similarityOrigin(const GridGeometry& g, int c, int r) { return {Trunc(g.cellX(c) + 3), Trunc(g.cellY(r) + 30)}; }

void drawSimilarity(Raster& raster, const GridGeometry& g, int c, int r, const ColorBarCell& cell, GdiFontCache& fonts)
{
    if (!cell.similarityOn)
        return;
    char text[40];
    const double s = cell.similarity;
    // With s 0.98765 this gives "98.765%". The clamp turns a failed snprintf into an empty text
    // and a truncated one into the buffer's length.
    const int n = std::clamp(std::snprintf(text, sizeof text, "%02.5g%%", s * 100), 0, int(sizeof text) - 1);
    const QPoint at = similarityOrigin(g, c, r);
    fonts.get(similarityFontRequest(g))
        .draw(raster, TextAngle::Horizontal, at.x(), at.y(), {text, std::size_t(n)},
            cell.similarityThreshold < s ? kSimilarityGood : kSimilarityBad);
}

VerdictLook verdictLook(const GridFrame& frame, int c, int r)
{
    // A tested cell is judged whatever its silent flag says.
    if (!frame.untested[c][r])
        return VerdictLook::Judged;
    return frame.silent[c][r] ? VerdictLook::NoReply : VerdictLook::Untested;
}

namespace {
// The words "not answering" in the interface's language, centred in the box and kept inside it.
void drawNoReply(Raster& raster, const GdiRect& box)
{
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 2 || h <= 2)
        return;
    const QString text = QCoreApplication::translate("CColorBar", "无响应");
    QFont font;
    // Starts at three fifths of the box height and shrinks in proportion to fit w minus 2: height
    // 20 gives 12 pixels, and a 60-pixel-wide text in a 42-wide box drops it to 8.
    font.setPixelSize(std::max(h * 3 / 5, 1));
    const double wide = QFontMetricsF(font).horizontalAdvance(text);
    if (wide > w - 2 && wide > 0)
        font.setPixelSize(std::max(static_cast<int>(font.pixelSize() * (w - 2) / wide), 1));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, text);
    }
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Rows are copied one by one because the mask's scanlines may be padded, while blend expects
    // rows exactly w bytes apart.
    for (int y = 0; y < h; ++y)
        std::memcpy(&alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)], mask.constScanLine(y),
                    static_cast<std::size_t>(w));
    raster.blend(box.left, box.top, w, h, alpha.data(), kNoReplyText);
}
} // namespace

// An untested cell has no verdict: a plain box, with no text unless its board stopped answering.
void drawVerdict(Raster& raster, const GdiRect& v, CellVerdict verdict, VerdictLook look, GdiFontCache& fonts)
{
    const GdiRect box = verdictBox(v);
    // Untested and silent cells share the neutral fill; only a silent one adds the words.
    if (look != VerdictLook::Judged) {
        raster.fill(box.left, box.top, box.right, box.bottom, kUntestedArea);
        if (look == VerdictLook::NoReply)
            drawNoReply(raster, box);
        return;
    }
    QRgb textColour = kLoadText;
    if (verdict == Fail) {
        raster.fill(box.left, box.top, box.right, box.bottom, kFailBox);
        textColour = kFailText;
    } else if (verdict == Pass) {
        raster.fill(box.left, box.top, box.right, box.bottom, kPassBox);
        textColour = kPassText;
    } else {
        // Any verdict other than Fail or Pass gets a hatched box and keeps the load text colour.
        raster.fillHatch(box.left, box.top, box.right, box.bottom);
    }
    const QPoint at = verdictTextOrigin(v);
    fonts.get(verdictFontRequest(v))
        .draw(raster, TextAngle::Horizontal, at.x(), at.y(), VerdictText(verdict), textColour);
}

void drawPiece(Raster& raster, const GridPainter::Piece& piece, int slot, GdiFontCache& fonts)
{
    // Kind zero marks an absent piece, so nothing is drawn for it.
    if (!piece.kind)
        return;
    const GdiRect& s = piece.shape;
    // Slots below kHatchSlot are bars whose kind is their colour. The verdict slot stores the
    // verdict plus one, so kind 1 draws CellVerdict 0, with kNoReply and kNoVerdict as reserved
    // kinds. Other slots hold either kHatched or a fill colour.
    if (slot < kHatchSlot)
        drawBar(raster, s, piece.kind);
    else if (slot == kVerdictSlot)
        drawVerdict(raster, s, CellVerdict(piece.kind - 1),
            piece.kind == kNoReply ? VerdictLook::NoReply
            : piece.kind == kNoVerdict ? VerdictLook::Untested
                                       : VerdictLook::Judged,
            fonts);
    else if (piece.kind == kHatched)
        raster.hatchedRectangle(s.left, s.top, s.right, s.bottom, kGridPen);
    else
        raster.fill(s.left, s.top, s.right, s.bottom, piece.kind);
}

// The overall "PASS" needs a passing grid of several columns with at least one cell judged (a
// LOAD cell judges nothing).
bool showsOverallPass(const GridGeometry& g, const GridFrame& frame)
{
    // A single column, an empty grid, any fail, an emergency stop or a held pass each rule the
    // word out.
    if (frame.failCount != 0 || g.columns <= 1 || g.rows <= 0 || frame.emergencyStop || frame.passHeld)
        return false;
    // Any untested cell whose board stopped answering also rules it out.
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c)
            if (frame.untested[c][r] && frame.silent[c][r])
                return false;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            const auto& states = frame.cells[c][r].channelState;
            // At least one tested cell must have an Active channel; cells with none judge nothing.
            if (!frame.untested[c][r] && std::find(std::begin(states), std::end(states), Active) != std::end(states))
                return true;
        }
    }
    return false;
}

} // namespace grid_pieces
