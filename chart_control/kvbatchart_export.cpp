// The control's two exports: the rows of the last refresh as a CSV file and
// the picture of the chart on screen as a GIF file. Both ask for the file in
// the save dialog, start in DefaultDir and remember the chosen folder.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "chart_control/kvbatchart_impl.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"

namespace glimora {

namespace {

struct SaveDialog {
  const char* fileName;
  const char* title;
  const char* filter;
};
const SaveDialog kCsvDialog{"Chartdata.csv", "Select a file to export the actual data to",
                            "CSV file (*.csv)"};
const SaveDialog kPictureDialog{"Chartimage.gif", "Save the chart as a GIF image",
                                "GIF Image file (*.gif)"};

// Error numbers of the CSV export, those of the classic file runtime.
constexpr qint64 kErrDiskFull = 61;
constexpr qint64 kErrDeviceIo = 57;
constexpr qint64 kErrFileAccess = 75;

// Lines are gathered into blocks of about this many bytes before each write.
constexpr qsizetype kBlockBytes = 64 * 1024;

// A value as the CSV file holds it: empty for a null; otherwise in the C
// locale (a decimal comma would split the value into two cells) and in the
// shortest form that reads back the same number, never with an exponent.
QByteArray CsvValue(double value) {
  if (std::isnan(value)) return QByteArray();
  return QByteArray::number(value, 'f', QLocale::FloatingPointShortest);
}

}  // namespace

QString CsvHeaderField(const QString& name) {
  static const QRegularExpression special(QStringLiteral("[,\"\r\n]"));
  if (!name.contains(special)) return name;
  return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
         QLatin1Char('"');
}

void KvBatChartImpl::cmdSaveData_Click() { ExportCSV(); }

void KvBatChartImpl::cmdSavePic_Click() {
  const QString name = AskImageFileName();
  if (name.isEmpty()) return;
  const std::shared_ptr<chartkit::Chart> chart = ChartViewer[SelectedChart == 1 ? 1 : 0]->GetChart();
  bool saved = false;
  // A viewer without a chart yet (the tools were switched on before any
  // data) has nothing to write: told as a failure.
  if (chart) {
    try {
      saved = chart->makeChart(name);
    } catch (const std::exception&) {
      saved = false;
    }
  }
  if (!saved)
    mUi::MsgBox(QStringLiteral("Error saving file: ") + name, mUi::Buttons::OK,
                mUi::Icon::Critical, std::nullopt, QLatin1String(kTitle), UserControl);
}

// The save dialog of one export; the chosen folder becomes DefaultDir and the
// setting. "" when cancelled, and then nothing changes.
static QString AskSaveFile(KvBatChartImpl& c, const SaveDialog& dialog) {
  const QString folder = c.DefaultDir.isEmpty() ? LibraryFolder() : c.DefaultDir;
  // The overwrite question is the dialog's own; no suffix is added to a name
  // typed without one.
  const QString chosen =
      mUi::GetSaveFileName(c.UserControl, QLatin1String(dialog.title),
                           QDir(folder).filePath(QLatin1String(dialog.fileName)),
                           QLatin1String(dialog.filter));
  if (chosen.isEmpty()) return QString();
  c.DefaultDir = mLibrary::ExtractFolder(chosen);
  // Settings that cannot be written lose only the folder for the next
  // session; the file the user chose is still written.
  mLibrary::SaveSetting(QLatin1String(settingskeys::kAppKvBatChart),
                        QLatin1String(settingskeys::kSectionStartup),
                        QLatin1String(settingskeys::kKeyDefaultDir), c.DefaultDir);
  return chosen;
}

QString KvBatChartImpl::AskImageFileName() { return AskSaveFile(*this, kPictureDialog); }

void KvBatChartImpl::ExportCSV() {
  if (DataRecordset.State() != 1) {
    mUi::MsgBox(QStringLiteral("No data to save"), mUi::Buttons::OK, mUi::Icon::None,
                std::nullopt, QLatin1String(kTitle), UserControl);
    return;
  }
  const QString path = AskSaveFile(*this, kCsvDialog);
  if (path.isEmpty()) return;

  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restorePointer = qScopeGuard([] { QApplication::restoreOverrideCursor(); });

  // The rows of the last refresh: the eight columns the control keeps, and
  // any further column (the phase of a charge log) from the column table of
  // that refresh. Rows the back-end added since are not in them.
  const QStringList fields = DataRecordset.FieldNames();
  const chartkit::DoubleArray* const kept[kSampleColumns] = {&ColSec, &ColV,  &ColI,  &ColV1,
                                                             &ColV2,  &ColV3, &ColV4, &ColT};
  std::vector<const chartkit::DoubleArray*> columns;
  for (int c = 0; c < fields.size(); ++c) {
    if (c < kSampleColumns)
      columns.push_back(kept[c]);
    else if (SampleTable && c < SampleTable->columnCount())
      columns.push_back(&SampleTable->GetColumn(c));
    else
      columns.push_back(nullptr);
  }
  size_t rows = size_t(std::max(SampleCount, 0));
  for (const chartkit::DoubleArray* column : columns)
    if (column) rows = std::min(rows, column->size());

  // Written aside and put in the place of the chosen file only once whole:
  // a failure leaves a file already there as it was. Unbuffered, so that a
  // failing write leaves its cause (a full disk) in errno.
  QSaveFile out(path);
  // Told once; the export ends there.
  const auto fail = [&](qint64 number) {
    const int cause = errno;
    const QString description =
        (cause != 0 ? QString::fromLocal8Bit(std::strerror(cause)) : out.errorString()) +
        QStringLiteral(" (") + path + ')';
    out.cancelWriting();
    mUi::MsgBox(mUi::ErrorText(QStringLiteral("ExportCSV"), description,
                               cause == ENOSPC ? kErrDiskFull : number),
                mUi::Buttons::OK, mUi::Icon::None, std::nullopt, QLatin1String(kTitle),
                UserControl);
  };
  errno = 0;
  if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(kErrFileAccess);

  QByteArray block;
  block.reserve(kBlockBytes + 1024);
  const auto flush = [&] {
    errno = 0;
    const bool written = out.write(block) == block.size();
    block.clear();
    return written;
  };

  QStringList header;
  for (const QString& name : fields) header.append(CsvHeaderField(name));
  block += header.join(QLatin1Char(',')).toLocal8Bit();
  block += "\r\n";
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) block += ',';
      if (columns[c]) block += CsvValue((*columns[c])[r]);
    }
    block += "\r\n";
    if (block.size() >= kBlockBytes && !flush()) return fail(kErrDeviceIo);
  }
  if (!flush()) return fail(kErrDeviceIo);
  errno = 0;
  if (!out.commit()) fail(kErrFileAccess);
}

}  // namespace glimora
