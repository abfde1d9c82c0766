#include "acquisition_engine.h"

#include "classic_routines.h"
#include "colorbar.h"
#include "engine_host.h"
#include "kelspire_routines.h"
#include "master_routines.h"
#include "page_table.h"
#include "runoff_routines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {
constexpr int MASTER_PAGES = 16; // the cell map covers 16 pages
constexpr auto TITLE_REPEAT = std::chrono::milliseconds(250);
constexpr auto STOP_EVENT_WAIT = std::chrono::milliseconds(200);

// Created signalled and never set again: the first wait returns at once, every later one times out.
std::atomic<bool> stopEventSignalled{true};

// Set on the worker thread: a stop request then ends its pass between two board commands.
thread_local bool onWorker = false;

constexpr int KELSPIRE_PAGES = 5;
const std::bitset<33> ALL_SHOWN_CHANNELS{0xFFFFFFFFULL}; // channels 0 to 31

} // namespace

AcquisitionEngine::AcquisitionEngine(HidBackend& backend, CColorBar& grid, EngineHost& host)
    : pendrake(backend), master(backend), kelspire(backend), runoff(backend), classic(backend), grid_(grid),
      host_(host)
{
    deviceTypes[0].selected = 1;
}

AcquisitionEngine::~AcquisitionEngine()
{
    StopAcquisition();
}

void AcquisitionEngine::SelectDeviceType(int index)
{
    if (index < 0 || index >= 6)
        return;
    for (int i = 0; i < 6; ++i)
        deviceTypes[i].selected = i == index ? 1 : 0;
}

int AcquisitionEngine::SelectedDeviceType() const
{
    for (int i = 0; i < 6; ++i)
        if (deviceTypes[i].selected)
            return i;
    return 0;
}

int AcquisitionEngine::MasterStationCount()
{
    ScopedLock guard(master.lock);
    return master.stationTable[0];
}

void AcquisitionEngine::SetMasterStationCount(std::uint8_t count)
{
    ScopedLock guard(master.lock);
    master.stationTable[0] = count;
}


void AcquisitionEngine::StartAcquisitionFor(Board board)
{
    if (board == workerBoard_ && running != 0 && workerAlive_)
        return;
    if (hiddata::ThreadCancelled())
        return; // the window is closing: a pass cut short starts nothing
    // A board brought up: its worker reads the device id before its first measurement.
    StopAcquisition();
    ForgetDeviceId();
    deviceIdUnread_ = true;
    StartAcquisition();
    workerBoard_ = board;
}

void AcquisitionEngine::WaitStopEvent()
{
    if (stopEventSignalled.exchange(false))
        return;
    std::this_thread::sleep_for(STOP_EVENT_WAIT);
}

void AcquisitionEngine::StartAcquisition()
{
    // Two workers never run at once: the previous one finishes its command in progress first.
    StopAcquisition();
    host_.OnBoardsGone();
    workerBoard_ = Board::None;
    servedPages_.reset();
    ForgetMeasurements(); // a new worker: nothing measured yet
    workerGeneration_ = titleGeneration_.load();
    workerConnection_ = connectionGeneration_.load();
    workerStart_ = now_();
    passHeld_ = true;
    running = 1;
    workerAlive_ = true;
    worker_ = std::thread([this] { AcquisitionThreadProc(); });
    pthread_setname_np(worker_.native_handle(), "acquisition"); // for top -H and the benchmarks
}

void AcquisitionEngine::RequestStop()
{
    running = 0;
    ++titleGeneration_;
}

