// Finding the boards and bringing them up: the probe chains of the one-to-one board, then each
// kind in turn, the first one found initialised; and forgetting them when they are gone.
#include "acquisition_engine.h"

#include "classic_routines.h"
#include "colorbar.h"
#include "engine_host.h"
#include "kelspire_routines.h"
#include "maker_domain.h"
#include "master_routines.h"
#include "runoff_routines.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>

namespace {
// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// One probe of a one-to-one chain and the OEM tag it sets; no tag leaves oemTag as it was.
struct ProbeStep {
    // A probe returns 0 when it opened a board. The machine argument is the device type index,
    // which the basic chain ignores.
    int (*probe)(hiddata_simple_runoff&, int machine);
    const char* tag;
};
const std::string MAKER_TAG = UpperCase(MAKER_DOMAIN);

// Device type 0's chain. The first step that returns 0 wins, so the order of steps is the order of
// preference.
constexpr ProbeStep BASIC_CHAIN[] = {
    {[](hiddata_simple_runoff& r, int) { return r.ConnectBasic(); }, "ODM"},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectVersion2(0); }, nullptr},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectVersion3(0); }, nullptr},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectVersion6(0); }, nullptr},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectVaskaro(); }, "VASKARO"},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectTeluran(); }, "TELURAN"},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectDanver(); }, "ROSKELLAN"},
    {[](hiddata_simple_runoff& r, int) { return r.ConnectMakerDomain(); }, ""}, // "" stands for MAKER_TAG
};
// The chain for device types 1 to 5; each step gets the type number as its machine.
constexpr ProbeStep MACHINE_CHAIN[] = {
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectVaskaroMachine(n); }, "VASKARO"},
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectVersion2(n); }, nullptr},
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectVersion3(n); }, nullptr},
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectVersion6(n); }, nullptr},
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectTeluranMachine(n); }, "TELURAN"},
    {[](hiddata_simple_runoff& r, int n) { return r.ConnectDanverMachine(n); }, "ROSKELLAN"},
};

// The step of the device type's chain that found a one-to-one board; nullptr when none did.
const ProbeStep* RunProbeChain(hiddata_simple_runoff& runoff, int type)
{
    // Type 0 takes the basic chain and any other type the machine chain. The returned pointer
    // points into a static array and stays valid.
    const std::span<const ProbeStep> chain = type == 0 ? std::span<const ProbeStep>(BASIC_CHAIN)
                                                       : std::span<const ProbeStep>(MACHINE_CHAIN);
    for (const ProbeStep& step : chain)
        if (step.probe(runoff, type) == 0)
            return &step;
    return nullptr;
}
} // namespace

// Probes on a throwaway runoff object, so the engine's own board state is left alone. For example,
// if neither chain opens a board for types 0 and 1 but one does for type 2, the result is 2.
int AcquisitionEngine::DeviceTypeFinding(HidBackend& backend)
{
    hiddata_simple_runoff runoff(backend);
    for (int type = 0; type < 6; ++type)
        if (RunProbeChain(runoff, type))
            return type;
    return -1;
}

// A hit clears runoffAbsent and sets oemTag from the step's tag (null keeps it, empty means
// MAKER_TAG); a miss clears the tag and sets runoffAbsent. Each call overwrites the last, so with
// several types selected the last one probed decides.
void AcquisitionEngine::ProbeRunoff(int type)
{
    if (const ProbeStep* step = RunProbeChain(runoff, type)) {
        runoffAbsent = 0;
        if (step->tag)
            oemTag = *step->tag ? step->tag : MAKER_TAG;
        return;
    }
    oemTag.clear();
    runoffAbsent = 1;
}

