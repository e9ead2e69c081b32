#include "tools/chargersim/charger_model.h"

#include "charger_comm/qx_link.h"

namespace chargersim {

namespace {

// The board's answer to a command or channel it does not accept.
Reply Refusal() { return Reply{"$W*"}; }

}  // namespace

ChargerModel::ChargerModel() {
  AddCommand("STATUS", [this](const QByteArray& args) -> std::optional<Reply> {
    if (!args.isEmpty()) return Refusal();
    return Reply{"$" + StatusPayload() + "*"};
  }, "$STATUS*  status of the board (layout below)");
}

void ChargerModel::AddCommand(const QByteArray& prefix, Handler handler, const QString& help) {
  commands_.append(Command{prefix, std::move(handler), help});
}

std::optional<Reply> ChargerModel::Answer(const QByteArray& payload) const {
  const Command* best = nullptr;
  for (const Command& c : commands_) {
    if (payload.startsWith(c.prefix) && (!best || c.prefix.size() > best->prefix.size())) best = &c;
  }
  if (!best) return Refusal();
  return best->handler(payload.mid(best->prefix.size()));
}

QByteArray ChargerModel::StatusPayload() const {
  const DirectBoardStatus& s = status_;
  QList<int> f;
  f << s.channelCount;
  for (int i = 0; i < s.channelCount && i < 4; ++i) f << s.channelStatus[i];
  const int auxWire = s.auxCurrentMa & 0xFFFF;  // signed mA sent as unsigned 16-bit
  if (s.channelCount == 4) {
    f << s.stateHigh << s.stateLow << s.chargerState << auxWire << s.auxVoltage;
    if (s.extended) f << s.powerWord;
  } else if (s.extended) {
    f << s.stateHigh << s.stateLow << s.chargerState << auxWire << s.auxVoltage << s.powerWord;
  } else {
    f << s.stateHigh << s.chargerState << auxWire << s.auxVoltage;
  }
  QByteArray out;
  for (int i = 0; i < f.size(); ++i) {
    if (i) out += ',';
    out += QByteArray::number(f[i]);
  }
  return out;
}

const QList<ChargerModel::Field>& ChargerModel::Fields() {
  static const QList<Field> fields = [] {
    QList<Field> l;
    l.append({"channels", [](DirectBoardStatus& s) { return &s.channelCount; }, 2, 4,
              "channel count of the board, 2 or 4"});
    l.append({"extended", [](DirectBoardStatus& s) { return &s.extended; }, 0, 1,
              "1: extended status layout, 0: classic"});
    for (int i = 0; i < 4; ++i) {
      l.append({QStringLiteral("status%1").arg(i + 1),
                [i](DirectBoardStatus& s) { return &s.channelStatus[i]; }, 0, 255,
                QStringLiteral("status bit field of channel %1").arg(i + 1)});
    }
    l.append({"state12", [](DirectBoardStatus& s) { return &s.stateHigh; }, 0, 255,
              "state number of channels 1 and 2"});
    l.append({"state34", [](DirectBoardStatus& s) { return &s.stateLow; }, 0, 255,
              "state number of channels 3 and 4"});
    l.append({"chargerstate", [](DirectBoardStatus& s) { return &s.chargerState; }, 0, 65535,
              "charger state (classic: state number; extended: bit number)"});
    l.append({"auxcurrent", [](DirectBoardStatus& s) { return &s.auxCurrentMa; }, -32768, 32767,
              "AUX current in mA"});
    l.append({"auxvoltage", [](DirectBoardStatus& s) { return &s.auxVoltage; }, 0, 65535,
              "AUX voltage (classic: 10 mV units; extended: mV)"});
    l.append({"powerword", [](DirectBoardStatus& s) { return &s.powerWord; }, 0, 65535,
              "power-unit bits (extended layout only)"});
    return l;
  }();
  return fields;
}

bool ChargerModel::SetField(const QString& name, const QString& value, QString* why) {
  for (const Field& f : Fields()) {
    if (f.name != name) continue;
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < f.min || v > f.max) {
      *why = QStringLiteral("%1 takes a whole number from %2 to %3").arg(name).arg(f.min).arg(f.max);
      return false;
    }
    if (name == QLatin1String("channels") && v != 2 && v != 4) {
      *why = QStringLiteral("channels is 2 or 4");
      return false;
    }
    *f.value(status_) = v;
    return true;
  }
  *why = QStringLiteral("no field %1 (fields: %2)").arg(name, FieldNames().join(' '));
  return false;
}

bool ChargerModel::GetField(const QString& name, QString* value, QString* why) const {
  for (const Field& f : Fields()) {
    if (f.name != name) continue;
    *value = QString::number(*f.value(const_cast<DirectBoardStatus&>(status_)));
    return true;
  }
  *why = QStringLiteral("no field %1 (fields: %2)").arg(name, FieldNames().join(' '));
  return false;
}

QStringList ChargerModel::FieldNames() const {
  QStringList names;
  for (const Field& f : Fields()) names << f.name;
  return names;
}

QString ModelHelp() {
  ChargerModel model;
  QString out = QStringLiteral("Commands a charger answers (any other is refused with $W*):\n");
  for (const ChargerModel::Command& c : model.Commands()) out += "  " + c.help + "\n";
  out += QStringLiteral(
      "\nStatus reply of a direct board: $ fields * checksum CR LF, fields separated by commas:\n"
      "  2 channels, classic:  n,s1,s2,state12,chargerstate,aux_mA,aux_10mV\n"
      "  2 channels, extended: n,s1,s2,state12,state34,chargerstate,aux_mA,aux_mV,powerword\n"
      "  4 channels:           n,s1,s2,s3,s4,state12,state34,chargerstate,aux_mA,aux_voltage"
      "[,powerword if extended]\n"
      "  The AUX current goes out as an unsigned 16-bit number.\n"
      "  Default: a 2-channel classic board charging two batteries at constant current\n"
      "  (status 3, state 8), charger idle, AUX 150 mA at 12.5 V:\n");
  out += "    " + mQXProtocol::BuildFrame("$" + QString::fromLatin1(model.StatusPayload()) + "*").trimmed() +
         " CR LF\n";
  out += QStringLiteral("\nData fields (control command set/get):\n");
  for (const ChargerModel::Field& f : ChargerModel::Fields())
    out += QStringLiteral("  %1 %2\n").arg(f.name, -14).arg(f.help);
  return out;
}

}  // namespace chargersim
