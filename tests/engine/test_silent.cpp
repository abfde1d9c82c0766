// A board station that stops answering is unknown, not empty: nothing passes while it is silent,
// and it is judged afresh once it answers. A worker restarted on the same connection puts nothing
// but its station reads on the wire, and a removal's title is never overwritten by the worker's.
// Time goes through a clock the test drives; passes are run by hand.
#include "engine_fixture.h"
#include "sim_kelspire_board.h"
#include "sim_master_board.h"

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t READ_CHANNELS = 0xF0;
constexpr std::uint8_t READ_DEVICE_ID = 0x50;
constexpr std::uint16_t BAD = 1200, GOOD = 700, EMPTY = 8;

ChannelValues flat(std::uint16_t v)
{
    ChannelValues values{};
    values.fill(v);
    return values;
}

bool isCommand(const SimReport& r, std::uint8_t code) { return r[1] == 0x01 && r[2] == 0x29 && r[3] == code; }

// One watched position beside a good one, on either master. `passes` reads every station once.
struct BoardUnderTest {
    const char* name;
    int passes;
    int silentStation;
    int silentColumn, silentRow;
    bool hasLines; // the offline master's lines are on the wire; the smart master sets none
    std::function<int(SimBus&, std::shared_ptr<SimBoard>&, std::uint16_t watched)> plug;
};

const BoardUnderTest BOARDS[] = {
    {"offline master", 2, 7, 1, 0, true,
     [](SimBus& bus, std::shared_ptr<SimBoard>& keep, std::uint16_t watched) {
         auto board = std::make_shared<SimMasterBoard>(std::vector<std::uint8_t>{3, 7});
         keep = board;
         auto record = board->record();
         record.columns = 2;
         record.rows = 1;
         board->setRecord(record);
         std::array<std::uint8_t, 32> map{};
         map[0] = 0x00, map[1] = 0x80 | 3; // cell (0, 0): station 3
         map[2] = 0x10, map[3] = 0x80 | 7; // cell (1, 0): station 7
         board->setCellMap(map);
         board->sensor(3).setFixed(flat(GOOD));
         board->sensor(7).setFixed(flat(watched));
         return bus.plug(SimMasterBoard::Identity(MAKER_DOMAIN), board);
     }},
    // Stations 2 to 5 on a 2 x 2 grid (station 6 has no cell); station 5 is watched.
    {"smart master", 6, 5, 1, 1, false,
     [](SimBus& bus, std::shared_ptr<SimBoard>& keep, std::uint16_t watched) {
         auto board = std::make_shared<SimKelspireBoard>();
         keep = board;
         for (int n = 2; n <= 6; ++n)
             board->sensor(n).setFixed(flat(n == 5 ? watched : GOOD));
         return bus.plug(SimKelspireBoard::Identity(MAKER_DOMAIN), board);
     }},
};

// An engine on the simulated bus whose staleness follows the test's clock.
struct Rig {
    SimBus bus;
    CColorBar grid;
    RecordingHost host;
    AcquisitionEngine engine{bus, grid, host};
    TestClock clock;
    std::shared_ptr<SimBoard> board;
    int id = 0;

    Rig()
    {
        InitPageTableDefaults();
        engine.SetClock([this] { return clock.now(); });
    }
    ~Rig() { engine.StopAcquisition(); }
    void connect(const BoardUnderTest& kind, std::uint16_t watched)
    {
        id = kind.plug(bus, board, watched);
        engine.ConnectBoards();
        engine.StopAcquisition(); // the test runs the passes
        ASSERT_FALSE(engine.InitPending());
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            engine.AcquirePass();
    }
    std::array<std::uint8_t, 7> lines() const { return std::static_pointer_cast<SimMasterBoard>(board)->outputs(); }
};

TEST(SilentStation, HoldsThePassOffUntilItAnswersAgain)
{
    struct Case {
        const char* name;
        std::uint16_t watched;
        bool failsBefore; // an empty position reads below its lower limits
    };
    const Case cases[] = {{"a bad sensor", BAD, true}, {"a good sensor", GOOD, false}, {"no sensor", EMPTY, true}};
    for (const BoardUnderTest& kind : BOARDS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            Rig t;
            t.connect(kind, c.watched);
            const int col = kind.silentColumn, row = kind.silentRow;
            const int station = kind.silentStation;
            t.passes(kind.passes + 1);
            EXPECT_EQ(t.grid.GetFailCount(), c.failsBefore ? 1 : 0);
            EXPECT_FALSE(t.grid.GetPassHeld());
            if (kind.hasLines) {
                EXPECT_EQ(t.lines()[2], c.failsBefore ? 0 : 1);
                EXPECT_EQ(t.lines()[4], c.failsBefore ? 1 : 0);
            }

            t.bus.setReplyFilter(t.id, [station](const SimReport& r) {
                return isCommand(r, READ_CHANNELS) && r[4] == station;
            });
            t.passes(kind.passes);
            EXPECT_TRUE(t.grid.GetCellTested(col, row)) << "silent for less than a second: judged as before";
            t.clock.advance(AcquisitionEngine::STALE_AFTER + 1ms);
            t.passes(kind.passes + 1);
            EXPECT_FALSE(t.grid.GetCellTested(col, row));
            EXPECT_TRUE(t.grid.GetCellSilent(col, row));
            EXPECT_FALSE(t.grid.GetCellSilent(0, 0));
            EXPECT_EQ(t.engine.SilentStations(), std::vector<int>{station});
            EXPECT_EQ(t.grid.GetFailCount(), 0) << "the neighbours pass";
            EXPECT_TRUE(t.grid.GetPassHeld()) << "the big PASS over a position never judged good";
            if (kind.hasLines) {
                EXPECT_EQ(t.lines()[2], 0) << "PASS line up with a station silent";
                EXPECT_EQ(t.lines()[4], 0);
            }

            // Answering again, it is measured afresh: a sensor swapped meanwhile is what counts.
            t.bus.setReplyFilter(t.id, {});
            const std::uint16_t now = c.watched == GOOD ? BAD : GOOD;
            if (kind.hasLines)
                std::static_pointer_cast<SimMasterBoard>(t.board)->sensor(7).setFixed(flat(now));
            else
                std::static_pointer_cast<SimKelspireBoard>(t.board)->sensor(5).setFixed(flat(now));
            t.passes(2 * kind.passes + 1);
            EXPECT_TRUE(t.grid.GetCellTested(col, row));
            EXPECT_FALSE(t.grid.GetCellSilent(col, row));
            EXPECT_TRUE(t.engine.SilentStations().empty());
            EXPECT_FALSE(t.grid.GetPassHeld());
            EXPECT_EQ(t.grid.GetFailCount(), now == BAD ? 1 : 0);
            if (kind.hasLines) {
                EXPECT_EQ(t.lines()[2], now == BAD ? 0 : 1);
            }

            // Silent again, then unplugged: nothing of it is left to report.
            t.bus.setReplyFilter(t.id, [station](const SimReport& r) {
                return isCommand(r, READ_CHANNELS) && r[4] == station;
            });
            t.clock.advance(AcquisitionEngine::STALE_AFTER + 1ms);
            t.passes(kind.passes + 1);
            ASSERT_EQ(t.engine.SilentStations(), std::vector<int>{station});
            t.bus.unplug(t.id);
            t.engine.OnDeviceRemoval();
            EXPECT_TRUE(t.engine.SilentStations().empty());
            EXPECT_EQ(t.grid.GetColumns(), 0);
            EXPECT_EQ(t.host.title(), title::DISCONNECTED);
        }
    }
}

