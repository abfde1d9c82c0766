// Help > About on the running window: each board's information dialog, its fields, and what OK
// and Cancel send to the board.
#include "cabout_dlg.h"
#include "cabout_dlg_harrowin.h"
#include "cabout_dlg_harrowin_hid.h"
#include "cedit_list_ctrl.h"
#include "command_ids.h"
#include "maker_domain.h"
#include "sim_classic_board.h"
#include "sim_kelspire_board.h"
#include "sim_master_board.h"
#include "sim_runoff_board.h"
#include "wait_until.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <functional>

namespace {

// Drives the running window's About command and reads dialog controls by their controlId property;
// WindowFixture supplies the window, the simulated bus and the helpers used below.
struct BoardInformation : WindowFixture {
    QStringList shown; // class name of each dialog, in order

    // Runs the About command; `act` sees each dialog while it is open and closes it.
    void about(const std::function<void(QDialog*)>& act)
    {
        QTimer poll;
        // A zero-interval timer fires from inside the modal dialog's event loop, so act runs while
        // the dialog is open; the "seen" property limits act to one call per dialog, though the
        // timer keeps firing.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog->property("seen").toBool())
                return;
            dialog->setProperty("seen", true);
            shown << dialog->metaObject()->className();
            act(dialog);
        });
        poll.start(0);
        dlg->OnCommand(ID_ABOUT);
        settle(); // the dialogs open as their reads answer
    }
    static QString field(QDialog* dialog, int id)
    {
        // Gives "<no field>" when no line edit has the id, so a missing field fails the comparison
        // with a readable value.
        for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
            if (e->property("controlId").toInt() == id)
                return e->text();
        return QStringLiteral("<no field>");
    }
    static QWidget* control(QDialog* dialog, int id)
    {
        // Returns the first widget with the id, or nullptr.
        for (QWidget* w : dialog->findChildren<QWidget*>())
            if (w->property("controlId").toInt() == id)
                return w;
        return nullptr;
    }
    static void click(QDialog* dialog, int id) { qobject_cast<QAbstractButton*>(control(dialog, id))->click(); }
    int writes(int id, std::uint8_t code) const
    {
        // Counts the board's logged frames whose bytes 1 to 3 are 0x01, 0x29 and code. The tests
        // use the code to tell one kind of write from another, and a clearLog before a step limits
        // the count to that step.
        int n = 0;
        for (const auto& e : bus.log(id))
            n += e.bytes[1] == 0x01 && e.bytes[2] == 0x29 && e.bytes[3] == code;
        return n;
    }
};

TEST_F(BoardInformation, NoBoardShowsNothingAndTheSystemEntryShowsAnEmptyBox)
{
    // With nothing plugged in, About opens no dialog at all.
    open();
    about([](QDialog* d) { d->reject(); });
    EXPECT_TRUE(shown.isEmpty());

    // Queued before ShowAboutBox, so it runs inside the box's modal loop, checks the box and
    // closes it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(field(box, CAboutDlg::IDC_SERIAL_NUMBER), "");
        EXPECT_EQ(field(box, CAboutDlg::IDC_PROGRAM_VERSION), "1.3.1.37");
        EXPECT_EQ(control(box, CAboutDlg::IDC_LOGO)->property("bitmap").toInt(), 140);
        box->accept();
    });
    dlg->ShowAboutBox();
}