void AcquisitionEngine::StopAcquisition()
{
    RequestStop();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

bool AcquisitionEngine::StopRequested() const
{
    return onWorker && running == 0;
}

void AcquisitionEngine::AcquisitionThreadProc()
{
    onWorker = true;
    while (running != 0)
        AcquirePass();
    workerAlive_ = false;
}

void AcquisitionEngine::StoreMeasured(int page, const std::uint16_t* values)
{
    if (page < 0 || page >= PAGE_COUNT)
        return;
    measuredPages_.set(static_cast<std::size_t>(page));
    freshPages_.set(static_cast<std::size_t>(page));
    lastAnswered_[static_cast<std::size_t>(page)] = now_();
    std::lock_guard lock(pageTableLock());
    std::memcpy(pageTable[page].measured, values, PAGE_CHANNELS * sizeof(std::uint16_t));
}

std::string AcquisitionEngine::DeviceId() const
{
    std::lock_guard lock(deviceIdMutex_);
    return deviceId_;
}

void AcquisitionEngine::ForgetDeviceId()
{
    std::lock_guard lock(deviceIdMutex_);
    deviceId_.clear();
}

void AcquisitionEngine::ReadDeviceIdOnce()
{
    // The board the connection pass prefers, as the grid shows it. The text is copied under the
    // board's lock: the information dialog may read into the same buffer meanwhile.
    const ReplyWatch watch;
    std::string id;
    if (runoffAbsent == 0) {
        ScopedLock board(runoff.lock);
        id = runoff.ReadDeviceId();
    } else if (kelspireAbsent == 0) {
        ScopedLock board(kelspire.lock);
        id = kelspire.ReadDeviceId();
    } else if (masterAbsent == 0) {
        ScopedLock board(master.lock);
        id = master.ReadDeviceId();
    }
    if (!watch.AllAnswered())
        return;
    {
        std::lock_guard lock(deviceIdMutex_);
        // A board gone meanwhile keeps no id: BoardsGone moved the generation on before clearing.
        // A worker merely stopped meanwhile read it for the same board.
        if (connectionGeneration_ != workerConnection_)
            return;
        deviceId_ = id;
        deviceIdUnread_ = false;
    }
    host_.OnDeviceIdRead();
}

void AcquisitionEngine::AcquirePass()
{
    ScopedLock pass(csAcquire);
    servedPages_.reset();
    freshPages_.reset();

    if (deviceIdUnread_) {
        if (StopRequested())
            return;
        ReadDeviceIdOnce();
    }

    if (runoffAbsent == 0) {
        if (StopRequested())
            return;
        servedPages_.set(0);
        pageStation_[0] = -1;
        const ReplyWatch watch;
        std::array<std::uint16_t, 32> values{};
        std::copy_n(runoff.ReadChannels(), 32, values.begin());
        if (watch.AllAnswered())
            StoreMeasured(0, values.data());
    }

    if (kelspireAbsent == 0) {
        if (StopRequested())
            return;
        for (int page = 0; page < KELSPIRE_PAGES; ++page) {
            servedPages_.set(static_cast<std::size_t>(page));
            pageStation_[static_cast<std::size_t>(page)] = static_cast<std::int16_t>(page + 2);
        }
        const std::uint8_t station = kelspireStation;
        const ReplyWatch watch;
        std::array<std::uint16_t, 32> values{};
        std::copy_n(kelspire.ReadChannels(static_cast<std::uint8_t>(station + 2)), 32, values.begin());
        if (watch.AllAnswered())
            StoreMeasured(station, values.data());
        kelspireStation = station < 4 ? static_cast<std::uint8_t>(station + 1) : 0;
    }

    if (masterAbsent == 0 && !MasterPass()) {
        if (!StopRequested() && emergencyStop)
            JudgeNothing();
        return;
    }

    if (classicAbsent == 0) {
        if (StopRequested())
            return;
        servedPages_.set(0);
        pageStation_[0] = -1;
        const std::int32_t channel = std::clamp(classicChannel, 0, PAGE_ENTRIES - 1);
        const ReplyWatch watch;
        const std::uint16_t value = classic.ReadChannel(channel);
        if (watch.AllAnswered()) {
            {
                std::lock_guard lock(pageTableLock());
                pageTable[0].measured[channel] = value;
            }
            lastAnswered_[0] = now_();
            // One channel a pass: the page holds a new measurement once every shown channel has
            // been read since the last one.
            classicSweep_.set(static_cast<std::size_t>(channel));
            if ((classicSweep_ & ALL_SHOWN_CHANNELS) == ALL_SHOWN_CHANNELS) {
                measuredPages_.set(0);
                freshPages_.set(0);
                classicSweep_.reset();
            }
        }
        classicChannel = channel < 32 ? channel + 1 : 0;
    }

    if (StopRequested())
        return;
    grid_.SetEmergencyStop(false);
    UpdateGrid();
    grid_.JudgeCells(); // the lines below follow the sensors, whether or not the window paints
    WriteBoardOutputs();
    host_.OnPassJudged(workerGeneration_, freshPages_);
}

void AcquisitionEngine::ForgetMeasurements()
{
    measuredPages_.reset();
    freshPages_.reset();
    classicSweep_.reset();
    passHeld_ = true;
    PublishSilent({});
    const int rows = grid_.GetRows(), columns = grid_.GetColumns();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            grid_.SetCellTested(c, r, false);
            grid_.SetCellSilent(c, r, false);
        }
    }
    grid_.SetPassHeld(false);
}

