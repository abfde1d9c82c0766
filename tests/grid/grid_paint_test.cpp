/*
 * Paint tests for the colour-bar grid, checked pixel by pixel. The `GridPaint` fixture feeds
 * `cell0` and `cell1` into a 2 x 1 `CColorBar` and paints into one shared 1281 x 801 image; its
 * range of 0..1308 makes every zone edge, bar top and mark row an exact pixel that the probes can
 * name. Other tests skip the widget and drive `GridGeometry` and `GridPainter` directly with a
 * `GridFrame`. They check that the range ends map exactly onto the bar area, how untested and
 * silent cells look, that the PASS and stop pictures combine with the grid by bitwise AND, that
 * cached painting gives the same pixels as a full repaint, and the size of `MakeGdiFont` fonts.
 */
#include "grid_fixture.h"
#include "grid_geometry.h"
#include "grid_painter.h"
#include "raster.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// A 2 x 1 grid at 1281 x 801: cw = 640, chw = 20, ch = 800, bar area y0 = 3 .. y1 = 657. The range
// 0..1308 gives 0.5 pixel per count: level(v) = 654 - v / 2.
constexpr int kWidth = 1281, kHeight = 801;

// Traced through level(v) = 654 - v / 2 with y0 = 3: upper 1000 gives 654 - 500 = 154, so pink
// ends at row 157; lower 300 gives 504, so yellow starts at 507; value 654 gives 327, so the bar's
// top is row 330.
CellData scaledCell()
{
    // Starts from `passing()` and changes only the range, the limits and the values, so every
    // other field keeps its passing default.
    CellData d = CellData::passing();
    d.high = 1308;
    d.low = 0;
    d.upper.fill(1000); // pink zone 3..157
    d.lower.fill(300);  // yellow zone 507..657
    d.value.fill(654);  // bar from 330
    return d;
}

// Wraps `qRgb` so the long case tables stay short.
QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }

// Turns a colour into "(r,g,b)", so a failed `EXPECT_EQ` prints readable channels instead of one
// packed integer.
std::string name(QRgb c)
{
    return "(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ")";
}

// Every test writes into the same 2 x 1 grid and the same image. The image is never cleared
// between paints, so a probe reads whatever the most recent paint left at that pixel.
class GridPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.SetColumns(2);
        bar.SetRows(1);
        cell0 = scaledCell();
        cell1 = scaledCell();
    }
    // Both cells are fed again before each paint, so a test changes `cell0` or `cell1` and then
    // calls `paint()`. It never feeds the bar itself.
    void paint()
    {
        feed(bar, 0, 0, cell0);
        feed(bar, 1, 0, cell1);
        bar.PaintTo(image);
    }
    // `pixel()` on a `Format_RGB32` image returns 0xffRRGGBB, so the alpha byte is masked off
    // before comparing with a plain colour.
    QRgb at(int x, int y) const { return image.pixel(x, y) & 0xffffff; }
    // Counts matching pixels in a half-open rectangle: `right` and `bottom` are excluded.
    int count(QRgb colour, int left, int top, int right, int bottom) const
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += at(x, y) == (colour & 0xffffff);
        return n;
    }
    // Inside the rectangle every pixel is hatch ink or white, by its place in the pattern.
    void expectHatch(int left, int top, int right, int bottom) const
    {
        // Goes pixel by pixel: where `Raster::isHatchInk` says ink, the pixel must be grey 155;
        // everywhere else it must be white. An `ASSERT_EQ` inside a void helper leaves only the
        // helper, so the first wrong pixel stops the scan but not the calling test.
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                ASSERT_EQ(at(x, y), Raster::isHatchInk(x, y) ? rgb(155, 155, 155) & 0xffffff : 0xffffffu)
                    << x << "," << y;
    }

    CColorBar bar;
    CellData cell0, cell1;
    QImage image{kWidth, kHeight, QImage::Format_RGB32};
};

// One pixel to check and the colour expected there.
struct Probe {
    int x, y;
    QRgb colour;
};

struct PixelCase {
    const char* name;
    std::function<void(CellData&)> setup;
    std::vector<Probe> probes; // channel 10 of cell 0: bar column x 203..218, value bar x 205..216
};

