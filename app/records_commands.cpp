// The main window's test records: what the worker judged goes to the recorder, the status line
// shows the counters, and the File menu exports and resets.
#include "cvorlaine_dlg.h"

#include "grid_observation.h"
#include "line_forwarder.h"
#include "program_version.h"
#include "record_store.h"
#include "records_csv.h"
#include "records_export_dialog.h"
#include "station_recorder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QSysInfo>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// The records status line is redrawn on this period, twice a second; labels are only touched when
// their text has changed.
constexpr int STATUS_REFRESH_MS = 500;

QString Percent(double value)
{
    // Any negative value prints as "--"; otherwise one decimal and a percent sign, so 97.84
    // becomes "97.8%".
    return value < 0 ? QStringLiteral("--") : QString::number(value, 'f', 1) + QLatin1Char('%');
}
} // namespace

RecordingOptions& Recording()
{
    // A function-local static: one instance for the program, created on first call. Options set on
    // it before the window is made are what SetUpRecording reads.
    static RecordingOptions options;
    return options;
}

void CVorlaineDlg::SetUpRecording()
{
    const RecordingOptions& options = Recording();
    // The same store path goes to both the recorder and the line forwarder, so the forwarder reads
    // exactly the store the recorder writes.
    const std::string path = options.storePath.isEmpty() ? RecordStore::DefaultPath() : options.storePath.toStdString();
    const QString station = options.stationId.isEmpty() ? QSysInfo::machineHostName() : options.stationId;
    // The writer's callbacks come on its own thread: the text waits under a lock, the call is queued.
    auto problem = [this](const std::string& message) {
        std::lock_guard lock(recordsProblemMutex_);
        recordsProblem_ = QString::fromStdString(message);
        QMetaObject::invokeMethod(this, "ShowRecordsProblem", Qt::QueuedConnection);
    };
    // Clearing the text makes ShowRecordsProblem see an empty problem, which turns recordsFailing_
    // off and drops the unsaved-records warning.
    auto recovered = [this] {
        std::lock_guard lock(recordsProblemMutex_);
        recordsProblem_.clear();
        QMetaObject::invokeMethod(this, "ShowRecordsProblem", Qt::QueuedConnection);
    };
    recorder = std::make_unique<StationRecorder>(path, station.toStdString(), problem, recovered, options.holdMs);
    // The forwarder exists only with a connection string; every later use checks lineForwarder for
    // null.
    if (!options.lineConninfo.empty()) {
        // The store is the outbox: the forwarder reads what the recorder's writer stored.
        LineOptions lineOptions;
        lineOptions.conninfo = options.lineConninfo;
        lineOptions.storePath = path;
        lineOptions.station = station.toStdString();
        lineOptions.programVersion = ProgramVersionText().toStdString();
        lineForwarder = std::make_unique<LineForwarder>(std::move(lineOptions));
        lineForwarder->Start();
    }

    // The label may not exist yet, hence the check; it names the resolved station, the host name
    // when none was set.
    if (stationLabel_)
        stationLabel_->setText(tr("工位 %1").arg(station));
    recordsStatusTimer_.setInterval(STATUS_REFRESH_MS);
    // The immediate call after start fills the labels now instead of 500 ms later.
    connect(&recordsStatusTimer_, &QTimer::timeout, this, [this] { UpdateRecordsStatus(); });
    recordsStatusTimer_.start();
    UpdateRecordsStatus();
}

// Called on the worker with each judged pass; observed_ is refilled in place every pass, and
// nothing is recorded until SetUpRecording has made the recorder.
void CVorlaineDlg::OnPassJudged(std::uint64_t generation, const std::bitset<64>& fresh)
{
    if (!recorder)
        return;
    ObserveGrid(grid, fresh, observed_);
    recorder->Observe(PassTimeNow(), observed_, generation);
}

void CVorlaineDlg::OnBoardsGone()
{
    // Closes every placement still open, stamped with the current title generation.
    if (recorder)
        recorder->EndAll(PassTimeNow(), engine.TitleGeneration());
}