void AcquisitionEngine::MarkNothingMeasured()
{
    for (int r = 0; r < GRID_MAX_ROWS; ++r) {
        for (int c = 0; c < GRID_MAX_COLUMNS; ++c) {
            grid_.SetCellTested(c, r, false);
            grid_.SetCellSilent(c, r, false);
        }
    }
    grid_.SetPassHeld(false);
}

std::vector<int> AcquisitionEngine::SilentStations() const
{
    std::lock_guard lock(silentMutex_);
    return silentStations_;
}

void AcquisitionEngine::PublishSilent(const PageSet& silent)
{
    // Nothing silent costs nothing; a silent page's station may change with the cell map.
    if (silent.none() && publishedSilent_.none())
        return;
    std::vector<int> stations;
    for (std::size_t p = 0; p < silent.size(); ++p)
        if (silent.test(p))
            stations.push_back(pageStation_[p]);
    std::sort(stations.begin(), stations.end());
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    publishedSilent_ = silent;
    std::lock_guard lock(silentMutex_);
    silentStations_ = std::move(stations);
}

void AcquisitionEngine::JudgeNothing()
{
    // Whatever lies on the board now is measured afresh once the stop is cleared.
    ForgetMeasurements();
    grid_.JudgeCells();
    grid_.SetEmergencyStop(true); // after: whoever sees the stop sees nothing judged

    host_.OnPassJudged(workerGeneration_, freshPages_);
}

bool AcquisitionEngine::MasterPass()
{
    std::array<std::uint8_t, 32> cellMap{};
    {
        ScopedLock guard(master.lock); // the UI thread may be refreshing it
        std::memcpy(cellMap.data(), master.cellMap, cellMap.size());
    }
    const int cells = std::clamp(grid_.GetColumns() * grid_.GetRows(), 0, MASTER_PAGES);
    for (int i = 0; i < cells; ++i) {
        const std::uint8_t entry = cellMap[2 * static_cast<std::size_t>(i) + 1];
        if ((entry & 0x80) == 0)
            continue;
        if (StopRequested())
            return false;
        servedPages_.set(static_cast<std::size_t>(i));
        pageStation_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(entry & 0x7F);
        const ReplyWatch watch;
        std::array<std::uint16_t, 32> values{};
        std::copy_n(master.ReadChannels(static_cast<std::uint8_t>(entry & 0x7F)), 32, values.begin());
        if (watch.AllAnswered())
            StoreMeasured(i, values.data());
    }

    if (StopRequested())
        return false;
    const bool buzzer = (master.ReadBuzzerMode() & 0x80) != 0;
    if (StopRequested())
        return false;
    const bool inverted = (master.ReadBuzzerMode() & 0x01) != 0;

    if (StopRequested())
        return false;
    if (emergencyStop) {
        (void)master.ReadOutputs();
        if (StopRequested())
            return false;
        master.WriteOutputs(0, 0, 0, 0, 0, buzzer ? 1 : 0, 0);
        PostTitleThrottled(title::EMERGENCY);
        return false;
    }

    PostTitleThrottled(title::MASTER);
    const ReplyWatch watch;
    std::array<std::uint8_t, 7> o{};
    std::copy_n(master.ReadOutputs(), 7, o.begin());
    // A block that did not come back cannot be written back: the lines keep their state this pass.
    if (!watch.AllAnswered())
        return true;
    if (o[6] == 1)
        emergencyStop = true; // takes effect from the next pass
    if (StopRequested())
        return false;
    const int f = grid_.GetFailCount();
    const std::uint8_t passLine = f == 0 && grid_.GetJudgedCellCount() > 0 && !passHeld_ ? 1 : 0;
    const auto failLine = static_cast<std::uint8_t>(f);
    const std::uint8_t buzz = !buzzer ? 0 : inverted ? passLine : failLine;
    master.WriteOutputs(o[0], o[1], passLine, o[3], failLine, buzz, o[6]);
    return true;
}