// Each case rebuilds `cell0` and applies its own setup, then probes channel 10. Column x = 217
// lies outside the value bar (205..216) and shows the zones; x = 210 lies inside it.
TEST_F(GridPaint, BarColumnPixels)
{
    const QRgb pink = rgb(255, 200, 200), band = rgb(200, 255, 200), yellow = rgb(255, 255, 200);
    const QRgb blue = rgb(150, 150, 255), red = rgb(255, 0, 0), dark = rgb(100, 100, 100), white = rgb(255, 255, 255);
    const PixelCase cases[] = {
        {"three zones and the value bar's top", [](CellData&) {},
            {{217, 100, pink}, {217, 156, pink}, {217, 157, band}, {217, 400, band}, {217, 506, band},
                {217, 507, yellow}, {217, 560, yellow}, {210, 329, band}, {210, 330, blue}, {210, 600, blue}}},
        {"reference mark two pixels high just above its level",
            [](CellData& d) { d.reference[10] = 654; }, // p = 327: rows 328 and 329
            {{217, 327, band}, {217, 328, red}, {217, 329, red}, {217, 330, band}}},
        {"value at rangeHigh fills its column", [](CellData& d) { d.value[10] = 1308; },
            {{210, 60, blue}, {210, 400, blue}, {210, 600, blue}, {217, 60, pink}}},
        {"value above rangeHigh is clamped", [](CellData& d) { d.value[10] = 5000; }, {{210, 60, blue}}},
        {"value at rangeLow leaves no bar while the verdict row shows", [](CellData& d) { d.value[10] = 0; },
            {{210, 600, yellow}, {210, 400, band}}},
        {"limits beyond the range give no pink and no yellow zone",
            [](CellData& d) { d.upper[10] = 1308, d.lower[10] = 0, d.value[10] = 0; },
            {{217, 10, band}, {217, 640, band}}},
        {"Dark channel: dark bar, zones around it", [](CellData& d) { d.state[10] = Dark; },
            {{210, 500, dark}, {210, 640, dark}, {210, 329, band}, {217, 500, band}}},
        {"zero range draws no zones, bars or marks", [](CellData& d) { d.high = d.low = 700; },
            {{217, 100, white}, {217, 400, white}, {210, 400, white}, {210, 600, white}}},
    };
    // `SCOPED_TRACE` puts the case name on every failed probe, because all cases share one test.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // `cell0` is reset for each case, so one case's changes never carry into the next. `cell1`
        // keeps its scaled data throughout.
        cell0 = scaledCell();
        tc.setup(cell0);
        paint();
        for (const Probe& p : tc.probes)
            EXPECT_EQ(name(at(p.x, p.y)), name(p.colour)) << "at " << p.x << "," << p.y;
    }
}

// A reference at the range's top has p = 0, so its two mark rows would sit above the bar area; the
// code draws nothing for it.
TEST_F(GridPaint, ReferenceAtRangeHighDrawsNoMark)
{
    cell0.reference[10] = 1308;
    paint();
    EXPECT_EQ(count(rgb(255, 0, 0), 203, 0, 218, 700), 0);
    // With p = 1 the two rows are y0 + p - 2 = 2 and 3, one on the frame line. That is 2 rows of
    // 15 pixels across columns 203..217.
    cell0.reference[10] = 1306; // p = 1: the mark sits on the frame just above the bar area
    paint();
    EXPECT_EQ(count(rgb(255, 0, 0), 203, 2, 218, 4), 2 * 15);
}

// A Hatched channel shows neither its bar nor its reference mark. Only the grey frame pen at both
// edges and the hatch pattern inside remain.
TEST_F(GridPaint, HatchedChannelShowsOnlyHatching)
{
    cell0.state[10] = Hatched;
    cell0.reference[10] = 900;
    paint();
    const QRgb pen = rgb(100, 100, 100);
    // Columns 203 and 217 are the left and right frame lines of channel 10's bar column.
    EXPECT_EQ(name(at(203, 300)), name(pen));
    EXPECT_EQ(name(at(217, 300)), name(pen));
    // Rows 4..655 and columns 204..216 are the inside of the frame, over the whole bar area.
    expectHatch(204, 4, 217, 656);
    // Strip box 203..218 x 662..697; its channel number covers the left part.
    expectHatch(214, 663, 217, 696);
    EXPECT_EQ(count(rgb(255, 50, 50), 203, 0, 218, 700), 0) << "no value or difference text";
}

// A value of 1200 is above the upper limit of 1000, so this paint marks the channel. The green bar
// appears only in the next paint, and it goes back to blue as soon as FPC mode is off again.
TEST_F(GridPaint, MarkedBarTurnsGreenInFpcModeFromTheNextPaint)
{
    cell0.value[10] = 1200;
    bar.SetFpcTestMode(1);
    paint();
    EXPECT_EQ(name(at(210, 400)), name(rgb(150, 150, 255))) << "marked during this paint's strip";
    paint();
    EXPECT_EQ(name(at(210, 400)), name(rgb(100, 255, 100)));
    bar.SetFpcTestMode(0);
    paint();
    EXPECT_EQ(name(at(210, 400)), name(rgb(150, 150, 255)));
}

// One channel of cell 0 at 1001 exceeds its upper limit of 1000, so cell 0 fails and cell 1
// passes.
TEST_F(GridPaint, VerdictBoxesAndTexts)
{
    // Verdict frames: cell 0 (2, 700, 639, 799), cell 1 (642, 700, 1279, 799); boxes 2 pixels in.
    cell0.value[3] = 1001;
    paint();
    // (4, 702) is two pixels inside cell 0's frame and falls in the red box; (3, 702) is in the
    // white gap between the frame and the box.
    EXPECT_EQ(name(at(4, 702)), name(rgb(255, 100, 100)));
    EXPECT_EQ(name(at(3, 702)), name(rgb(255, 255, 255)));
    EXPECT_EQ(name(at(644, 702)), name(rgb(100, 255, 100)));
    // More than 500 text-coloured pixels are taken as the word being drawn. The exact glyph shapes
    // are not compared.
    EXPECT_GT(count(rgb(250, 250, 50), 2, 700, 639, 799), 500) << "FAIL";
    EXPECT_GT(count(rgb(50, 50, 250), 642, 700, 1279, 799), 500) << "PASS";
    EXPECT_EQ(bar.GetFailCount(), 1);

    // With every channel of cell 1 Dark, its box becomes hatched and the grey text replaces PASS.
    cell1.state.fill(Dark);
    paint();
    expectHatch(644, 702, 700, 720);
    EXPECT_GT(count(rgb(150, 150, 150), 642, 700, 1279, 799), 500) << "LOAD";
}