void CVorlaineDlg::NoteRecordingBoard()
{
    // The board the grid shows, in the order the connection pass prefers them, named by the
    // one-to-one board's maker tag or the classic tester's device id read at its initialisation,
    // then the device id: the one the information dialog read last, else the worker's.
    std::string kind, prefix;
    // The first board kind whose absent count is zero wins, in this order; when none is zero, kind
    // and prefix stay empty.
    if (engine.runoffAbsent == 0) {
        kind = BOARD_ONE_TO_ONE;
        prefix = engine.oemTag;
    } else if (engine.kelspireAbsent == 0) {
        kind = BOARD_SMART_MASTER;
    } else if (engine.masterAbsent == 0) {
        kind = BOARD_OFFLINE_MASTER;
    } else if (engine.classicAbsent == 0) {
        kind = BOARD_CLASSIC;
        // The device id is a fixed-size char array that may lack a terminator; strnlen stops at
        // its size, so a full array still yields all its chars.
        prefix = std::string(engine.classic.deviceId.data(), strnlen(engine.classic.deviceId.data(), engine.classic.deviceId.size()));
    }
    const auto known = knownDeviceIds_.find(kind);
    {
        std::lock_guard lock(recordingBoardMutex_);
        recordingKind_ = kind;
        recordingPrefix_ = prefix;
        // An id read by the information dialog for this kind wins over the worker's; with none,
        // the field is empty.
        recordingKnownId_ = known != knownDeviceIds_.end() ? known->second : std::string();
    }
    // Called after the inner block has released recordingBoardMutex_, which ApplyRecordingBoard
    // locks again; a std::mutex taken twice on one thread would deadlock.
    ApplyRecordingBoard();
}

void CVorlaineDlg::OnDeviceIdRead()
{
    ApplyRecordingBoard();
}

void CVorlaineDlg::ApplyRecordingBoard()
{
    if (!recorder)
        return;
    // Whichever of the UI thread and the worker comes second sets both parts.
    std::lock_guard lock(recordingBoardMutex_);
    // Example: prefix "ABC" and id "123" give "ABC 123"; no prefix gives "123"; no id gives "ABC".
    const std::string id = recordingKnownId_.empty() ? engine.DeviceId() : recordingKnownId_;
    std::string identity = recordingPrefix_;
    if (!id.empty())
        identity = identity.empty() ? id : identity + " " + id;
    // Both calls stay under the lock, so a UI update and a worker update cannot interleave and
    // leave recorder and forwarder with different boards.
    recorder->SetBoard(recordingKind_, identity);
    if (lineForwarder)
        lineForwarder->SetBoard(recordingKind_, identity);
}

void CVorlaineDlg::NoteConfigurationFile(const QString& path)
{
    // The name and tooltip are set even without a recorder, so the configuration label still shows
    // the file.
    configurationName_ = QFileInfo(path).fileName();
    if (configurationLabel_)
        configurationLabel_->setToolTip(QFileInfo(path).absoluteFilePath());
    if (!recorder)
        return;
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash is empty when the file cannot be opened or read; recorder and forwarder then both
    // get the empty string.
    const std::string hex = file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex().toStdString()
                                                                                    : std::string();
    recorder->SetConfigHash(hex);
    if (lineForwarder)
        lineForwarder->SetConfigHash(hex);
}

QString CVorlaineDlg::LineStatusText() const
{
    if (!lineForwarder)
        return {};
    const LineStatus status = lineForwarder->Status();
    // Formatted as local hh:mm; it is only shown in the states whose text has a backlog.
    const QString oldest =
        QDateTime::fromMSecsSinceEpoch(status.oldestUnsentMs).toLocalTime().toString(QStringLiteral("hh:mm"));
    QString text;
    switch (status.state) {
    case LineStatus::State::Unreachable:
        // libpq's own words go in the tooltip: they are neither translated nor short.
        text = status.backlog > 0 ? tr("产线: 无法连接，待发送 %1 条，最早 %2").arg(status.backlog).arg(oldest)
                                  : tr("产线: 无法连接");
        break;
    case LineStatus::State::StoreUnwritable:
        text = tr("产线: 本地记录库无法写入，待发送 %1 条").arg(status.backlog);
        break;
    case LineStatus::State::Pending:
        // A pending state with an empty backlog reads the same as synced.
        text = status.backlog > 0 ? tr("产线: 待发送 %1 条，最早 %2").arg(status.backlog).arg(oldest) : tr("产线: 已同步");
        break;
    case LineStatus::State::Synced:
        text = tr("产线: 已同步");
        break;
    case LineStatus::State::Off:
        text = tr("产线: 正在连接…");
        break;
    }
    // The quarantine count is appended whatever the connection state is.
    if (status.quarantined > 0)
        text += QStringLiteral("   ") +
                tr("隔离 %1 条: %2").arg(status.quarantined).arg(QString::fromStdString(status.quarantineReason));
    return text;
}

