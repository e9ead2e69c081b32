// Looking for the charger once a second, and the display of a charger once
// it is identified: its name, picture, grids and the window shaped to its
// channels.
#include "backend/backend_rules.h"
#include "backend/form_units.h"
#include "backend/frm_main.h"
#include "backend/mlibrary_scrollbars.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"

namespace {

using namespace mShareData;

constexpr int32_t kLampLooking = WinRGB(255, 0, 0);
constexpr int32_t kLampIdle = WinRGB(0, 0, 0);
constexpr int32_t kIdentifiedText = WinRGB(33, 174, 212);
constexpr int32_t kScrollBarTw = 240;

// A stored window position in whole twips; the default when none is stored
// or the stored text is no number.
int32_t StoredTwips(const QString& section, const char* key, int32_t defaultValue) {
  const QString text = mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane), section,
                                            QLatin1String(key), QString::number(defaultValue));
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || v < -1e9 || v > 1e9) return defaultValue;
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

void frmMain::tmrCharger_Timer() {
  // DetectCharger waits for the reply while events go on; a tick that falls
  // due meanwhile is left out.
  mLibrary::ReentryGuard guard(detectBusy_);
  if (!guard.entered() || NoDevice) return;
  // Without a charger no poll tick runs: charge records still to be written
  // are tried here.
  WritePendingCharges();
  SetActivityColor(kLampLooking);
  if (WhileAwaitingCharger([this] { return mQXProtocol::DetectCharger(ChargerLink, ChargerInfo); })) {
    tmrCharger->stop();
    WriteStatusMsg(QStringLiteral("Charger detected"));
    OnChargerDetected();
    tmrRead->start();
    MissCount = 0;
  } else {
    WriteStatusMsg(QStringLiteral("Waiting for a charger to be connected"));
  }
  SetActivityColor(kLampIdle);
}

void frmMain::SetActivityColor(int32_t colour) {
  lblActivity->setStyleSheet(ColourSheet("background-color", colour) +
                             QStringLiteral("border: 1px solid black;"));
  lblActivity->repaint();
}

void frmMain::OnChargerDetected() {
  mQXProtocol::ReadChargerInfo(ChargerLink, ChargerInfo);
  ShowIdentifiedCharger();
}

void frmMain::RetryChargerChannels() {
  // Only the channel count is waited for: another field that failed (a board
  // version of "???") is shown as it came and not read again.
  mQXProtocol::ReadChargerInfo(ChargerLink, ChargerInfo);
  if (ChargerInfo.ChannelCount > 0) ShowIdentifiedCharger();
}

