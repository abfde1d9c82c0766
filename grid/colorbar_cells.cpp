// The grid's cells: what callers set and read, and their judgement. Any thread may call these;
// the cells sit behind cellsMutex_.
#include "colorbar.h"

#include <algorithm>
#include <cstring>

// Checks the fixed 10 x 10 maxima, not columns_/rows_, so a cell beyond the current grid can be
// filled; it keeps its data and is judged once the grid grows over it.
bool CColorBar::validCell(int column, int row)
{
    return column >= 0 && column < GRID_MAX_COLUMNS && row >= 0 && row < GRID_MAX_ROWS;
}

void CColorBar::SetColumns(int count)
{
    // Examples: 12 clamps to 10 and -3 to 0, an empty grid; exchange hands back the old count, so
    // asking for the count already set marks nothing and costs no repaint.
    const int columns = std::clamp(count, 0, GRID_MAX_COLUMNS);
    if (columns_.exchange(columns) != columns) {
        std::lock_guard lock(cellsMutex_);
        judgeDue_ = true;
        markChanged();
    }
}

void CColorBar::SetRows(int count)
{
    // Same rule as SetColumns: clamped, and only a real change makes judging due.
    const int rows = std::clamp(count, 0, GRID_MAX_ROWS);
    if (rows_.exchange(rows) != rows) {
        std::lock_guard lock(cellsMutex_);
        judgeDue_ = true;
        markChanged();
    }
}

namespace {

// Callers' arrays may sit on odd addresses (packed page records): they are taken in with memcpy.
// The cells themselves are written element by element, which ThreadSanitizer sees; it does not
// see the copies the compiler inlines for memcpy. Returns whether anything changed.
template <typename T> bool copyIn(T (&to)[GRID_CHANNELS], const T (&from)[GRID_CHANNELS])
{
    bool changed = false;
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        // Once one entry differs the comparison is skipped by short-circuit, but the copy goes on,
        // so all 32 entries are always written.
        changed = changed || to[k] != from[k];
        to[k] = from[k];
    }
    return changed;
}

void clearMarks(ColorBarCell& cell)
{
    for (auto& mark : cell.hitMark)
        mark = 0;
}

} // namespace

void CColorBar::copyChannels(
    int column, int row, std::uint16_t (ColorBarCell::*field)[GRID_CHANNELS], const std::uint16_t* values)
{
    if (!validCell(column, row) || !values)
        return;
    // The caller's array is read into an aligned local copy before the lock is taken, so the lock
    // is never held while reading the caller's memory.
    std::uint16_t copy[GRID_CHANNELS];
    std::memcpy(copy, values, sizeof copy);
    std::lock_guard lock(cellsMutex_);
    // Only a real difference makes judging due, so a worker that sets the same values every pass
    // causes no judgement and no redraw.
    if (copyIn(cells_[column][row].*field, copy)) {
        judgeDue_ = true;
        markChanged();
    }
}

void CColorBar::SetValues(int column, int row, const std::uint16_t* values)
{
    copyChannels(column, row, &ColorBarCell::value, values);
}

void CColorBar::SetReference(int column, int row, const std::uint16_t* values)
{
    copyChannels(column, row, &ColorBarCell::reference, values);
}

void CColorBar::SetUpperLimits(int column, int row, const std::uint16_t* values)
{
    copyChannels(column, row, &ColorBarCell::upperLimit, values);
}

void CColorBar::SetLowerLimits(int column, int row, const std::uint16_t* values)
{
    copyChannels(column, row, &ColorBarCell::lowerLimit, values);
}

void CColorBar::SetChannelStates(int column, int row, const std::uint8_t* states)
{
    // Same as copyChannels for the 8-bit state array, which copyChannels' uint16_t member pointer
    // cannot name.
    if (!validCell(column, row) || !states)
        return;
    std::uint8_t copy[GRID_CHANNELS];
    std::memcpy(copy, states, sizeof copy);
    std::lock_guard lock(cellsMutex_);
    if (copyIn(cells_[column][row].channelState, copy)) {
        judgeDue_ = true;
        markChanged();
    }
}

void CColorBar::copyFlagsOut(
    int column, int row, std::uint8_t (ColorBarCell::*field)[GRID_CHANNELS], std::uint8_t* out) const
{
    // A null `out` gets nothing; for a cell outside 10 x 10 all 32 entries are written as 0, per
    // the header's rule for getters.
    if (!out)
        return;
    if (!validCell(column, row)) {
        std::memset(out, 0, GRID_CHANNELS);
        return;
    }
    std::uint8_t copy[GRID_CHANNELS];
    {
        std::lock_guard lock(cellsMutex_);
        // copyIn is used only for its element-wise copy under the lock; its result is dropped.
        copyIn(copy, cells_[column][row].*field);
    }
    // The copy to `out` happens after the lock is released and through memcpy, since `out` may be
    // unaligned.
    std::memcpy(out, copy, sizeof copy);
}

