/*
 * Builds an information dialog for a board. The constructor lays out firmware fields, buzzer check
 * boxes, an editable station table and buttons, with positions given in dialog units. InitControls
 * then fills the controls from the dialog's public fields, which the caller sets beforehand.
 * BuildStationList fills the table from rows, columns and stationNumbers, and rebuilds it with
 * default numbers when the user resets the row and column counts. accept checks the layout size
 * and every table cell, and on the first problem shows a warning and leaves the dialog open. Only
 * when every check passes does it copy the table and check boxes back into the fields.
 */
#include "cabout_dlg_harrowin_hid.h"

#include "about_common.h"
#include "cedit_list_ctrl.h"
#include "creset_row_col_dlg.h"
#include "dialog_fit.h"
#include "dialog_units.h"
#include "program_version.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {
// The width is converted to pixels with the table's own font, so the columns scale with that font.
constexpr int STATION_COLUMN_UNITS = 80;

// The C library's integer conversion of at most 255 characters of a cell; no number gives 0.
long CellNumber(const QString& text)
{
    // Characters outside Latin-1 become '?'. strtol skips leading spaces and stops at the first
    // non-digit: "12ab" gives 12 and "ab" gives 0. An out-of-range value saturates at LONG_MAX or
    // LONG_MIN, which accept then rejects.
    const QByteArray bytes = text.left(255).toLatin1();
    return std::strtol(bytes.constData(), nullptr, 10);
}
} // namespace

CAboutDlgHarrowinHID::CAboutDlgHarrowinHID(QWidget* parent) : CInfoDialog(parent, false)
{
    about::SetUpFrame(this, 457, 300, "Vorlaine", QRect(115, 10, 65, 14));
    about::Group(this, QT_TRANSLATE_NOOP("about", "固件信息"), QRect(10, 40, 180, 145));
    about::Field(this, IDC_DEVICE_ID, QRect(65, 50, 100, 14), QT_TRANSLATE_NOOP("about", "设备标识号"), QRect(15, 53, 48, 8));
    about::Field(this, IDC_FIRMWARE_VERSION, QRect(65, 65, 100, 14), QT_TRANSLATE_NOOP("about", "固件版本"), QRect(15, 68, 48, 8));
    about::Field(this, IDC_FIRMWARE_DATE, QRect(65, 80, 100, 14), QT_TRANSLATE_NOOP("about", "固件日期"), QRect(15, 83, 48, 8));
    about::Label(this, QT_TRANSLATE_NOOP("about", "版本信息"), QRect(15, 100, 60, 8));
    about::ReleaseHistoryField(this, QRect(15, 110, 165, 70), QString());

    about::Group(this, QT_TRANSLATE_NOOP("about", "蜂鸣器状态"), QRect(10, 190, 180, 30));
    // These pointers are kept so that InitControls can set the check states and accept can read
    // them back.
    buzzerOnBox_ = PlaceControl(new QCheckBox(tr("启用蜂鸣器"), this), IDC_BUZZER_ON, QRect(20, 200, 55, 15));
    buzzerInvertedBox_ =
        PlaceControl(new QCheckBox(tr("蜂鸣器反转"), this), IDC_BUZZER_INVERTED, QRect(80, 200, 55, 15));
    // Buttons made here never become the default on focus, so Enter reaches only the button
    // explicitly set as default.
    auto button = [this](int id, const char* text, const QRect& units) {
        auto* b = PlaceControl(new QPushButton(QCoreApplication::translate("about", text), this), id, units);
        b->setAutoDefault(false);
        return b;
    };
    connect(button(IDC_CLEAR_EMERGENCY_STOP, QT_TRANSLATE_NOOP("about", "清急停"), QRect(136, 200, 50, 14)), &QPushButton::clicked, this,
            [this] { OnClearEmergencyStop(); });

    stationList = PlaceControl(new CEditListCtrl(this), IDC_STATION_LIST, QRect(10, 225, 180, 45));
    connect(button(IDC_RESET_ROWS_COLUMNS, QT_TRANSLATE_NOOP("about", "重设行列数"), QRect(10, 275, 50, 14)), &QPushButton::clicked, this,
            [this] { OnResetRowsColumns(); });
    connect(button(IDC_OK, QT_TRANSLATE_NOOP("about", "确定"), QRect(85, 275, 50, 14)), &QPushButton::clicked, this, [this] { accept(); });
    auto* cancel = button(IDC_CANCEL, QT_TRANSLATE_NOOP("about", "取消"), QRect(140, 275, 50, 14));
    // Cancel is the default button, so pressing Enter closes the dialog without saving.
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    logo_ = about::LogoControl(this);
    FitTextLines(this);
}

void CAboutDlgHarrowinHID::InitControls()
{
    ShowLogo(logoTag);
    programVersionText = ProgramVersionText();
    SetFieldText(IDC_PROGRAM_VERSION, programVersionText);
    qobject_cast<QPlainTextEdit*>(Control(IDC_RELEASE_HISTORY))->setPlainText(releaseHistoryText);
    SetFieldText(IDC_FIRMWARE_VERSION, firmwareVersionText);
    SetFieldText(IDC_FIRMWARE_DATE, firmwareDateText);
    SetFieldText(IDC_DEVICE_ID, deviceIdText);
    buzzerOnBox_->setChecked(buzzerOn);
    buzzerInvertedBox_->setChecked(buzzerInverted);
    // Passing false keeps the stored station numbers rather than replacing them with cell indices.
    BuildStationList(false);
}