QString CVorlaineDlg::LineStatusTip() const
{
    if (!lineForwarder)
        return {};
    const LineStatus status = lineForwarder->Status();
    QStringList lines;
    // libpq's reason is given only in the two failure states, trimmed of surrounding whitespace.
    if (status.state == LineStatus::State::Unreachable || status.state == LineStatus::State::StoreUnwritable)
        lines << QString::fromStdString(status.reason).trimmed();
    if (status.quarantined > 0)
        lines << tr("隔离 %1 条: %2").arg(status.quarantined).arg(QString::fromStdString(status.quarantineReason));
    return lines.join(QLatin1Char('\n'));
}

QString CVorlaineDlg::RecordsStatusText() const
{
    const QString warning = RecordsWarningText();
    return warning.isEmpty() ? RecordsCountersText() : RecordsCountersText() + QStringLiteral("   ") + warning;
}

QString CVorlaineDlg::RecordsWarningText() const
{
    if (!recorder)
        return {};
    QStringList parts;
    const RecordWriter& writer = recorder->Writer();
    const std::size_t unwritten = writer.Unwritten();
    // Unsaved records are counted only while a writer problem stands; once ShowRecordsProblem
    // clears recordsFailing_, this part disappears.
    if (recordsFailing_ && unwritten > 0)
        parts << tr("未保存记录 %1 条").arg(unwritten);
    // The spill part shows whenever anything has been spilled, failing or not.
    if (const std::uint64_t spilled = writer.Spilled(); spilled > 0)
        parts << tr("%1 条记录已转存到 %2").arg(spilled).arg(QString::fromStdString(writer.SpillPath()));
    return parts.join(QStringLiteral("   "));
}

QString CVorlaineDlg::RecordsCountersText() const
{
    if (!recorder)
        return {};
    const YieldCount total = recorder->Counters().Total();
    QString text = tr("测试 %1  合格 %2  不良 %3  良率 %4")
                       .arg(total.tested)
                       .arg(total.passed)
                       .arg(total.failed)
                       .arg(Percent(total.YieldPercent()));
    const auto positions = recorder->Counters().PerPosition();
    // The per-position part appears only with two or more positions. Pages are zero-based: page 0
    // with 10 tested, 9 passed and 1 failed shows as "位置1: 10/9/1".
    if (positions.size() > 1) {
        for (const auto& [page, count] : positions)
            text += tr("   位置%1: %2/%3/%4").arg(page + 1).arg(count.tested).arg(count.passed).arg(count.failed);
    }
    return text;
}

void CVorlaineDlg::UpdateRecordsStatus()
{
    if (!recordsStatus_)
        return;
    // A new spill file is told once, with its place, while the station keeps testing.
    const QString spill = recorder ? QString::fromStdString(recorder->Writer().SpillPath()) : QString();
    // announcedSpill_ follows the path every call, so a box appears when it becomes a new
    // non-empty path. A path that goes empty and later comes back is announced again.
    if (!spill.isEmpty() && spill != announcedSpill_ && !closing_) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vorlaine"),
                                    tr("测试记录数据库仍无法写入，内存中已暂存 %1 条记录；之后的记录保存在文件 %2 中，"
                                       "数据库恢复后自动写回。")
                                        .arg(RecordWriter::MEMORY_BOUND)
                                        .arg(spill),
                                    QMessageBox::Ok, this);
        // open() is non-modal and the box deletes itself when closed, so testing and this timer
        // carry on.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the path can be copied
        box->open();
    }
    announcedSpill_ = spill;
    const QString text = RecordsCountersText();
    if (text != recordsStatus_->text()) {
        recordsStatus_->setText(text);
        recordsStatus_->setToolTip(text);
    }
    const QString warning = RecordsWarningText();
    if (recordsWarning_ && warning != recordsWarning_->text()) {
        recordsWarning_->setText(warning);
        recordsWarning_->setToolTip(warning);
        // The warning label is hidden whenever there is nothing to warn of.
        recordsWarning_->setVisible(!warning.isEmpty());
    }
}

