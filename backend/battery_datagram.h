// The live values of one battery as a UDP datagram, for listeners elsewhere
// on the local network. One line of single-byte text (Latin-1, so "°" is the
// byte 0xB0), no terminator, 19 fields joined by "|":
//
//    1  "$ORVANE"
//    2  time stamp: short date, a blank, long time without the time zone
//   3-16 the channel's battery grid rows 1 to 14 (status, model, serial, full
//        capacity, state of charge, time to full, current, pack voltage,
//        cells 1 to 4, temperature, cycle count)
//  17-18 the charger grid's model and serial
//   19  the channel, 1 to 8
//
// Grid texts go as shown, without leading and trailing blanks and without
// escaping; a cell never filled gives an empty field.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

class FlexGridModel;

namespace BatteryDatagram {

inline constexpr char kTag[] = "$ORVANE";
inline constexpr int kFieldCount = 19;
// Battery grid rows that go out; the debug rows below them never do.
inline constexpr int kFirstRow = 1;
inline constexpr int kLastRow = 14;

// A long time format of the locale without its time-zone part ("t") and the
// blank or brackets that set it apart; quoted text stays as it is.
QString TimeFormatWithoutZone(const QString& longTimeFormat);

// Field 2 for the moment now in the locale's formats.
QString TimeStamp(const QDateTime& now, const QLocale& locale);

// The datagram of channel (1 to 8) from the grids' texts. A character that
// Latin-1 cannot hold becomes "?".
QByteArray Text(const FlexGridModel& batteryGrid, const FlexGridModel& chargerGrid, int channel,
                const QString& timeStamp);

// The port a datagram goes to: the monitor-link record's port when it lies
// in 1 to 65535, else 0 (nothing is sent).
quint16 DestinationPort(qint32 recordPort);

}  // namespace BatteryDatagram