TEST_F(BoardInformation, OneToOneBoardShowsItsRecordAndOkSetsTheOfflineDisplay)
{
    auto board = std::make_shared<SimRunoffBoard>();
    // The firmware fields set here are what the dialog must show: version 0x0105 as "0x105", and
    // the date with year, month and day.
    SimRunoffBoard::Record record = board->record();
    record.firmwareVersion = 0x0105;
    record.firmwareYear = 2026;
    record.firmwareMonth = 6;
    record.firmwareDay = 9;
    record.modelCode = 3;
    board->setRecord(record);
    const int id = bus.plug(SimRunoffBoard::Identity("merrowin-demo"), board);
    open();
    // The dialog reads the board, so the test first waits for the engine to report it ready.
    ASSERT_TRUE(waitUntil([&] { return dlg->engine.runoffReady.load() == 1; }));

    // Cancel first, then OK, with the log cleared each time, so only the OK round may write the
    // offline display and change the board's mode.
    for (const bool ok : {false, true}) {
        bus.clearLog(id);
        about([&](QDialog* d) {
            EXPECT_EQ(field(d, CAboutDlg::IDC_FIRMWARE_VERSION), "0x105");
            EXPECT_EQ(field(d, CAboutDlg::IDC_FIRMWARE_DATE), QString::fromUtf8("2026年06月09日"));
            EXPECT_EQ(field(d, CAboutDlg::IDC_MODEL), QString::fromUtf8("一拖一之[二号机]"));
            EXPECT_EQ(field(d, CAboutDlg::IDC_SERIAL_NUMBER), "SN-0000000000001");
            auto* offline = qobject_cast<QCheckBox*>(control(d, CAboutDlg::IDC_OFFLINE_DISPLAY));
            EXPECT_TRUE(offline->isEnabled()) << "bit 7 of the option flags offers it";
            offline->setChecked(true);
            ok ? click(d, CAboutDlg::IDC_OK) : d->reject();
        });
        EXPECT_EQ(writes(id, 0xD5), ok ? 1 : 0) << "the offline display write";
        EXPECT_EQ(board->record().offlineDisplayMode, ok ? 1 : 0);
    }
    // One dialog per round, both of the one-to-one kind.
    EXPECT_EQ(shown, (QStringList{"CAboutDlg", "CAboutDlg"}));
}

TEST_F(BoardInformation, SmartMasterWritesItsLayoutRecordOnOk)
{
    auto board = std::make_shared<SimKelspireBoard>();
    SimKelspireBoard::Record record = board->record();
    record.firmwareVersion = 0x0105;
    board->setRecord(record);
    // Byte 0 checks the layout switch, byte 1 gives the rows and byte 2 the columns, as the
    // dialog's fields show.
    std::array<std::uint8_t, 32> layout{};
    layout[0] = 1;
    layout[1] = 2;
    layout[2] = 3;
    layout[7] = 9; // not part of the record: written back as 0
    board->setLayout(layout);
    const int id = bus.plug(SimKelspireBoard::Identity(MAKER_DOMAIN), board);
    open();
    ASSERT_TRUE(waitUntil([&] { return dlg->engine.kelspireReady.load() == 1; }));

    about([&](QDialog* d) {
        // The same version 0x0105 shows as four dotted parts here, unlike in the one-to-one
        // dialog.
        EXPECT_EQ(field(d, CAboutDlgHarrowin::IDC_FIRMWARE_VERSION), "0.1.0.5");
        EXPECT_EQ(field(d, CAboutDlgHarrowin::IDC_ROWS), "2");
        EXPECT_EQ(field(d, CAboutDlgHarrowin::IDC_COLUMNS), "3");
        EXPECT_TRUE(qobject_cast<QCheckBox*>(control(d, CAboutDlgHarrowin::IDC_LAYOUT_SWITCH))->isChecked());
        d->reject();
    });
    EXPECT_EQ(board->layout(), layout) << "Cancel writes nothing";

    about([&](QDialog* d) {
        qobject_cast<QLineEdit*>(control(d, CAboutDlgHarrowin::IDC_ROWS))->setText("4");
        qobject_cast<QLineEdit*>(control(d, CAboutDlgHarrowin::IDC_COLUMNS))->setText("300");
        // A column count beyond a byte is refused and the dialog stays.
        EXPECT_EQ(messagesDuring([&] { click(d, CAboutDlgHarrowin::IDC_OK); }),
                  QStringList{QString::fromUtf8("请输入一个 0 至 255 之间的整数。")});
        // The refusal leaves the dialog open for a corrected value.
        EXPECT_TRUE(d->isVisible());
        qobject_cast<QLineEdit*>(control(d, CAboutDlgHarrowin::IDC_COLUMNS))->setText("5");
        qobject_cast<QAbstractButton*>(control(d, CAboutDlgHarrowin::IDC_LAYOUT_SWITCH))->click(); // off
        click(d, CAboutDlgHarrowin::IDC_OK);
    });
    // Rows 4, columns 5 and the switch turned off give bytes 0, 4 and 5 in front and zeros
    // elsewhere, byte 7 included.
    std::array<std::uint8_t, 32> expected{};
    expected[1] = 4;
    expected[2] = 5;
    EXPECT_EQ(board->layout(), expected);
    (void)id;
}

// A master board with a 2 x 3 grid, whose cell map the station-list dialog shows and edits.
struct OfflineMaster : BoardInformation {
    std::shared_ptr<SimMasterBoard> board =
        std::make_shared<SimMasterBoard>(std::vector<std::uint8_t>{0, 1, 2, 3, 5, 6});
    int id = 0;