void CColorBar::GetChannelStates(int column, int row, std::uint8_t* states) const
{
    copyFlagsOut(column, row, &ColorBarCell::channelState, states);
}

std::uint8_t CColorBar::GetChannelState(int column, int row, int channel) const
{
    if (!validCell(column, row) || channel < 0 || channel >= GRID_CHANNELS)
        return 0;
    std::lock_guard lock(cellsMutex_);
    return cells_[column][row].channelState[channel];
}

void CColorBar::SetChannelState(int column, int row, int channel, std::uint8_t state)
{
    if (!validCell(column, row) || channel < 0 || channel >= GRID_CHANNELS)
        return;
    std::lock_guard lock(cellsMutex_);
    // Unlike SetChannelStates there is no comparison here: every call makes judging due and counts
    // as a change.
    cells_[column][row].channelState[channel] = state;
    judgeDue_ = true;
    markChanged();
}

void CColorBar::SetDataRange(int column, int row, int high, int low)
{
    if (!validCell(column, row))
        return;
    std::lock_guard lock(cellsMutex_);
    ColorBarCell& cell = cells_[column][row];
    // A range change only bumps the change count and leaves judgeDue_ as it was, so it redraws
    // without forcing a judgement.
    if (cell.rangeHigh != high || cell.rangeLow != low) {
        cell.rangeHigh = high;
        cell.rangeLow = low;
        markChanged();
    }
}

void CColorBar::SetSimilarityOn(int column, int row, bool on)
{
    if (!validCell(column, row))
        return;
    {
        std::lock_guard lock(cellsMutex_);
        cells_[column][row].similarityOn = on;
        judgeDue_ = true;
        markChanged();
    }
    // The repaint is asked for after the lock is released.
    requestRepaint();
}

bool CColorBar::GetSimilarityOn(int column, int row) const
{
    if (!validCell(column, row))
        return false;
    std::lock_guard lock(cellsMutex_);
    return cells_[column][row].similarityOn;
}

void CColorBar::SetSimilarityThreshold(int column, int row, double threshold)
{
    if (!validCell(column, row))
        return;
    std::lock_guard lock(cellsMutex_);
    cells_[column][row].similarityThreshold = threshold;
    judgeDue_ = true;
    markChanged();
}

void CColorBar::SetCellTested(int column, int row, bool tested)
{
    if (!validCell(column, row))
        return;
    std::lock_guard lock(cellsMutex_);
    // untested_ holds the inverse so that the zeroed array means every cell is tested; setting the
    // same state again returns at once.
    if (untested_[column][row] == !tested)
        return;
    untested_[column][row] = !tested;
    judgeDue_ = true;
    markChanged();
}

bool CColorBar::GetCellTested(int column, int row) const
{
    if (!validCell(column, row))
        return false;
    std::lock_guard lock(cellsMutex_);
    return !untested_[column][row];
}

void CColorBar::SetCellSilent(int column, int row, bool silent)
{
    if (!validCell(column, row))
        return;
    std::lock_guard lock(cellsMutex_);
    if (silent_[column][row] == silent)
        return;
    // Silence only changes how an untested cell is drawn, so it bumps the change count without
    // making judging due.
    silent_[column][row] = silent;
    markChanged();
}

bool CColorBar::GetCellSilent(int column, int row) const
{
    if (!validCell(column, row))
        return false;
    std::lock_guard lock(cellsMutex_);
    return silent_[column][row];
}

void CColorBar::SetPassHeld(bool held)
{
    // exchange makes a repeated value a no-op; passHeld_ is atomic, so no cell lock is taken.
    if (passHeld_.exchange(held) == held)
        return;
    markChanged();
    requestRepaint();
}

bool CColorBar::CopyTestedCell(int column, int row, ColorBarCell* cell) const
{
    if (!validCell(column, row))
        return false;
    std::lock_guard lock(cellsMutex_);
    // For an untested cell `*cell` is left untouched; for a tested one `cell` must point to
    // writable storage.
    if (untested_[column][row])
        return false;
    *cell = cells_[column][row];
    return true;
}

double CColorBar::GetSimilarityThreshold(int column, int row) const
{
    if (!validCell(column, row))
        return 0;
    std::lock_guard lock(cellsMutex_);
    return cells_[column][row].similarityThreshold;
}

void CColorBar::SetShowVerdict(bool on)
{
    // The switch is stored before the lock and judging is made due even when the value did not
    // change.
    showVerdict_ = on;
    {
        std::lock_guard lock(cellsMutex_);
        judgeDue_ = true;
        markChanged();
    }
    requestRepaint();
}

void CColorBar::SetEmergencyStop(bool on)
{
    if (emergencyStop_.exchange(on) == on)
        return;
    markChanged();
    requestRepaint();
}