void AcquisitionEngine::ConnectBoards()
{
    ScopedLock guard(csConnect);
    // Only an initialising branch below sets this again, so a pass that finds an already-ready
    // board reports nothing pending.
    initPending_ = false;
    host_.OnBoardActivity(QString::fromUtf8(QT_TRANSLATE_NOOP("activity", "正在查找设备…")));

    for (int i = 0; i < 6; ++i)
        if (deviceTypes[i].selected == 1)
            ProbeRunoff(i);

    // The || stops at the first connect that returns 0.
    kelspireAbsent = kelspire.Connect() == 0 || kelspire.ConnectByCompanyName() == 0 || kelspire.ConnectVersion2() == 0
                         ? 0
                         : 1;
    masterAbsent = master.Connect() == 0 ? 0 : 1;
    (void)pendrake.Connect(); // probed, but a nine-way master alone counts as no board
    classicAbsent = classic.Connect() == 0 ? 0 : 1;
    ReportAccessDenied();

    // An initialisation counts as done only when every read it made was answered; otherwise the
    // page table holds no settings of the board, and the next pass tries again.
    if (runoffAbsent == 0) {
        for (auto& item : deviceTypes)
            item.available = 1;
        host_.SetTitle(title::RUNOFF);
        // An already-ready board only gets its title again; the worker it has keeps running.
        if (runoffReady == 0) {
            host_.OnBoardActivity(QString::fromUtf8(QT_TRANSLATE_NOOP("activity", "正在初始化 Drovane…")));
            grid_.SetColumns(1);
            grid_.SetRows(1);
            MarkNothingMeasured();
            // The watch spans the whole initialisation, so one unanswered read leaves runoffReady
            // at 0 and the next pass initialises again.
            const ReplyWatch watch;
            InitRunoff(runoff);
            runoffReady = watch.AllAnswered() ? 1 : 0;
            initPending_ = runoffReady == 0;
            tablesUnread_ = initPending_.load();
            // Started even while initialisation is pending, so the worker still runs when the
            // board's settings are unread.
            StartAcquisitionFor(Board::Runoff);
        }
    } else if (kelspireAbsent == 0) {
        for (auto& item : deviceTypes)
            item.available = 0;
        host_.SetTitle(title::KELSPIRE);
        if (kelspireReady == 0) {
            host_.OnBoardActivity(QString::fromUtf8(QT_TRANSLATE_NOOP("activity", "正在初始化 Kelspire…")));
            grid_.SetColumns(2);
            grid_.SetRows(2);
            MarkNothingMeasured();
            const ReplyWatch watch;
            {
                // Both calls fall under the same watch and lock, so a missed reply in either one
                // leaves kelspireReady at 0.
                ScopedLock init(csKelspireInit);
                InitKelspire(kelspire, grid_);
                InitKelspire(kelspire, grid_);
            }
            kelspireReady = watch.AllAnswered() ? 1 : 0;
            initPending_ = kelspireReady == 0;
            tablesUnread_ = initPending_.load();
            // Unlike the other branches, this one starts no worker while one is already running.
            if (running == 0)
                StartAcquisitionFor(Board::Kelspire);
        }
    } else if (masterAbsent == 0) {
        host_.SetTitle(title::MASTER);
        // The station count serves as the master's "initialised" mark: 0 sends every pass through
        // this branch.
        if (MasterStationCount() == 0) {
            host_.OnBoardActivity(QString::fromUtf8(QT_TRANSLATE_NOOP("activity", "正在初始化 Drovane 脱机版本…")));
            for (auto& item : deviceTypes)
                item.available = 0;
            const ReplyWatch watch;
            master.ScanStations();
            master.RefreshCellMap();
            MarkNothingMeasured();
            // The grid's size comes from the board after the station scan and cell map refresh.
            grid_.SetColumns(master.ReadColumns());
            grid_.SetRows(master.ReadRows());
            {
                ScopedLock init(csMasterInit);
                InitMaster(master, grid_);
            }
            if (!watch.AllAnswered()) {
                SetMasterStationCount(0); // the master's "initialised" mark
                initPending_ = true;
            }
            tablesUnread_ = initPending_.load();
            StartAcquisitionFor(Board::Master);
        }
    } else if (classicAbsent == 0) {
        host_.SetTitle(title::CLASSIC);
        if (classicReady == 0) {
            host_.OnBoardActivity(QString::fromUtf8(QT_TRANSLATE_NOOP("activity", "正在初始化 ClassicTester…")));
            grid_.SetColumns(1);
            grid_.SetRows(1);
            MarkNothingMeasured();
            const ReplyWatch watch;
            InitClassic(classic);
            classicReady = watch.AllAnswered() ? 1 : 0;
            initPending_ = classicReady == 0;
            tablesUnread_ = initPending_.load();
            StartAcquisitionFor(Board::Classic);
        }
    } else {
        // With no board at all, the worker is told to stop and is waited for after the title
        // changes.
        BoardsGone();
        host_.SetTitle(title::DISCONNECTED);
        WaitStopEvent();
    }
}

void AcquisitionEngine::BoardsGone()
{
    // The stop comes first, so the worker ends its pass before its next board command. The
    // generation bump warns any open dialog that its board is gone.
    RequestStop();
    ++connectionGeneration_;
    workerBoard_ = Board::None;
    host_.OnBoardsGone();
    // Cleared ready marks make the next arrival initialise its board from scratch.
    runoffReady = 0;
    kelspireReady = 0;
    classicReady = 0;
    tablesUnread_ = false;
    ForgetDeviceId();
    {
        // SilentStations() reads this from any thread, so the list is cleared under its mutex.
        std::lock_guard lock(silentMutex_);
        silentStations_.clear();
    }
    SetMasterStationCount(0);
    grid_.SetEmergencyStop(false);
    // A 0 by 0 grid shows no cells until a board sets its size.
    grid_.SetColumns(0);
    grid_.SetRows(0);
}