    void plug2x3()
    {
        SimMasterBoard::Record record = board->record();
        record.firmwareVersion = 0x0105;
        record.rows = 2;
        record.columns = 3;
        board->setRecord(record);
        std::array<std::uint8_t, 32> map{};
        for (int i = 0; i < 6; ++i) {
            // Two bytes per cell: the first puts i % 3 in the high nibble and i / 3 in the low
            // one, the second is 0x80 | i. Example: cell 4 gives 0x11 and 0x84, and cell 5 gives
            // 0x21 and 0x85.
            map[2 * i] = static_cast<std::uint8_t>(((i % 3) << 4) | (i / 3));
            map[2 * i + 1] = static_cast<std::uint8_t>(0x80 | i);
        }
        map[2 * 4 + 1] = 0x04; // bit 7 clear: no station
        board->setCellMap(map);
        id = bus.plug(SimMasterBoard::Identity(MAKER_DOMAIN), board);
        open();
        // Waits until the master is found and its initialisation is done, so the dialog reads a
        // settled board.
        ASSERT_TRUE(waitUntil([&] { return dlg->engine.masterAbsent.load() == 0 && !dlg->engine.InitPending(); }));
    }
    static CEditListCtrl* list(QDialog* d)
    {
        return qobject_cast<CEditListCtrl*>(control(d, CAboutDlgHarrowinHID::IDC_STATION_LIST));
    }
};

TEST_F(OfflineMaster, StationListShowsTheMapAndOkWritesItBack)
{
    plug2x3();
    about([&](QDialog* d) {
        EXPECT_EQ(field(d, CAboutDlgHarrowinHID::IDC_FIRMWARE_VERSION), "0.1.0.5");
        CEditListCtrl* stations = list(d);
        ASSERT_EQ(stations->columnCount(), 3);
        ASSERT_EQ(stations->rowCount(), 2);
        EXPECT_EQ(stations->horizontalHeaderItem(0)->text(), QString::fromUtf8("第1列"));
        EXPECT_EQ(stations->horizontalHeaderItem(2)->text(), QString::fromUtf8("第3列"));
        // Row 1, column 2 is cell 5, whose station is 5.
        EXPECT_EQ(stations->item(1, 2)->text(), "5");
        EXPECT_EQ(stations->item(1, 1)->text(), "255") << "an entry without bit 7";
        stations->item(0, 1)->setText("9");
        qobject_cast<QCheckBox*>(control(d, CAboutDlgHarrowinHID::IDC_BUZZER_INVERTED))->setChecked(true);
        click(d, CAboutDlgHarrowinHID::IDC_OK);
    });
    const auto map = board->cellMap();
    // Only cell 1's station changes, to 0x89 for station 9; cell 4's entry without bit 7 comes
    // back as 0xFF, and every cell's first byte is unchanged.
    const std::uint8_t expected[12] = {0x00, 0x80, 0x10, 0x89, 0x20, 0x82, 0x01, 0x83, 0x11, 0xFF, 0x21, 0x85};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(map[static_cast<std::size_t>(k)], expected[k]) << "byte " << k;
    for (std::size_t k = 12; k < 32; ++k)
        EXPECT_EQ(map[k], 0) << "byte " << k;
    // The checked buzzer box gives 0x81, and rows and columns are unchanged.
    EXPECT_EQ(board->record().buzzerMode, 0x81);
    EXPECT_EQ(board->record().rows, 2);
    EXPECT_EQ(board->record().columns, 3);
}