void frmMain::ShowIdentifiedCharger() {
  ShowChargerInfo();

  if (Slot >= 0 && Slot < kSlotCount) {
    MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
    rec.ChargerModel = ChargerInfo.Model;
    rec.ChargerSerial = ChargerInfo.Serial;
    rec.ChargerOnline = 1;
    SetHeartbeat(rec, Clock().Now());
    WriteSharedMap01(Slot, MonitorField::ChargerModel | MonitorField::ChargerSerial |
                               MonitorField::ChargerOnline | MonitorField::Heartbeat);
    StopAllSampling();
  }

  lblTitle->setText(ChargerInfo.Model);
  PaintTitle(kIdentifiedText);
  NameBoxes(ChargerInfo.Model, ChargerInfo.Serial);

  FlexGridModel* m = grBat->Model();
  grBat->SetRedraw(false);
  BatGridColsWidth = m->ColWidth(0);
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    if (ChargerInfo.ChannelMap[ch] > 0) {
      m->SetColWidth(ch, kBatteryColumnWidthTw);
      SetChartButtonPicture(ch, true);
    } else {
      m->SetColWidth(ch, 0);
      m->SetPicture(0, ch, QString(), Qt::AlignRight | Qt::AlignVCenter);
    }
    BatGridColsWidth += m->ColWidth(ch) + 2;
    ClearBatteryColumn(ch);
  }
  ResetBatteryColumnColours();
  HiddenLeadingColumns = 0;
  while (HiddenLeadingColumns < ::kChannelCount && m->ColWidth(HiddenLeadingColumns + 1) == 0)
    ++HiddenLeadingColumns;

  // The grid shrinks to its content, and never grows here.
  const int32_t needW = BatGridColsWidth + (mLibrary::HasVScrollBar(grBat) ? kScrollBarTw : 0);
  if (WidthTw(grBat) > needW) SetWidthTw(grBat, needW);
  const int32_t needH = BatGridRowsHeight + (mLibrary::HasHScrollBar(grBat) ? kScrollBarTw : 0);
  if (HeightTw(grBat) > needH) SetHeightTw(grBat, needH);
  grBat->SetRedraw(true);

  // Position and size remembered for this model, in twips of the outer window.
  const QString section = settingskeys::BackendSection(ChargerInfo.Model);
  const int32_t channels = ChargerInfo.ChannelCount;
  const int32_t topTw = StoredTwips(section, settingskeys::kKeyTop, 500);
  const int32_t leftTw = StoredTwips(section, settingskeys::kKeyLeft, 500);
  const int32_t widthTw =
      StoredTwips(section, settingskeys::kKeyWidth, DefaultWindowWidthTw(channels));
  const int32_t heightTw =
      StoredTwips(section, settingskeys::kKeyHeight, DefaultWindowHeightTw(channels));
  const QSize frameExtra = frameGeometry().size() - size();
  // The remembered place wins over the centring of the first show.
  centred_ = true;
  move(pos().x(), TwipsToNearestPixel(topTw));
  move(TwipsToNearestPixel(leftTw), pos().y());
  resize(std::max(1, TwipsToNearestPixel(widthTw) - frameExtra.width()), height());
  resize(width(), std::max(1, TwipsToNearestPixel(heightTw) - frameExtra.height()));

  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) LeaveSessionCharge(ch);
  ClearBatteryRecord(true, 0);
  SetGridCellRange(grBat, kIdentifiedText, 1, m->Rows() - 1, 1, m->Cols() - 1);

  const QString key = ChargerPictureKey(ChargerInfo.Model);
  QPixmap picture = key.isEmpty() ? QPixmap() : ImageList1.Picture(key);
  if (picture.isNull()) picture = ImageList1.Picture(QStringLiteral("NOIMG"));
  imgCharger->setPixmap(picture);
  // An image control takes the size of its picture.
  imgCharger->resize(picture.size());

  const int32_t r = LeftTw(grCharger) + WidthTw(grCharger);
  const int32_t clientW = PixelsToTwips(width());
  const int32_t clientH = PixelsToTwips(height());
  SetLeftTw(imgCharger, r + (clientW - r) / 2.0 - WidthTw(imgCharger) / 2.0);
  SetTopTw(imgCharger, clientH - HeightTw(imgCharger) - 50 - HeightTw(MainStatBar));
  imgCharger->setVisible(true);
  if (ExclamBtn) ExclamBtn->BuddyHasMoved();

  LastFwCheck = Clock().Now().addSecs(-5 * 60);
}

void frmMain::ShowChargerInfo() {
  FlexGridModel* m = grCharger->Model();
  SetGridCellRange(grCharger, kIdentifiedText, 1, m->Rows() - 1, 1, m->Cols() - 1);
  m->SetTextMatrix(1, 1, ChargerInfo.Model);
  m->SetTextMatrix(2, 1, ChargerInfo.Serial);
  m->SetTextMatrix(3, 1, QString::number(ChargerInfo.ChannelCount));
  m->SetTextMatrix(4, 1, ChargerInfo.FirmwareText);
}

void frmMain::ShowAuxStatus() {
  FlexGridModel* m = grAux->Model();
  SetGridCellRange(grAux, kIdentifiedText, 1, m->Rows() - 1, 1, m->Cols() - 1);
  const AuxTexts t = AuxStatusTexts(ChargerInfo.AuxVoltageMv, ChargerInfo.AuxCurrentMa);
  m->SetTextMatrix(1, 1, mQXProtocol::ChargerStateText(ChargerInfo));
  m->SetTextMatrix(2, 1, t.Voltage);
  m->SetTextMatrix(3, 1, t.Current);
  m->SetTextMatrix(4, 1, t.Power);
}

void frmMain::ClearBatteryColumn(int32_t Channel) {
  if (Channel < 1 || Channel > ::kChannelCount) return;
  ClearGridRange(grBat, 1, grBat->Model()->Rows() - 1, Channel, Channel);
}