void AcquisitionEngine::UpdateGrid()
{
    const int rows = grid_.GetRows();
    const int columns = grid_.GetColumns();
    const auto now = now_();
    const bool tablesRead = !tablesUnread_;
    PageSet silent;
    bool held = false;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int p = PageOfCell(c, r, columns);
            const auto at = static_cast<std::size_t>(std::max(p, 0));
            const bool served = p >= 0 && tablesRead && servedPages_.test(at);
            // Tested: a board measures the page, has answered for it lately, and its limits are known.
            const bool tested = served && measuredPages_.test(at) && now - lastAnswered_[at] <= STALE_AFTER;
            // A served position without a current measurement is unknown, not empty: nothing passes
            // meanwhile. Once it has had its time to answer, it is shown as not answering.
            if (served && !tested) {
                held = true;
                if (now - std::max(lastAnswered_[at], workerStart_) > STALE_AFTER)
                    silent.set(at);
            }
            grid_.SetCellTested(c, r, tested);
            grid_.SetCellSilent(c, r, served && silent.test(at));
            if (p < 0)
                continue;
            std::this_thread::yield();
            PageChannels page;
            {
                std::lock_guard lock(pageTableLock());
                page = UnpackChannels(pageTable[p]);
            }
            grid_.SetValues(c, r, page.measured.data());
            grid_.SetReference(c, r, page.refData.data());
            grid_.SetUpperLimits(c, r, page.thresholdHigh.data());
            grid_.SetLowerLimits(c, r, page.thresholdLow.data());
            grid_.SetChannelStates(c, r, page.mask.data());
            grid_.SetDataRange(c, r, page.dataMax, page.dataMin);
        }
    }
    passHeld_ = held;
    grid_.SetPassHeld(held);
    PublishSilent(silent);
}

void AcquisitionEngine::WriteBoardOutputs()
{
    // Nothing judged (nothing measured yet, or every channel switched off) is neither PASS nor
    // FAIL: both lamps stay off.
    if (runoffAbsent == 0 && !StopRequested()) {
        const int f = grid_.GetFailCount();
        const bool on = buzzerOn != 0;
        const bool inverted = buzzerInverted != 0;
        if (f == 0 && (grid_.GetJudgedCellCount() == 0 || passHeld_))
            runoff.WriteOutputs(0, 0, 0, 0);
        else if (f == 0)
            runoff.WriteOutputs(1, 0, 0, inverted && on ? 1 : 0);
        else
            runoff.WriteOutputs(0, 1, 0, !inverted && on ? 1 : 0);
    }
    if (kelspireAbsent == 0 && !StopRequested()) {
        const int f = grid_.GetFailCount();
        if (f == 0 && (grid_.GetJudgedCellCount() == 0 || passHeld_))
            kelspire.SetPassFailOutputs(0, 0);
        else
            kelspire.SetPassFailOutputs(f == 0 ? 1 : 0, f == 0 ? 0 : 1);
    }
}

void AcquisitionEngine::PostTitleThrottled(const QString& text)
{
    // The pass runs hundreds of times a second; repeat a title only now and then, in case the UI
    // thread has put another one up meanwhile.
    const auto now = now_();
    if (text == lastPostedTitle_ && now - lastPostedAt_ < TITLE_REPEAT)
        return;
    lastPostedTitle_ = text;
    lastPostedAt_ = now;
    host_.PostTitle(text, workerGeneration_);
}

void AcquisitionEngine::ReportAccessDenied()
{
    for (const std::string& path : hiddata::TakeAccessDenied())
        if (reportedDenied_.insert(path).second)
            host_.ReportAccessDenied(path);
}

void AcquisitionEngine::OnDeviceArrival()
{
    host_.SetTitle(title::ARRIVED);
    ConnectBoards();
}

void AcquisitionEngine::OnDeviceRemoval()
{
    // The generation moves on first: a worker's title queued before this one is dropped.
    BoardsGone(); // the worker ends after its command in progress; the next start joins it
    host_.SetTitle(title::DISCONNECTED);
}