// Reference and value follow the same ramp, 600 + 7k. The similarity `s` is computed once and then
// tested against thresholds just below, at and just above it.
TEST_F(GridPaint, SimilarityTextIsGreenOnlyAboveTheThreshold)
{
    for (int k = 0; k < GRID_CHANNELS; ++k)
        cell0.reference[std::size_t(k)] = cell0.value[std::size_t(k)] = std::uint16_t(600 + 7 * k);
    feed(bar, 0, 0, cell0);
    const double s = bar.ComputeSimilarity(0, 0);
    bar.SetSimilarityOn(0, 0, true);
    const QRgb green = rgb(50, 150, 50), red = rgb(250, 50, 50);
    // The three cases show the rule: a threshold equal to `s` still passes but gives red text;
    // green needs `s` above the threshold; a threshold above `s` fails.
    for (const auto& [threshold, colour, verdict] :
        {std::tuple{s, red, Pass}, std::tuple{s - 0.01, green, Pass}, std::tuple{s + 0.01, red, Fail}}) {
        bar.SetSimilarityThreshold(0, 0, threshold);
        paint();
        EXPECT_EQ(bar.GetSimilarity(0, 0), s);
        EXPECT_EQ(bar.GetVerdict(0, 0), verdict) << threshold;
        // Text at (3, 30), 100 pixels high.
        EXPECT_GT(count(colour, 3, 30, 400, 130), 300) << threshold;
        // The other colour must be absent entirely, so the text is never drawn in both colours.
        EXPECT_EQ(count(colour == red ? green : red, 3, 30, 400, 130), 0) << threshold;
    }
}

// The strip box is checked at y = 680 and at y = 780. Turning the verdict row off moves the strip
// down, and the bar area grows to fill the space it leaves.
TEST_F(GridPaint, StripMovesDownWithoutTheVerdictRow)
{
    // Strip box of channel 10: y 662..697 with the verdict row, 100 (the shift) lower without it.
    const QRgb stripGreen = rgb(100, 255, 100);
    // With the verdict row shown, y = 780 falls in cell 0's green PASS box, which happens to use
    // the strip's green.
    paint();
    EXPECT_EQ(name(at(216, 680)), name(stripGreen));
    EXPECT_EQ(name(at(216, 780)), name(rgb(100, 255, 100))) << "the PASS box below";
    bar.SetShowVerdict(false);
    paint();
    EXPECT_EQ(name(at(216, 780)), name(stripGreen));
    // Without the verdict row the bar area reaches row 757, so y = 680 now falls in the yellow
    // zone below the lower limit.
    EXPECT_EQ(name(at(216, 680)), name(rgb(255, 255, 200))) << "bar area reaches 757 now";
    EXPECT_EQ(name(at(210, 700)), name(rgb(150, 150, 255)));
    EXPECT_EQ(name(at(216, 761)), name(rgb(255, 255, 255))) << "strip frame interior";
}