// Columns "第1列" to "第N列", 80 units wide, and one row per grid row holding the station numbers,
// or each cell's own index after a reset.
void CAboutDlgHarrowinHID::BuildStationList(bool defaultNumbers)
{
    // Counts are clamped to 0..MAX_CELLS, so a negative count gives an empty table.
    const int shownRows = std::clamp(rows, 0, MAX_CELLS);
    const int shownColumns = std::clamp(columns, 0, MAX_CELLS);
    // Dropping all rows first discards the old items before the column count changes.
    stationList->setRowCount(0);
    stationList->setColumnCount(shownColumns);
    QStringList titles;
    for (int c = 0; c < shownColumns; ++c)
        titles << tr("第%1列").arg(c + 1);
    stationList->setHorizontalHeaderLabels(titles);
    const int width = DialogUnitsToPixels(QRect(0, 0, STATION_COLUMN_UNITS, 0), stationList->font()).width();
    for (int c = 0; c < shownColumns; ++c) {
        stationList->setColumnWidth(c, width);
        stationList->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Each row is the font's line height plus 4 pixels.
    stationList->verticalHeader()->setDefaultSectionSize(stationList->fontMetrics().height() + 4);
    stationList->setRowCount(shownRows);
    for (int r = 0; r < shownRows; ++r) {
        for (int c = 0; c < shownColumns; ++c) {
            // Cells are numbered row by row. With 3 columns, row 1, column 2 is index 5.
            const int i = r * shownColumns + c;
            // stationNumbers has only MAX_CELLS entries, so cells past that show their own index
            // instead.
            const int number = defaultNumbers || i >= MAX_CELLS ? i : stationNumbers[static_cast<std::size_t>(i)];
            stationList->setItem(r, c, new QTableWidgetItem(QString::number(number)));
        }
    }
}

void CAboutDlgHarrowinHID::OnClearEmergencyStop()
{
    // With no callback set, the button does nothing.
    if (clearEmergencyStop)
        clearEmergencyStop();
}

void CAboutDlgHarrowinHID::OnResetRowsColumns()
{
    CResetRowColDlg dlg(this);
    dlg.columnCount = columns;
    dlg.rowCount = rows;
    // Cancelling keeps the counts and the table as they were.
    if (dlg.exec() != QDialog::Accepted)
        return;
    columns = dlg.columnCount;
    rows = dlg.rowCount;
    // Every edit in the table is discarded. stationNumbers itself changes only on a successful
    // accept.
    BuildStationList(true);
}

bool CAboutDlgHarrowinHID::Refuse(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vorlaine"), text, QMessageBox::Ok, this);
    box.exec();
    return false;
}

void CAboutDlgHarrowinHID::accept()
{
    // The board's map has room for 16 cells; a bigger layout would address beyond it.
    if (rows * columns > MAP_CELLS) {
        Refuse(tr("脱机主机的单元表最多容纳 %1 个单元，当前 %2 行 × %3 列 = %4 个；请重设行列数。")
                   .arg(MAP_CELLS)
                   .arg(rows)
                   .arg(columns)
                   .arg(rows * columns));
        return;
    }
    // The checks work on a copy, so a refused accept leaves stationNumbers untouched.
    std::array<int, MAX_CELLS> numbers = stationNumbers;
    // One station measures one sensor: named in two cells, it would be recorded twice.
    std::map<long, std::pair<int, int>> firstCell;
    for (int r = 0; r < stationList->rowCount(); ++r) {
        for (int c = 0; c < stationList->columnCount(); ++c) {
            const QTableWidgetItem* item = stationList->item(r, c);
            // A missing item, an empty cell and a cell with no leading digits all read as station
            // 0. Two such cells therefore count as a duplicate.
            const long number = item != nullptr ? CellNumber(item->text()) : 0;
            // The board's map keeps 7 bits of a station and a flag for "no station": any other
            // number would silently name another station.
            if ((number < 0 || number > MAX_STATION) && number != NO_STATION) {
                Refuse(tr("第%1行第%2列的站号 %3 无效：站号应在 0 至 127 之间，无站的单元填 255。")
                           .arg(r + 1)
                           .arg(c + 1)
                           .arg(item != nullptr ? item->text() : QString()));
                // The offending cell is selected, so the user lands on it once the warning is
                // closed.
                stationList->setCurrentCell(r, c);
                return;
            }
            if (number != NO_STATION) {
                // try_emplace inserts only an absent number. When the number is already present,
                // `first` points to the earlier cell's entry.
                const auto [first, isNew] = firstCell.try_emplace(number, r, c);
                if (!isNew) {
                    Refuse(tr("站号 %1 出现在两个单元：第%2行第%3列和第%4行第%5列。一个站只能对应一个单元。")
                               .arg(number)
                               .arg(first->second.first + 1)
                               .arg(first->second.second + 1)
                               .arg(r + 1)
                               .arg(c + 1));
                    stationList->setCurrentCell(r, c);
                    return;
                }
            }
            // Cells are indexed row by row using the stored column count. Indices past MAX_CELLS
            // are not stored. The cast is exact because the number passed the range check.
            const int i = r * columns + c;
            if (i >= 0 && i < MAX_CELLS)
                numbers[static_cast<std::size_t>(i)] = static_cast<int>(number);
        }
    }
    // This line is reached only when every cell passed both checks, so the fields are updated all
    // at once or not at all.
    stationNumbers = numbers;
    buzzerOn = buzzerOnBox_->isChecked();
    buzzerInverted = buzzerInvertedBox_->isChecked();
    QDialog::accept();
}