// A worker restarted on the same connection goes on with the next station, reads nothing else,
// and the record keeps the board's id.
TEST(SilentStation, ARestartedWorkerReadsOnlyTheStations)
{
    Rig t;
    SimBus& bus = t.bus;
    AcquisitionEngine& engine = t.engine;
    int id = 0;
    auto kelspire = std::make_shared<SimKelspireBoard>();
    id = bus.plug(SimKelspireBoard::Identity(MAKER_DOMAIN), kelspire);
    engine.ConnectBoards();
    ASSERT_TRUE(waitUntil([&] { return !engine.DeviceId().empty(); }));
    const std::string deviceId = engine.DeviceId();
    engine.StopAcquisition();
    ASSERT_FALSE(engine.WorkerRunning());

    for (int restart = 0; restart < 2; ++restart) {
        bus.clearLog(id);
        int station = engine.kelspireStation + 2;
        engine.StartAcquisition();
        ASSERT_TRUE(waitUntil([&] { return bus.log(id).size() >= 12; }));
        engine.StopAcquisition();
        EXPECT_EQ(engine.DeviceId(), deviceId);
        for (const auto& e : bus.log(id)) {
            if (e.kind != SimLoggedReport::Kind::Output)
                continue;
            ASSERT_TRUE(isCommand(e.bytes, READ_CHANNELS)) << "command 0x" << std::hex << int(e.bytes[3]);
            EXPECT_EQ(e.bytes[4], station);
            station = station < 6 ? station + 1 : 2;
        }
    }

    // Only a new connection reads the id again.
    bus.clearLog(id);
    engine.kelspireReady = 0;
    engine.ConnectBoards();
    ASSERT_TRUE(waitUntil([&] { return !engine.DeviceId().empty(); }));
    engine.StopAcquisition();
    int idReads = 0;
    for (const auto& e : bus.log(id))
        idReads += e.kind == SimLoggedReport::Kind::Output && isCommand(e.bytes, READ_DEVICE_ID);
    EXPECT_EQ(idReads, 1);
}

// The window applies a worker's title later, unless the title generation has moved on by then.
// This host lets a held-back title land right after the next title set directly, as the window's
// queue would when the worker posted it first.
class QueueingHost final : public EngineHost {
public:
    const AcquisitionEngine* engine = nullptr;
    void SetTitle(const QString& t) override
    {
        std::lock_guard lock(mutex_);
        title_ = t;
        if (held_ && held_->second == engine->TitleGeneration())
            title_ = held_->first;
        held_.reset();
    }
    void PostTitle(const QString& t, std::uint64_t generation) override
    {
        std::lock_guard lock(mutex_);
        held_.emplace(t, generation);
    }
    bool holding() const
    {
        std::lock_guard lock(mutex_);
        return held_.has_value();
    }
    QString title() const
    {
        std::lock_guard lock(mutex_);
        return title_;
    }

private:
    mutable std::mutex mutex_;
    QString title_;
    std::optional<std::pair<QString, std::uint64_t>> held_;
};

TEST(Removal, AWorkerTitleHeldBackNeverOutlivesTheRemoval)
{
    InitPageTableDefaults();
    SimBus bus;
    CColorBar grid;
    QueueingHost host;
    AcquisitionEngine engine{bus, grid, host};
    host.engine = &engine;
    auto board = std::make_shared<SimMasterBoard>();
    const int id = bus.plug(SimMasterBoard::Identity(MAKER_DOMAIN), board);
    engine.ConnectBoards();
    ASSERT_TRUE(waitUntil([&] { return host.holding(); }));
    bus.unplug(id);
    engine.OnDeviceRemoval();
    EXPECT_EQ(host.title(), title::DISCONNECTED);
    engine.StopAcquisition();
}

} // namespace