TEST_F(OfflineMaster, BadLayoutsAndStationNumbersAreRefusedAndNothingIsWritten)
{
    plug2x3();
    const auto before = board->cellMap();
    bus.clearLog(id);
    about([&](QDialog* d) {
        auto* info = qobject_cast<CAboutDlgHarrowinHID*>(d);
        // The map keeps 7 bits of a station: 128 to 254 would name another one.
        QStringList refused;
        // Each number is either outside 0 to 127 and not 255, or negative. Each is refused with a
        // message naming the cell's row and column, the 0 to 127 range and 255.
        for (const char* number : {"300", "200", "128", "254", "-1"}) {
            list(d)->item(1, 0)->setText(number);
            refused = messagesDuring([&] { click(d, CAboutDlgHarrowinHID::IDC_OK); });
            ASSERT_EQ(refused.size(), 1) << number;
            EXPECT_TRUE(refused[0].contains(QString::fromUtf8("第2行第1列的站号 ") + number)) << refused[0].toStdString();
            EXPECT_TRUE(refused[0].contains(QString::fromUtf8("0 至 127"))) << refused[0].toStdString();
            EXPECT_TRUE(refused[0].contains("255")) << refused[0].toStdString();
            EXPECT_TRUE(d->isVisible());
        }

        list(d)->item(1, 0)->setText("3");
        // Row 2, column 3 set to 1 clashes with cell 1, and the message names both places.
        list(d)->item(1, 2)->setText("1"); // station 1 is in row 1, column 2 already
        refused = messagesDuring([&] { click(d, CAboutDlgHarrowinHID::IDC_OK); });
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains(QString::fromUtf8("站号 1 "))) << refused[0].toStdString();
        EXPECT_TRUE(refused[0].contains(QString::fromUtf8("第1行第2列和第2行第3列"))) << refused[0].toStdString();
        EXPECT_TRUE(d->isVisible());
        list(d)->item(1, 2)->setText("5");
        // Rows and columns are set straight on the dialog: 2 x 9 is 18 cells, while the 32-byte
        // map at two bytes a cell holds 16.
        info->rows = 2;
        info->columns = 9; // 18 cells: more than the board's map holds
        refused = messagesDuring([&] { click(d, CAboutDlgHarrowinHID::IDC_OK); });
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains("16")) << refused[0].toStdString();
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    // After Cancel, neither the map nor the column count has changed, and none of the four writes
    // went out.
    EXPECT_EQ(board->cellMap(), before);
    EXPECT_EQ(board->record().columns, 3);
    for (const int write : {0x33, 0xF3, 0xF5, 0xF7}) // cell map, buzzer, rows, columns
        EXPECT_EQ(writes(id, static_cast<std::uint8_t>(write)), 0) << std::hex << write;
}

TEST_F(OfflineMaster, ClearingTheEmergencyStopHoldsAfterCancel)
{
    plug2x3();
    board->triggerEmergencyStop();
    ASSERT_TRUE(waitUntil([&] { return dlg->engine.emergencyStop.load(); }));
    // The operator clears it once the station stands still: the worker's first emergency pass has
    // written the latch byte back as 0, so the board no longer reports it.
    bus.clearLog(id);
    ASSERT_TRUE(waitUntil([&] { return writes(id, 0xD3) > 0; }));
    about([&](QDialog* d) {
        // Clearing acts on the engine at once, and the Cancel afterwards does not undo it.
        click(d, CAboutDlgHarrowinHID::IDC_CLEAR_EMERGENCY_STOP);
        EXPECT_FALSE(dlg->engine.emergencyStop.load()) << "cleared at once, with the dialog open";
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    EXPECT_FALSE(dlg->engine.emergencyStop.load());
    // The worker passes normally again: it writes the board's output block back with the latch byte 0.
    bus.clearLog(id);
    // More than two 0xD3 writes after clearing the log, with output byte 6 at 0, show the worker
    // passing normally without setting the stop again.
    EXPECT_TRUE(waitUntil([&] { return board->outputs()[6] == 0 && writes(id, 0xD3) > 2; }));
    EXPECT_FALSE(dlg->engine.emergencyStop.load());
    // The title leaves the emergency-stop text once the window sees the stop cleared.
    EXPECT_TRUE(waitUntil([&] { return dlg->windowTitle() != QString::fromUtf8("急停按钮被触发!"); }));
}

// Unplugged while its dialog is open: OK writes nothing and brings no cell back, even before the
// window knows which board went.
TEST_F(OfflineMaster, OkAfterItsBoardWasUnpluggedChangesNothing)
{
    plug2x3();
    std::chrono::steady_clock::time_point ok;
    about([&](QDialog* d) {
        // The board goes while its dialog is open; waiting for the grid to empty lets the window
        // see the unplug before OK.
        bus.unplug(id);
        ASSERT_TRUE(waitUntil([&] { return dlg->grid.GetColumns() == 0; }));
        ok = std::chrono::steady_clock::now();
        click(d, CAboutDlgHarrowinHID::IDC_OK);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - ok, std::chrono::milliseconds(500)) << "OK ran the board's initialisation on a dead board";
    // The grid stays empty, and the title reports the disconnection.
    EXPECT_EQ(dlg->grid.GetColumns(), 0);
    EXPECT_EQ(dlg->grid.GetRows(), 0);
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("设备已经断开"));
}

} // namespace
