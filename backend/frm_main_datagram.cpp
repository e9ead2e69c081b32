// The battery datagrams of the poll tick: built from the texts the grids
// already show, broadcast on the port the monitor put into the slot's record.
#include <QUdpSocket>

#include "backend/battery_datagram.h"
#include "backend/frm_main.h"
#include "common/mshare_data.h"
#include "common/text_blanks.h"

namespace BatteryDatagram {

QString TimeFormatWithoutZone(const QString& longTimeFormat) {
  const QString& f = longTimeFormat;
  const qsizetype n = f.size();
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = f.at(i);
    if (c == QLatin1Char('\'')) {
      quoted = !quoted;
      out += c;
      continue;
    }
    if (quoted || c != QLatin1Char('t')) {
      out += c;
      continue;
    }
    while (i + 1 < n && f.at(i + 1) == QLatin1Char('t')) ++i;
    if (out.endsWith(QLatin1Char('(')) && i + 1 < n && f.at(i + 1) == QLatin1Char(')')) {
      out.chop(1);
      ++i;
    }
    while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
    if (out.isEmpty())
      while (i + 1 < n && f.at(i + 1).isSpace()) ++i;
  }
  return out;
}

QString TimeStamp(const QDateTime& now, const QLocale& locale) {
  return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(now.time(), TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

QByteArray Text(const FlexGridModel& batteryGrid, const FlexGridModel& chargerGrid, int channel,
                const QString& timeStamp) {
  using textblanks::TrimBlanks;
  const QChar bar = QLatin1Char('|');
  QString text = QLatin1String(kTag) + bar + timeStamp;
  for (int row = kFirstRow; row <= kLastRow; ++row)
    text += bar + TrimBlanks(batteryGrid.TextMatrix(row, channel));
  text += bar + TrimBlanks(chargerGrid.TextMatrix(1, 1)) + bar + TrimBlanks(chargerGrid.TextMatrix(2, 1)) +
          bar + QString::number(channel);
  return text.toLatin1();
}

quint16 DestinationPort(qint32 recordPort) {
  return recordPort >= 1 && recordPort <= 65535 ? static_cast<quint16>(recordPort) : 0;
}

}  // namespace BatteryDatagram

void frmMain::SendBatteryDatagram(int16_t Channel) {
  if (Channel < 1 || Channel > ::kChannelCount || Slot < 0 || Slot >= mShareData::kSlotCount) return;
  const QByteArray datagram =
      BatteryDatagram::Text(*grBat->Model(), *grCharger->Model(), Channel,
                            BatteryDatagram::TimeStamp(Clock().Now(), QLocale()));
  // The record as the map tick last read it: a new port counts from the next datagram.
  const quint16 port = BatteryDatagram::DestinationPort(mShareData::MonitorLinkRecs[Slot].UdpPort);
  if (port == 0 || !wskDataOut) return;
  wskRemotePort = port;
  // Nobody answers and nothing is reported: a datagram that cannot go is lost,
  // the next tick sends again.
  wskDataOut->writeDatagram(datagram, wskRemoteHost, wskRemotePort);
}