void CColorBar::ClearHitMarks()
{
    // The counts are read once before the lock; only cells inside the current grid lose their
    // marks, and any beyond it keep them.
    const int columns = columns_, rows = rows_;
    std::lock_guard lock(cellsMutex_);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            clearMarks(cells_[c][r]);
    judgeDue_ = true;
    markChanged();
}

double CColorBar::ComputeSimilarity(int column, int row) const
{
    if (!validCell(column, row))
        return 0;
    std::lock_guard lock(cellsMutex_);
    // Computed from the cell's current data on each call; unlike judgeLocked it does not store the
    // result in the cell.
    return ::ComputeSimilarity(cells_[column][row]);
}

CellVerdict CColorBar::GetVerdict(int column, int row) const
{
    // Outside the grid the answer is Pass.
    if (!validCell(column, row))
        return Pass;
    std::lock_guard lock(cellsMutex_);
    // When verdicts are off, judgeLocked leaves this array as the last judgement with them on
    // wrote it.
    return verdicts_[column][row];
}

double CColorBar::GetSimilarity(int column, int row) const
{
    if (!validCell(column, row))
        return 0;
    std::lock_guard lock(cellsMutex_);
    return cells_[column][row].similarity;
}

void CColorBar::GetHitMarks(int column, int row, std::uint8_t* marks) const
{
    copyFlagsOut(column, row, &ColorBarCell::hitMark, marks);
}

int CColorBar::GetTestedChannels() const
{
    std::lock_guard lock(cellsMutex_);
    return testedChannels_;
}

int CColorBar::GetMarkedChannels() const
{
    std::lock_guard lock(cellsMutex_);
    return markedChannels_;
}

int CColorBar::GetUnmarkedChannels() const
{
    std::lock_guard lock(cellsMutex_);
    return unmarkedChannels_;
}

// Coefficients and marks cell by cell, then the verdicts, then the totals and the automatic
// clearing of the marks. Untested cells get no coefficient, marks or verdict.
void CColorBar::judgeLocked(int columns, int rows, bool showVerdict)
{
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            ColorBarCell& cell = cells_[c][r];
            if (untested_[c][r])
                continue;
            // With similarity off, the cell keeps the coefficient from its last computation.
            if (cell.similarityOn)
                cell.similarity = ::ComputeSimilarity(cell);
            // Marks are sticky: an Active channel above its upper limit gets a mark here, and only
            // ClearHitMarks or the all-marked clearing below removes it.
            for (int k = 0; k < GRID_CHANNELS; ++k)
                if (cell.channelState[k] == Active && IsAboveUpper(cell, k))
                    cell.hitMark[k] = 1;
        }
    }

    int testedCells = 0, judgedCells = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (untested_[c][r])
                continue;
            ++testedCells;
            const auto& states = cells_[c][r].channelState;
            // The comparison adds 0 or 1: a tested cell counts as judged when any channel is
            // Active.
            judgedCells += std::find(std::begin(states), std::end(states), Active) != std::end(states);
        }
    }
    judgedCells_ = judgedCells;

    // With verdicts off, verdicts_ and failCount_ keep what the last judgement with them on left.
    if (showVerdict) {
        int fails = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Untested cells have Pass stored but are never counted as fails.
                const CellVerdict v = untested_[c][r] ? Pass : JudgeCell(cells_[c][r]);
                verdicts_[c][r] = v;
                fails += !untested_[c][r] && v == Fail;
            }
        }
        failCount_ = fails;
    }

    int tested = 0, marked = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (untested_[c][r])
                continue;
            for (int k = 0; k < GRID_CHANNELS; ++k) {
                tested += cells_[c][r].channelState[k] == Active;
                marked += cells_[c][r].hitMark[k] != 0;
            }
        }
    }
    testedChannels_ = tested;
    markedChannels_ = marked;
    unmarkedChannels_ = tested - marked;
    // Once every Active channel is marked and nothing failed, all marks in the grid clear for a
    // fresh round. For example, two tested cells with 32 Active channels each give tested 64, so
    // marks clear when marked reaches 64; the counts still report that 64. With no Active channel
    // at all, unmarked is 0 and the clearing also runs.
    if (unmarkedChannels_ == 0 && failCount_ == 0 && testedCells != 0)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                clearMarks(cells_[c][r]);
    judgeDue_ = false;
}

void CColorBar::JudgeCells()
{
    // The atomics are read once before locking, so one judgement uses a single grid size and
    // verdict switch.
    const int columns = columns_, rows = rows_;
    const bool showVerdict = showVerdict_;
    std::lock_guard lock(cellsMutex_);
    // Unchanged cells judge as before; whatever made judging due has already asked for a repaint.
    if (judgeDue_)
        judgeLocked(columns, rows, showVerdict);
}