void CVorlaineDlg::ShowRecordsProblem()
{
    QString problem;
    {
        std::lock_guard lock(recordsProblemMutex_);
        // The text is copied under the lock, so the writer thread can post again while the box is
        // built.
        problem = recordsProblem_;
    }
    const bool failing = !problem.isEmpty();
    // A box shows only on the change from working to failing; further problems while failing just
    // update the text. A recovery resets the flag, so the next failure shows a box again.
    if (failing && !recordsFailing_ && !closing_ && recorder) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vorlaine"),
                                    tr("测试记录无法写入 %1：%2\n记录暂存在内存中，写入恢复后自动保存。")
                                        .arg(QString::fromStdString(recorder->Writer().Path()), problem),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open(); // the station keeps testing
    }
    recordsFailing_ = failing;
    // The status is refreshed at once, so the warning appears or disappears without waiting for
    // the timer.
    UpdateRecordsStatus();
}

void CVorlaineDlg::ResetYieldCounters()
{
    if (recorder)
        recorder->Counters().Reset();
    // The status line is refreshed even without a recorder.
    UpdateRecordsStatus();
}

void CVorlaineDlg::ExportTestRecords()
{
    CRecordsRangeDlg range(this);
    if (range.exec() != QDialog::Accepted)
        return;
    // The name says in which zone the range was chosen; the stamps inside are UTC.
    const QString name = QDir::home().filePath(range.SuggestedFileName());
    QString path = QFileDialog::getSaveFileName(this, QString(), name, tr("CSV 文件(*.csv);;所有文件(*)"));
    if (path.isEmpty())
        return;
    // ".csv" is added only when there is no suffix: "out" becomes "out.csv", while "out.txt" stays
    // as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    ExportTestRecordsTo(path, range.SinceMs(), range.UntilMs());
}

bool CVorlaineDlg::ExportTestRecordsTo(const QString& csvPath, std::int64_t sinceMs, std::int64_t untilMs)
{
    if (!recorder)
        return false;
    // What has been judged so far belongs in the export: placements still open are not records yet.
    // Records the store cannot take yet are exported from the writer's memory and spill file.
    recorder->Writer().Flush(std::chrono::seconds(2));

    QProgressDialog progress(tr("正在导出测试记录…"), tr("取消"), 0, 100, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // The worker captures these locals by reference; the join below keeps them alive until it has
    // ended.
    std::atomic<std::int64_t> done{0}, total{0};
    std::atomic<bool> cancel{false}, finished{false};
    ExportResult result;
    const RecordWriter& writer = recorder->Writer();
    std::thread worker([&] {
        result = ExportRecords(writer, sinceMs, untilMs, csvPath.toStdString(), [&](std::int64_t d, std::int64_t t) {
            done = d;
            total = t;
            // Returns false once the operator cancels or the window closes, which is how the
            // export is asked to stop.
            return !cancel.load();
        });
        finished = true;
    });
    while (!finished) {
        const std::int64_t t = total;
        // Example: 250 of 1000 rows shows 25; while total is still 0 the bar stays at 0.
        progress.setValue(t > 0 ? static_cast<int>(done * 100 / t) : 0);
        if (progress.wasCanceled() || closing_) // the program is ending: no half file, no question
            cancel = true;
        // The UI keeps handling events for up to 50 ms per turn; the 20 ms sleep keeps the loop
        // from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    progress.reset();
    // A cancelled export, or one cut short by closing, ends without any message box.
    if (result.cancelled || closing_)
        return result.ok;
    if (!result.ok) {
        QMessageBox::warning(this, QStringLiteral("Vorlaine"),
                             tr("测试记录导出失败：%1").arg(QString::fromStdString(result.error)));
        return false;
    }
    QString text = tr("已导出 %1 条测试记录到 %2").arg(result.rows).arg(csvPath);
    // Rows taken from the writer's memory or spill file are counted separately, so the operator
    // knows they are not yet in the database.
    if (result.unstored > 0)
        text += tr("\n其中 %1 条尚未写入数据库，取自内存或转存文件。").arg(result.unstored);
    QMessageBox::information(this, QStringLiteral("Vorlaine"), text);
    return true;
}