// The ends of a cell's range map to the ends of the bar area exactly, whatever the size: a
// reference at rangeHigh puts no mark on the frame's top line, one at rangeLow sits at the bottom,
// and values at the ends give a full and an empty bar. Channels are Dark so that no text covers them.
TEST(GridPaintRangeEnds, ExactAtEverySizeAndShape)
{
    // The ranges include a one-count span (1000..999), the full 16-bit span and ranges whose low
    // end is not zero.
    const double ranges[][2] = {{1500, 10}, {1308, 0}, {65535, 0}, {1000, 999}, {4095, 7}};
    // Sweeps width in steps of 23 and height in steps of 17, every column count and rows 1, 4, 7
    // and 10. The uneven steps reach many fractional cell sizes.
    for (int width = 300; width <= 2600; width += 23)
        for (int height = 200; height <= 1600; height += 17)
            for (int columns = 1; columns <= GRID_MAX_COLUMNS; ++columns)
                for (int rows = 1; rows <= GRID_MAX_ROWS; rows += 3)
                    for (const auto& range : ranges) {
                        const GridGeometry g(width, height, columns, rows, true);
                        // `ASSERT_EQ` on doubles means exactly 0 and exactly `barH`, with no
                        // rounding tolerance, for every combination.
                        ASSERT_EQ(g.level(range[0], range[0], range[1]), 0.0)
                            << width << "x" << height << ", " << columns << "x" << rows << ", " << range[0];
                        ASSERT_EQ(g.level(range[1], range[0], range[1]), g.barH)
                            << width << "x" << height << ", " << columns << "x" << rows << ", " << range[1];
                    }

    const struct {
        int width, height, columns, rows, high, low;
    } cases[] = {
        {2001, 1404, 3, 2, 1500, 10},
        {1281, 801, 2, 1, 1308, 0},
        {1920, 1000, 4, 4, 1500, 10},
        {1366, 705, 3, 3, 4095, 7},
        {1777, 999, 2, 3, 65535, 0},
        {2560, 1377, 5, 2, 1000, 999},
        {1024, 700, 1, 1, 1501, 13},
    };
    // Each case paints real pixels, both with and without the painter's cache, and checks both
    // results with the same rules.
    const QRgb red = qRgb(255, 0, 0), dark = qRgb(100, 100, 100);
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.width) + "x" + std::to_string(tc.height) + " " + std::to_string(tc.columns) +
            "x" + std::to_string(tc.rows));
        GridFrame frame;
        frame.columns = tc.columns;
        frame.rows = tc.rows;
        frame.failCount = 1; // no overall PASS over the picture
        // Setting the limits to the range ends leaves no pink or yellow zone. Dark channels draw
        // no text, so only the bars and marks vary.
        CellData d;
        d.high = tc.high;
        d.low = tc.low;
        d.state.fill(Dark);
        d.upper.fill(std::uint16_t(tc.high));
        d.lower.fill(std::uint16_t(tc.low));
        for (std::size_t k = 0; k < GRID_CHANNELS; ++k) {
            // Even channels: mark at the bottom, full bar. Odd ones: no mark, no bar.
            d.reference[k] = std::uint16_t(k % 2 ? tc.high : tc.low);
            d.value[k] = std::uint16_t(k % 2 ? tc.low : tc.high);
        }
        for (int r = 0; r < tc.rows; ++r)
            for (int c = 0; c < tc.columns; ++c)
                frame.cells[c][r] = toCell(d);
        // The same geometry the painter uses gives the expected rows and columns for every probe.
        const GridGeometry g(tc.width, tc.height, tc.columns, tc.rows, true);
        // Each cache setting gets a fresh `GridPainter` and a fresh image, so the two runs share
        // no state.
        for (const bool cache : {true, false}) {
            GridPainter painter;
            painter.setCacheEnabled(cache);
            QImage image(tc.width, tc.height, QImage::Format_RGB32);
            painter.paint(image, frame);
            const auto at = [&](int x, int y) { return image.pixel(x, y) & 0xffffff; };
            for (int r = 0; r < tc.rows; ++r) {
                for (int c = 0; c < tc.columns; ++c) {
                    const int y0 = g.barTop(r), y1 = g.barBottom(r);
                    // A reference at the range's low end has p = barH, so its two mark rows are y0
                    // + barH - 2 and the row below it.
                    const int bottomMark = Trunc(y0 + g.barH - 2);
                    for (int k = 0; k < GRID_CHANNELS; ++k) {
                        const GdiRect col = g.barColumn(c, r, k);
                        const int mid = (col.left + col.right) / 2;
                        int marks = 0;
                        // The scan starts at the channel frame's top, above the bar area, so a
                        // stray mark on the frame line would also be found.
                        for (int y = g.channelFrame(c, r, k).top; y < y1; ++y)
                            for (int x = col.left; x < col.right; ++x)
                                if (at(x, y) == (red & 0xffffff)) {
                                    ++marks;
                                    // Any red pixel outside the two expected rows, or in an odd
                                    // channel, stops the test at that pixel.
                                    ASSERT_TRUE(k % 2 == 0 && (y == bottomMark || y == bottomMark + 1))
                                        << "mark at " << x << "," << y << " channel " << k;
                                }
                        if (k % 2) {
                            ASSERT_EQ(marks, 0) << "channel " << k;
                            for (int y = y0; y < y1; ++y)
                                ASSERT_NE(at(mid, y), dark & 0xffffff) << "empty bar at " << mid << "," << y;
                        } else {
                            // An even channel must show two full rows of red, each as wide as its
                            // bar column.
                            ASSERT_EQ(marks, 2 * (col.right - col.left)) << "channel " << k;
                            // The dark bar is only checked above `bottomMark`, because the red
                            // mark covers the two rows below.
                            for (int y = y0; y < bottomMark; ++y)
                                ASSERT_EQ(at(mid, y), dark & 0xffffff) << "full bar at " << mid << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// Counts pixels of one colour over a half-open `GdiRect`, with alpha masked.
int countPixels(const QImage& image, QRgb colour, const GdiRect& r)
{
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return n;
}

// Cells no board measures show no data and no verdict, and never make the overall PASS.
TEST(GridPaintUntested, NeutralAndWithoutVerdict)
{
    // Colours used for verdict boxes, texts and hatching; none of them may appear in an untested
    // cell's verdict frame.
    const QRgb verdictColours[] = {qRgb(255, 100, 100), qRgb(250, 250, 50), qRgb(100, 255, 100), qRgb(50, 50, 250),
        qRgb(150, 150, 150), qRgb(155, 155, 155)};
    const QRgb dataColours[] = {qRgb(150, 150, 255), qRgb(255, 0, 0), qRgb(255, 50, 50), qRgb(50, 155, 50),
        qRgb(255, 200, 200), qRgb(200, 255, 200), qRgb(255, 255, 200)};
    const QRgb overallPass = qRgb(0, 255, 0);
    // `passing` gets references at the value so that red marks are drawn. `failing` has one value
    // above its upper limit.
    CellData passing = scaledCell(), failing = scaledCell();
    passing.reference.fill(654);
    failing.value[3] = 1200;
    // Everything runs with the paint cache on and with it off, and each run uses a new bar.
    for (const bool cache : {true, false}) {
        SCOPED_TRACE(cache ? "cached" : "in order");
        CColorBar bar;
        bar.setPaintCacheEnabled(cache);
        bar.SetColumns(2);
        bar.SetRows(2);
        feed(bar, 0, 0, failing);
        feed(bar, 1, 0, failing);
        feed(bar, 0, 1, passing);
        feed(bar, 1, 1, passing);
        // The untested cells are the failing (1, 0) and the passing (0, 1), so untested status
        // hides both a FAIL and a PASS.
        bar.SetCellTested(1, 0, false);
        bar.SetCellTested(0, 1, false);
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        const GridGeometry g(kWidth, kHeight, 2, 2, true);
        const auto count = [&](QRgb colour, const GdiRect& r) { return countPixels(image, colour, r); };
        const auto cellArea = [&](int c, int r) {
            return GdiRect{Trunc(g.cellX(c)), Trunc(g.cellY(r)), Trunc(g.cellX(c) + g.cw), Trunc(g.cellY(r) + g.ch)};
        };

        bar.PaintTo(image);
        // (1, 0) fails but is untested, so only (0, 0) counts toward the fail count of 1.
        EXPECT_EQ(bar.GetFailCount(), 1);
        EXPECT_GT(count(qRgb(255, 100, 100), g.verdictFrame(0, 0)), 500) << "the tested cell still fails";
        EXPECT_GT(count(qRgb(150, 150, 255), cellArea(0, 0)), 1000) << "and shows its bars";
        for (const auto& [c, r] : {std::pair{1, 0}, std::pair{0, 1}}) {
            SCOPED_TRACE("cell " + std::to_string(c) + "," + std::to_string(r));
            const GdiRect v = g.verdictFrame(c, r);
            for (const QRgb colour : verdictColours)
                EXPECT_EQ(count(colour, v), 0) << name(colour);
            // Shrinks the frame by 2 on each side to get the verdict box, the same offset the
            // fixture test probes at (4, 702).
            const GdiRect inside = {v.left + 2, v.top + 2, v.right - 2, v.bottom - 2}; // the verdict box
            // If the count of pixels matching the box's top-left pixel equals the box area, the
            // box is one plain colour.
            EXPECT_EQ(count(image.pixel(inside.left, inside.top), inside),
                (inside.right - inside.left) * (inside.bottom - inside.top))
                << "one plain colour, no text";
            for (const QRgb colour : dataColours)
                EXPECT_EQ(count(colour, cellArea(c, r)), 0) << name(colour);
        }

        // Once the only tested failing cell passes, the fail count is 0 and the overall PASS is
        // drawn over the picture.
        feed(bar, 0, 0, passing);
        bar.PaintTo(image);
        EXPECT_EQ(bar.GetFailCount(), 0);
        EXPECT_GT(count(overallPass, {0, 0, kWidth, kHeight}), 100) << "PASS over the tested cells";

        // This leaves no cell tested at all, and then the overall PASS is not drawn either.
        bar.SetCellTested(0, 0, false);
        bar.SetCellTested(1, 1, false);
        bar.PaintTo(image);
        EXPECT_EQ(bar.GetFailCount(), 0);
        EXPECT_EQ(count(overallPass, {0, 0, kWidth, kHeight}), 0) << "no PASS without a tested cell";
    }
}

// A cell whose board stopped answering says so in its verdict box, in the interface's language,
// and holds the overall PASS off while its neighbours pass; so does a served cell not yet measured.
TEST(GridPaintUntested, ASilentCellSaysSoAndHoldsThePassOff)
{
    // Each cell is set to pass, so only the silent and held switches can keep the overall PASS
    // off.
    CellData passing = scaledCell();
    passing.reference.fill(654);
    for (const bool cache : {true, false}) {
        SCOPED_TRACE(cache ? "cached" : "in order");
        CColorBar bar;
        bar.setPaintCacheEnabled(cache);
        bar.SetColumns(2);
        bar.SetRows(1);
        feed(bar, 0, 0, passing);
        feed(bar, 1, 0, passing);
        bar.SetCellTested(1, 0, false);
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        const GridGeometry g(kWidth, kHeight, 2, 1, true);
        const auto count = [&](QRgb colour, const GdiRect& r) { return countPixels(image, colour, r); };
        const QRgb overallPass = qRgb(0, 255, 0), noReplyText = qRgb(90, 90, 90);
        const GdiRect all{0, 0, kWidth, kHeight};

        bar.PaintTo(image);
        ASSERT_GT(count(overallPass, all), 100) << "an untested cell beside a passing one: PASS, as before";
        EXPECT_EQ(count(noReplyText, g.verdictFrame(1, 0)), 0);

        // A silent cell puts grey text in its own verdict box only. The neighbour's verdict does
        // not change, yet the overall PASS disappears.
        bar.SetCellSilent(1, 0, true);
        bar.PaintTo(image);
        EXPECT_EQ(count(overallPass, all), 0) << "PASS while a position is not answering";
        EXPECT_GT(count(noReplyText, g.verdictFrame(1, 0)), 10) << "no word in the silent cell's box";
        EXPECT_EQ(count(noReplyText, g.verdictFrame(0, 0)), 0);
        EXPECT_EQ(bar.GetVerdict(0, 0), Pass) << "its neighbour is judged as before";

        bar.SetCellSilent(1, 0, false);
        // Holding the PASS hides it without any text in a cell. Releasing it at 857 brings it
        // back.
        bar.SetPassHeld(true);
        bar.PaintTo(image);
        EXPECT_EQ(count(overallPass, all), 0) << "PASS while a served position has no measurement";
        EXPECT_EQ(count(noReplyText, g.verdictFrame(1, 0)), 0);

        bar.SetPassHeld(false);
        bar.PaintTo(image);
        EXPECT_GT(count(overallPass, all), 100);
    }
}

// Builds a 1-row `GridFrame` in which every column holds scaled, passing data and a Pass verdict,
// for the overlay tests.
GridFrame passingFrame(int columns)
{
    GridFrame f;
    f.columns = columns;
    f.rows = 1;
    for (int c = 0; c < columns; ++c) {
        CellData d = scaledCell();
        d.reference.fill(654); // a row of red marks across the letters
        f.cells[c][0] = toCell(d);
        f.verdicts[c][0] = Pass;
    }
    return f;
}

// Checks the PASS picture's placement, then compares a paint with `failCount` 1 against one with 0
// for 2 columns and for 1 column.
TEST(GridPassPicture, CombinedByAndOnlyWithMoreThanOneColumn)
{
    const PassPicture picture = RenderPassPicture(kWidth, kHeight);
    const QImage& pass = picture.image;
    ASSERT_FALSE(picture.ink.empty());
    int left = kWidth;
    for (const GdiRect& run : picture.ink)
        left = std::min(left, run.left);
    // Traced: kWidth / 9 = 142 in integer division; 4 * 142 * 1.3 = 738.4, truncated to 738; (1281
    // - 738) / 2 = 271. The leftmost ink must lie within 30 pixels of that.
    EXPECT_NEAR(left, (kWidth - int(4 * (kWidth / 9) * 1.3)) / 2, 30);

    for (const int columns : {2, 1}) {
        GridFrame frame = passingFrame(columns);
        GridPainter painter;
        QImage without(kWidth, kHeight, QImage::Format_RGB32), with(kWidth, kHeight, QImage::Format_RGB32);
        frame.failCount = 1;
        painter.paint(without, frame);
        frame.failCount = 0;
        painter.paint(with, frame);
        // With one column the overall PASS is never drawn, so both images must match exactly.
        if (columns == 1) {
            EXPECT_EQ(with, without) << "never over a single column";
            continue;
        }
        int blackOverRed = 0, greenOverWhite = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb b = pass.pixel(x, y), a = without.pixel(x, y), r = with.pixel(x, y);
                // Every pixel of the PASS paint must be the plain paint ANDed with the PASS image.
                // For example, red 0xff0000 under green ink 0x00ff00 gives black, and white under
                // green gives green.
                ASSERT_EQ(r, a & b) << x << "," << y;
                if ((b & 0xffffff) == 0x00ff00) {
                    blackOverRed += (a & 0xffffff) == 0xff0000 && (r & 0xffffff) == 0;
                    greenOverWhite += (a & 0xffffff) == 0xffffff && (r & 0xffffff) == 0x00ff00;
                }
            }
        }
        // More than 100 pixels of each kind show that the ink really fell on both red marks and
        // white background.
        EXPECT_GT(blackOverRed, 100);
        EXPECT_GT(greenOverWhite, 100);
    }
}

// The emergency stop's word stands where PASS would, over any grid, combined the same way; a grid
// of LOAD cells judges nothing and shows no PASS.
TEST(GridPassPicture, StopWordInPlaceOfPassAndNoPassOverLoadCells)
{
    // The stop picture is checked the same way as PASS, and for 1 column as well as 2, because the
    // stop word is shown over any grid.
    const PassPicture stop = RenderStopPicture(kWidth, kHeight);
    ASSERT_FALSE(stop.ink.empty());
    for (const int columns : {2, 1}) {
        GridFrame frame = passingFrame(columns);
        for (int c = 0; c < columns; ++c)
            frame.untested[c][0] = true; // nothing is measured during the stop
        GridPainter painter;
        QImage plain(kWidth, kHeight, QImage::Format_RGB32), stopped(kWidth, kHeight, QImage::Format_RGB32);
        painter.paint(plain, frame);
        frame.emergencyStop = true;
        painter.paint(stopped, frame);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(stopped.pixel(x, y), plain.pixel(x, y) & stop.image.pixel(x, y)) << x << "," << y;
    }

    // Every channel of both cells is Hatched, so the cells judge nothing. Even with `failCount` 0
    // the picture must not change.
    GridFrame load = passingFrame(2);
    for (int c = 0; c < 2; ++c)
        std::fill(std::begin(load.cells[c][0].channelState), std::end(load.cells[c][0].channelState), Hatched);
    GridPainter painter;
    QImage without(kWidth, kHeight, QImage::Format_RGB32), with(kWidth, kHeight, QImage::Format_RGB32);
    load.failCount = 1;
    painter.paint(without, load);
    load.failCount = 0;
    painter.paint(with, load);
    EXPECT_EQ(with, without) << "PASS over cells that judged nothing";
}

// Two grids fed alike, one drawing from its cached layers and one drawing everything anew, must
// give the same pixels through changes of data, limits, states, switches, grid and size. The
// cached grid gets its last image back while the size stays, as a window's back buffer would,
// or one of its last two images in turn, as the drawing thread's pictures, so that it only puts
// back what changed; now and then it is handed a new image.
class GridPaintCache : public testing::TestWithParam<int> {};

// Both bars receive every change through `both`, so they always hold the same data. Only `cached`
// reuses images between paints.
TEST_P(GridPaintCache, SamePixelsAsDrawingEverythingAnew)
{
    CColorBar cached, fresh;
    fresh.setPaintCacheEnabled(false);
    ASSERT_TRUE(cached.paintCacheEnabled());
    // A fixed seed makes the value noise the same on every run, so a failing step can be
    // reproduced.
    std::mt19937 rng(7);
    // Runs each change on the cached bar first and then on the fresh one, so the two take the same
    // steps in the same order.
    auto both = [&](const std::function<void(CColorBar&)>& f) {
        f(cached);
        f(fresh);
    };
    // Every cell of the 10 x 10 capacity, values spread by up to `noise` around the base data.
    auto feedAll = [&](const CellData& base, int noise) {
        // Values are spread by up to `noise` counts around the base data.
        std::uniform_int_distribution<int> spread(-noise, noise);
        for (int r = 0; r < GRID_MAX_ROWS; ++r) {
            for (int c = 0; c < GRID_MAX_COLUMNS; ++c) {
                CellData d = base;
                for (auto& v : d.value)
                    v = std::uint16_t(std::clamp(int(v) + spread(rng), 0, 65535));
                both([&](CColorBar& b) { feed(b, c, r, d); });
            }
        }
    };
    // Switches the column and row counts on both bars at once.
    auto grid = [&](int columns, int rows) { both([&](CColorBar& b) { b.SetColumns(columns), b.SetRows(rows); }); };
    // Feeds one cell built from passing data plus the step's change, so earlier noise in that cell
    // is replaced.
    auto cellOf = [&](int c, int r, const std::function<void(CellData&)>& f) {
        CellData d = CellData::passing();
        f(d);
        both([&](CColorBar& b) { feed(b, c, r, d); });
    };
    // `on` means untested, which is the opposite of the `SetCellTested` flag.
    auto untested = [&](std::initializer_list<std::pair<int, int>> cells, bool on) {
        for (const auto& [c, r] : cells)
            both([&](CColorBar& b) { b.SetCellTested(c, r, !on); });
    };
    const CellData base = CellData::passing();
    // Channel 2 at 1200 makes every cell fed from `failing` fail.
    CellData failing = base;
    failing.value[2] = 1200;

    struct Step {
        const char* name;
        QSize size;
        std::function<void()> change;
        // `newImage` forces a freshly filled image even when the size stays the same.
        bool newImage = false;
    };
    const QSize mid(1024, 700), big(1920, 1000), small(800, 600), tiny(300, 200);
    const Step steps[] = {
        {"4 x 4", mid, [&] { grid(4, 4), feedAll(failing, 60); }},
        {"new values", mid, [&] { feedAll(failing, 60); }},
        {"new values again", mid, [&] { feedAll(failing, 400); }},
        {"bars to the bottom and the top", mid,
            [&] { cellOf(1, 1, [](CellData& d) { d.value.fill(0), d.value[3] = 1500, d.value[4] = 9000; }); }},
        {"bars back", mid, [&] { cellOf(1, 1, [](CellData&) {}); }},
        {"one upper limit", mid, [&] { cellOf(2, 1, [](CellData& d) { d.upper[5] = 800; }); }},
        {"new values over the new limit", mid, [&] { feedAll(failing, 60); }},
        {"one lower limit", mid, [&] { cellOf(3, 3, [](CellData& d) { d.lower[6] = 1000; }); }},
        {"one range", mid, [&] { cellOf(0, 2, [](CellData& d) { d.high = 1200; }); }},
        {"states", mid,
            [&] {
                // Channel 5 gets state value 3, besides the named Hatched and Dark.
                both([](CColorBar& b) {
                    b.SetChannelState(1, 1, 3, Hatched), b.SetChannelState(1, 1, 4, Dark),
                        b.SetChannelState(1, 1, 5, 3);
                });
            }},
        {"references near the top under the hatching", mid,
            [&] {
                cellOf(1, 1, [](CellData& d) { d.state[3] = Hatched, d.reference[3] = 1498, d.reference[4] = 10; });
            }},
        {"states back, a Load cell", mid,
            [&] {
                cellOf(1, 1, [](CellData&) {});
                // Every channel of this cell is Dark, the state the verdict tests show as a
                // hatched LOAD box.
                cellOf(2, 2, [](CellData& d) { d.state.fill(Dark); });
            },
            true},
        {"marks in FPC mode", mid, [&] { both([](CColorBar& b) { b.SetFpcTestMode(1); }), feedAll(failing, 60); }},
        {"marks shown", mid, [&] { feedAll(base, 60); }},
        {"all pass: the overall PASS", mid, [&] { feedAll(base, 60); }},
        {"still passing", mid, [&] { feedAll(base, 60); }},
        {"one failure hides it", mid, [&] { cellOf(3, 0, [](CellData& d) { d.value[0] = 10; }); }},
        {"two cells untested, one of them failing", mid, [&] { untested({{1, 2}, {3, 0}}, true); }},
        {"new values beside untested cells", mid, [&] { feedAll(base, 60); }},
        {"an untested cell stops answering", mid, [&] { both([](CColorBar& b) { b.SetCellSilent(1, 2, true); }); }},
        {"it answers again", mid, [&] { both([](CColorBar& b) { b.SetCellSilent(1, 2, false); }); }},
        {"every cell untested", mid,
            [&] {
                // Marks all 16 cells of the 4 x 4 grid untested, so no tested cell is left.
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        untested({{c, r}}, true);
            }},
        {"tested again", mid,
            [&] {
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        untested({{c, r}}, false);
                // Fresh values after cells are tested again make them draw their data anew.
                feedAll(base, 60);
            }},
        {"similarity on", mid,
            [&] {
                // Similarity text for two cells is turned on in both bars before their values
                // change.
                both([](CColorBar& b) { b.SetSimilarityOn(2, 2, true), b.SetSimilarityOn(1, 3, true); });
                feedAll(base, 60);
            }},
        {"new values with similarity", mid, [&] { feedAll(base, 60); }},
        {"no verdict row", mid, [&] { both([](CColorBar& b) { b.SetShowVerdict(false); }), feedAll(base, 60); }},
        {"new values without verdict row", mid, [&] { feedAll(failing, 60); }},
        {"10 x 10", big,
            [&] { both([](CColorBar& b) { b.SetShowVerdict(true); }), grid(10, 10), feedAll(failing, 60); }},
        {"new values 10 x 10", big, [&] { feedAll(base, 60); }},
        {"10 x 10, verdict texts wider than the cells", small, [&] { feedAll(failing, 60); }},
        {"new values, narrow cells", small, [&] { feedAll(failing, 60); }},
        {"untested among narrow cells", small, [&] { untested({{2, 3}, {5, 5}, {9, 0}}, true), feedAll(failing, 60); }},
        {"4 x 4, numbers reaching the next cell", small, [&] { grid(4, 4), feedAll(failing, 60); }},
        {"10 x 1 flat cells", big, [&] { grid(10, 1); }},
        {"similarity text over the neighbours", big,
            [&] { both([](CColorBar& b) { b.SetSimilarityOn(0, 0, true), b.SetSimilarityOn(4, 0, true); }); }},
        {"new values under the similarity text", big, [&] { feedAll(base, 60); }},
        {"tiny 10 x 10", tiny, [&] { grid(10, 10), feedAll(base, 60); }},
        {"1 x 1", tiny, [&] { grid(1, 1); }},
        {"empty grid", tiny, [&] { grid(0, 0); }},
        {"2 x 1 after empty", tiny, [&] { grid(2, 1); }},
        {"2 x 1 bigger", mid, [&] { feedAll(base, 60); }},
        {"new values", mid, [&] { feedAll(base, 60); }},
        {"a new image, nothing else", mid, [] {}, true},
    };
    // Two image slots: with parameter 1 only one is used, with parameter 2 they are used in turn.
    QImage images[2];
    int turn = 0;
    for (const Step& step : steps) {
        step.change();
        // With parameter 1, `turn` stays 0 and the same image comes back each step. With 2 it runs
        // 1, 0, 1, 0, so each image comes back one paint later, with two changes painted over it
        // since.
        turn = (turn + 1) % GetParam();
        QImage& a = images[turn];
        // A size change or a `newImage` step replaces the slot, so the cached bar also has to cope
        // with an image it has never drawn.
        if (a.size() != step.size || step.newImage) {
            a = QImage(step.size, QImage::Format_RGB32);
            a.fill(0x123456); // not what a freed picture at the same address may have left
        }
        // The fresh bar always gets a new, unfilled image, so its pixels come only from its own
        // paint.
        QImage b(step.size, QImage::Format_RGB32);
        cached.PaintTo(a);
        fresh.PaintTo(b);
        // The fail counts must agree before the pixels are compared.
        ASSERT_EQ(cached.GetFailCount(), fresh.GetFailCount()) << step.name;
        // The per-pixel loop runs only after a mismatch, to report the first differing pixel by
        // name and position.
        if (a != b) {
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    ASSERT_EQ(name(a.pixel(x, y)), name(b.pixel(x, y))) << step.name << " at " << x << "," << y;
        }
    }
}

// Runs the test once with one reused image and once with two used in turn, and names the runs
// after that.
INSTANTIATE_TEST_SUITE_P(Images, GridPaintCache, testing::Values(1, 2),
    [](const testing::TestParamInfo<int>& p) { return p.param == 1 ? "OneImage" : "TwoInTurn"; });

TEST(GdiFont, HeightIsTheCellAndWidthTheAverageCharacter)
{
    // The 27 weights sum to 1000, so `sum / 1000` is the weighted average advance of the 26
    // letters and the space.
    static constexpr int weights[27] = {
        64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56, 56, 17, 4, 49, 56, 71, 31, 10, 18, 3, 18, 2, 166};
    const struct {
        int height, width;
        bool heavy;
    } cases[] = {{40, 8, false}, {100, 30, false}, {125, 5, false}, {200, 213, true}};
    for (const auto& c : cases) {
        // The requested height must equal ascent plus descent to within one pixel.
        const QFontMetricsF fm(MakeGdiFont({c.height, c.width, false, c.heavy}));
        EXPECT_NEAR(fm.ascent() + fm.descent(), c.height, 1.0) << c.height;
        double sum = 0;
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz ");
        for (int i = 0; i < 27; ++i)
            sum += fm.horizontalAdvance(letters[i]) * weights[i];
        // The average width may differ by 5% of the requested width plus 0.3 pixels; for the
        // 8-pixel case that allows 0.7.
        EXPECT_NEAR(sum / 1000, c.width, 0.05 * c.width + 0.3) << c.height << " x " << c.width;
    }
}

} // namespace
