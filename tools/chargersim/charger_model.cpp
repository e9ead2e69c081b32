/*
 * Simulates the replies of a battery charger: a direct board of one of three kinds, or a control
 * unit with two boards behind it. Reset fills one unit and two boards with a kind's defaults.
 * Answer sends each frame payload through Dispatch to the handler registered for its longest
 * matching prefix, and that handler reads or changes the same state. The control interface reaches
 * this state through the Field table, whose patterns SetField and GetField match by name. While a
 * target is flashing, BootLoaderTakes and BootLoaderBlock handle its lines and apply fwafter on
 * the end-of-file block, and ModelHelp builds its help text from the same command and field
 * tables.
 */
#include "tools/chargersim/charger_model.h"

#include <QRegularExpression>

#include <cctype>

#include "charger_comm/qx_link.h"

namespace chargersim {

namespace {

// A board refuses with "$W*" and the unit with "$HMI_W*"; UnitDone is the unit's acknowledgement,
// and Framed puts any payload between "$" and "*".
Reply BoardRefusal() { return Reply{"$W*"}; }
Reply UnitRefusal() { return Reply{"$HMI_W*"}; }
Reply UnitDone() { return Reply{"$HMI_O*"}; }
Reply Framed(const QByteArray& payload) { return Reply{"$" + payload + "*"}; }

// A whole decimal number that fills the text; false otherwise.
bool WholeNumber(const QByteArray& text, int min, int max, int* value) {
  // Only plain digits pass, so a sign, a blank or a hex letter is refused before toInt runs; toInt
  // can still fail on a digit run too large for int. With range 0..999, "007" gives 7 and "-1" is
  // refused.
  if (text.isEmpty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < min || v > max) return false;
  *value = v;
  return true;
}

// {2, 3, 3} becomes "2,3,3"; an empty list gives an empty text.
QByteArray Join(const QList<qint64>& fields) {
  QByteArray out;
  for (int i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += QByteArray::number(fields[i]);
  }
  return out;
}

// The number at the start of a text, blanks before it skipped; 0 when none.
qint64 LeadingNumber(const QByteArray& text) {
  // The digit loop stops at the first non-digit and also stops taking digits once the value
  // reaches 2^40, so a long digit run cannot overflow. "00120" gives 120, " 7x" gives 7, "abc"
  // gives 0.
  qint64 v = 0;
  int i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < (qint64{1} << 40); ++i)
    v = v * 10 + (text[i] - '0');
  return v;
}

// Front channel named by a digit of a ten-digit configuration code.
int FrontOfDigit(int digit) {
  // Indexed by the digit itself, as the help text lists it; digits 0 and 7 give 0, which no front
  // channel matches because fronts start at 1.
  static const int kFront[10] = {0, 5, 6, 7, 8, 3, 4, 0, 2, 1};
  return kFront[digit];
}

// Parameters of a direct board: model, ident 2, ident 3, date DDMMYY, serial, version.
struct ParamSet {
  // Parameter numbers for each identity item; a 0 in a slot means the set has no such parameter,
  // and FillParams and DirectParam treat it as absent.
  int model, ident2, ident3, date, serial, version;
};
constexpr ParamSet kClassic2{24, 22, 23, 25, 26, 27};
constexpr ParamSet kExtended2{45, 43, 44, 46, 47, 0};  // version by $VERSIO
constexpr ParamSet kFourChannel{36, 34, 35, 37, 38, 39};
// The control unit's own: version 1, ident 2 and 3, model 4, date 5, serial 6.
constexpr ParamSet kUnitParams{4, 2, 3, 5, 6, 1};
// The unit parameter that holds the configuration code read by ExtendedLayout, BoardPresent and
// FrontChannel.
constexpr int kUnitConfigParam = 7;
// A 4-channel board also names its serial in parameter 47, the first one
// asked when a charger is looked for.
constexpr int kProbeSerialParam = 47;
// A board behind a unit names its circuit board in parameter 1: the gateway
// set-up reads it before and through the gateway to prove the route.
constexpr int kBoardIdParam = 1;

// A block of one or more Intel HEX records run together: each ":" LL AAAA TT
// data CC in hex digits of either case, where the bytes LL..CC add up to 0
// modulo 256. *eof tells whether one of them is the end-of-file record (type
// 01); what follows it in the block is not looked at.
bool SoundHexBlock(const QByteArray& block, bool* eof) {
  *eof = false;
  // Reads two hex digits at a position. The isxdigit checks refuse a sign or a blank that toInt
  // with base 16 would otherwise accept. The size check comes before the indexing, so a record cut
  // short fails instead of reading past the end.
  auto byteAt = [&block](qsizetype at, int* value) {
    bool ok = false;
    *value = block.mid(at, 2).toInt(&ok, 16);
    return ok && at + 2 <= block.size() && std::isxdigit(uchar(block[at])) &&
           std::isxdigit(uchar(block[at + 1]));
  };
  qsizetype pos = 0;
  // An empty line is not a block.
  if (block.isEmpty()) return false;
  while (pos < block.size()) {
    int count, value;
    // Each record must start with ':' exactly where the previous one ended, so any stray character
    // between records fails the whole block.
    if (block[pos] != ':' || !byteAt(pos + 1, &count)) return false;
    // Example: the end-of-file record ":00000001FF" has count 0, so bytes is 5 and the record
    // spans 1 + 10 characters.
    const qsizetype bytes = count + 5;  // count, address (2), type, data, checksum
    // A record whose count claims more digits than the line holds is refused before any of its
    // bytes are read.
    if (pos + 1 + 2 * bytes > block.size()) return false;
    int sum = 0, type = 0;
    for (qsizetype i = 0; i < bytes; ++i) {
      if (!byteAt(pos + 1 + 2 * i, &value)) return false;
      // Byte index 3, after the count and the two address bytes, is the record type.
      if (i == 3) type = value;
      sum += value;
    }
    // For ":00000001FF" the bytes 00+00+00+01+FF add up to 0x100, whose low byte is 0, so the
    // record passes; changing any one digit makes the sum fail.
    if ((sum & 0xFF) != 0) return false;
    // The block is accepted as soon as the end-of-file record is seen, without checking anything
    // after it.
    if (type == 1) {
      *eof = true;
      return true;
    }
    pos += 1 + 2 * bytes;
  }
  return true;
}

// Writes one identity into a parameter map using the numbers of the given set. Ident2, ident3 and
// the date are the same fixed texts for every kind. The version is written only when the set has a
// version parameter, so a direct2e board keeps its version in Board::version alone.
void FillParams(QMap<int, QByteArray>& params, const ParamSet& p, const QByteArray& model,
                const QByteArray& serial, const QByteArray& version) {
  params[p.model] = model;
  params[p.ident2] = "SIM-CHARGER";
  params[p.ident3] = "REV-B";
  params[p.date] = "150324";
  params[p.serial] = serial;
  if (p.version) params[p.version] = version;
}

void FillBattery(Battery& b, int serial) {
  // Resetting first drops any registers and texts set through the control interface. Register 27
  // then works out to 44*512 + 3*32 + 15 = 22639.
  b = Battery();
  // Smart Battery Data registers, decimal numbers.
  b.words = {{8, 2981},    // temperature, 0.1 K (25.0 C)
             {13, 55},     // relative state of charge, %
             {16, 4400},   // full charge capacity, mAh
             {19, 90},     // average time to full, min
             {22, 0x00C0}, // battery status
             {23, 12},     // cycle count
             {24, 4600},   // design capacity, mAh
             {27, (2024 - 1980) * 512 + 3 * 32 + 15},  // manufacture date 2024-03-15
             {28, serial},
             {47, 0},      // pack status
             {60, 0}, {61, 4100}, {62, 4100}, {63, 4100},  // cells 4..1, mV
             {4, 0x0006}}; // FET status ($BATTEM)
  b.texts = {{32, "SIMCELL"}, {33, "SIMPACK-3S"}};
}

void FillBoard(Board& b, int channels, int extended, int boardIndex) {
  // Every board gets four batteries even when it has two channels, so raising channels to 4 later
  // finds filled registers. Serials are 1001 + 10 × board index + slot: board index 1, slot 2
  // gives 1013.
  b = Board();
  b.channelCount = channels;
  b.extended = extended;
  for (int i = 0; i < 4; ++i) FillBattery(b.battery[i], 1001 + boardIndex * 10 + i);
}

// Bit of the charger-state word that says a front channel's battery feeds the AUX port.
int AuxFeedBit(int front) {
  // Only fronts 1 to 4 have a bit; the -1 for the others lets SetPhase refuse phase 13 on fronts 5
  // to 8.
  switch (front) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 6;
    case 4: return 7;
    default: return -1;
  }
}

}  // namespace

// These names are the values the kind field accepts through KindFromName; the empty return is
// reached only for a value outside the enum.
QString KindName(Kind kind) {
  switch (kind) {
    case Kind::Direct2Classic: return QStringLiteral("direct2c");
    case Kind::Direct2Extended: return QStringLiteral("direct2e");
    case Kind::Direct4: return QStringLiteral("direct4");
    case Kind::Unit: return QStringLiteral("unit");
  }
  return {};
}

bool KindFromName(const QString& name, Kind* kind) {
  // Compares against each kind's name in turn, so the accepted names are exactly those KindName
  // produces; *kind is left untouched on failure.
  for (Kind k : {Kind::Direct2Classic, Kind::Direct2Extended, Kind::Direct4, Kind::Unit}) {
    if (KindName(k) == name) {
      *kind = k;
      return true;
    }
  }
  return false;
}

ChargerModel::ChargerModel() {
  // ---- Board commands: answered by the direct board, by a board behind the
  // unit for "$HMI_TOCB,<b>,$<command>*", and by the board of a gateway.
  AddCommand("STATUS", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    // Any text after the command name makes the command unknown to the board.
    if (!args.isEmpty()) return BoardRefusal();
    return Framed(BoardStatus(b));
  }, "$STATUS*            the board's status (layouts below)");
  AddCommand("PARAME", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    int n;
    // The parameter number must be 0..999 written in digits. A number missing from the board's map
    // gets $W*, while one present with an empty value gets "$*".
    if (!WholeNumber(args, 0, 999, &n) || !boards_[b].params.contains(n)) return BoardRefusal();
    return Framed(boards_[b].params.value(n));
  }, "$PARAME<n>*         parameter n: $<value>*; one the board lacks: $W*");
  AddCommand("VERSIO", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    // A board whose version text is empty refuses. Reset sets this text only for direct2e, direct4
    // and the boards of a unit.
    if (!args.isEmpty() || boards_[b].version.isEmpty()) return BoardRefusal();
    return Framed(boards_[b].version);
  }, "$VERSIO*            firmware version: $<version>*; a classic 2-channel board: $W*");
  AddCommand("READTE", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    int ch;
    // The channel range follows channelCount, so "$READTE3*" is refused on a 2-channel board.
    if (!WholeNumber(args, 1, boards_[b].channelCount, &ch)) return BoardRefusal();
    // Bit value 2 of the channel status marks a battery as present; without it the board reports
    // 0, whatever packMv holds.
    const bool present = boards_[b].channelStatus[ch - 1] & 2;
    return Framed(QByteArray::number(present ? boards_[b].battery[ch - 1].packMv : 0));
  }, "$READTE<ch>*        pack voltage in mV, decimal (0 without a battery)");
  AddCommand("READCO", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    int ch;
    if (!WholeNumber(args, 1, boards_[b].channelCount, &ch)) return BoardRefusal();
    const bool present = boards_[b].channelStatus[ch - 1] & 2;
    const int ma = present ? boards_[b].battery[ch - 1].currentMa : 0;
    // Example: a current of -500 mA goes out as 65036.
    return Framed(QByteArray::number(ma & 0xFFFF));
  }, "$READCO<ch>*        current in mA, decimal, the signed value as unsigned 16-bit");
  AddCommand("BATTE", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    // <kind W|M|S><channel letter A..><register as hex digits>
    if (args.size() < 3) return BoardRefusal();
    // For args "WA16": kind W, channel 1, register 0x16 = 22, which answers words[22]. The wire
    // gives the register in hex, while the keys set through bat<k>.reg<n> are decimal.
    const char kind = args[0];
    const int ch = args[1] - 'A' + 1;
    bool ok = false;
    const int reg = args.mid(2).toInt(&ok, 16);
    if ((kind != 'W' && kind != 'M' && kind != 'S') || ch < 1 || ch > boards_[b].channelCount || !ok)
      return BoardRefusal();
    const Battery& bat = boards_[b].battery[ch - 1];
    // An empty channel or an analog battery answers SMBUS_ERROR for every kind, before any
    // register is looked up.
    if (!(boards_[b].channelStatus[ch - 1] & 2) || !bat.smart) return Framed("SMBUS_ERROR");
    if (kind == 'S') return Framed(bat.texts.value(reg));
    // A missing register reads 0, except 9 and 10, which fall back to the live pack voltage and
    // current. Setting voltage or current therefore also moves those registers, unless a stored
    // register takes precedence.
    qint64 v = bat.words.value(reg);
    if (!bat.words.contains(reg) && reg == 9) v = bat.packMv;
    if (!bat.words.contains(reg) && reg == 10) v = bat.currentMa;
    // A word read keeps the low 16 bits as four upper-case hex digits: -1 becomes FFFF and 0x00C0
    // stays 00C0. M keeps 32 bits as eight digits.
    if (kind == 'W') return Framed(QByteArray::number(v & 0xFFFF, 16).toUpper().rightJustified(4, '0'));
    return Framed(QByteArray::number(v & 0xFFFFFFFF, 16).toUpper().rightJustified(8, '0'));
  }, "$BATTE<k><L><reg>*  battery register (k W word, M long, S text; L channel letter A..D;\n"
     "                      reg hex): $<4 hex digits>*, $<8 hex digits>*, $<text>*;\n"
     "                      no or analog battery: $SMBUS_ERROR*");
  AddCommand("DEBUGG", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    int ch;
    if (!WholeNumber(args, 1, boards_[b].channelCount, &ch)) return BoardRefusal();
    const Battery& bat = boards_[b].battery[ch - 1];
    // There is no presence check here, so the debug numbers of an empty channel are still
    // answered.
    return Framed(Join({bat.debug[0], bat.debug[1], bat.debug[2]}));
  }, "$DEBUGG<ch>*        three debug numbers: $<n1>,<n2>,<n3>*");
  AddCommand("BOOTLO", false, [this](int b, const QByteArray& args) -> std::optional<Reply> {
    if (!args.isEmpty()) return BoardRefusal();
    // Only the flag changes: BootLoaderTakes then reports true for this board, whether it is
    // direct or the open gateway board, and this frame gets no reply.
    boards_[b].inBootLoader = true;
    return std::nullopt;
  }, "$BOOTLO*            no reply: the board (direct, or through a gateway) enters its\n"
     "                      boot loader (see Boot loaders)");

  // ---- Control-unit commands.
  AddCommand("HMI_PARAME,", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    int n;
    // The unit's reply carries an HMI_ prefix; with Reset's defaults, unit parameter 6 answers
    // "$HMI_U2412001*".
    if (!WholeNumber(args, 0, 999, &n) || !unit_.params.contains(n)) return UnitRefusal();
    return Framed("HMI_" + unit_.params.value(n));
  }, "$HMI_PARAME,<n>*    unit parameter n: $HMI_<value>*; one it lacks: $HMI_W*");
  AddCommand("HMI_STAT", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    if (!args.isEmpty()) return UnitRefusal();
    return Framed(UnitStatus());
  }, "$HMI_STAT*          status of the unit and its boards (layouts below)");
  AddCommand("HMI_TOCB,", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    // For args "1,$STATUS": the comma is at index 1, the board is 1 and the inner command is
    // "STATUS" after the '$'. The board must be present under the configuration code, and a
    // wrapped BOOTLO is refused so it never reaches the board this way.
    const int comma = args.indexOf(',');
    int b;
    if (comma < 0 || !WholeNumber(args.left(comma), 0, 1, &b) || !BoardPresent(b) ||
        !args.mid(comma + 1).startsWith('$') || args.mid(comma + 2).startsWith("BOOTLO"))
      return UnitRefusal();
    // A board in its boot loader hears no frames.
    if (boards_[b].inBootLoader) return std::nullopt;
    // The board's own reply, refusal included, comes back unchanged; the board number comes from
    // the wrapper.
    return Dispatch(false, b, args.mid(comma + 2));
  }, "$HMI_TOCB,<b>,$<command>*  the board command for board b (0 or 1); the board's reply\n"
     "                      comes back unchanged ($W* included); no such board, or a\n"
     "                      wrapped $BOOTLO*: $HMI_W*; a board in its boot loader: nothing");
  AddCommand("HMI_GWAY_START,", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    int b;
    // Only a board BoardPresent accepts can become the gateway; Answer then reads this number for
    // every following frame.
    if (!WholeNumber(args, 0, 1, &b) || !BoardPresent(b)) return UnitRefusal();
    unit_.gatewayBoard = b;
    return UnitDone();
  }, "$HMI_GWAY_START,<b>*  from now on every frame goes straight to board b: $HMI_O*");
  AddCommand("HMI_GWAY_STOP", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    if (!args.isEmpty()) return UnitRefusal();
    unit_.gatewayBoard = -1;
    return UnitDone();
  }, "$HMI_GWAY_STOP*     ends a gateway session: $HMI_O*");
  AddCommand("HMI_BOOTLO", true, [this](int, const QByteArray& args) -> std::optional<Reply> {
    if (!args.isEmpty()) return UnitRefusal();
    // Any open gateway closes, just as BootLoaderBlock closes it when the unit restarts.
    unit_.gatewayBoard = -1;
    unit_.inBootLoader = true;
    return std::nullopt;
  }, "$HMI_BOOTLO*        no reply: the unit itself enters its boot loader");

  // A new model starts as the classic 2-channel board.
  Reset(Kind::Direct2Classic);
}

void ChargerModel::AddCommand(const QByteArray& prefix, bool unit, Handler handler,
                              const QString& help) {
  // Commands keep the order they were added, which is the order ModelHelp lists them in; Dispatch
  // depends on this order only when two prefixes have equal length, where the first one added
  // wins.
  commands_.append(Command{prefix, unit, std::move(handler), help});
}

std::optional<Reply> ChargerModel::Dispatch(bool unit, int board, const QByteArray& payload) {
  // Refused prefixes take precedence over every command. The refusal fits the side that was asked:
  // $HMI_W* for unit frames, $W* for board frames.
  for (const QByteArray& r : std::as_const(refused_))
    if (payload.startsWith(r)) return unit ? UnitRefusal() : BoardRefusal();
  const Command* best = nullptr;
  // The longest matching prefix on the right side wins, so a command whose name begins a longer
  // one is not taken for it; payload "PARAME24" matches "PARAME" and passes "24" on.
  for (const Command& c : commands_) {
    if (c.unit == unit && payload.startsWith(c.prefix) &&
        (!best || c.prefix.size() > best->prefix.size()))
      best = &c;
  }
  if (!best) return unit ? UnitRefusal() : BoardRefusal();
  // Unit handlers get board -1 and board handlers get the board number; each handler sees only the
  // text after its prefix.
  return best->handler(unit ? -1 : board, payload.mid(best->prefix.size()));
}

std::optional<Reply> ChargerModel::Answer(const QByteArray& payload) {
  // A direct board answers every frame as board 0.
  if (!IsUnit()) return Dispatch(false, 0, payload);
  // In a gateway session every frame but the stop goes to the board as it is.
  if (unit_.gatewayBoard >= 0 && !payload.startsWith("HMI_GWAY_STOP"))
    return Dispatch(false, unit_.gatewayBoard, payload);
  return Dispatch(true, -1, payload);
}

void ChargerModel::Reset(Kind kind) {
  // Everything is rebuilt: the unit state, the refused prefixes and both boards, so any earlier
  // field setting is lost.
  kind_ = kind;
  unit_ = Unit();
  refused_.clear();
  Board& b = boards_[0];
  switch (kind) {
    case Kind::Direct2Classic:
      FillBoard(b, 2, 0, 0);
      FillParams(b.params, kClassic2, "QXPL5", "C2412001", "1.10");
      break;
    case Kind::Direct2Extended:
      FillBoard(b, 2, 1, 0);
      FillParams(b.params, kExtended2, "QXPL5E", "E2412001", "");
      b.version = "2.20";
      // On a direct2e board, stateLow is channel 2's state number (see ReadsStateHigh), and
      // chargerState holds a bit number, not a bit field.
      b.stateLow = 9;
      b.chargerState = 1;  // bit number: section 1 idle on channel 1
      b.auxVoltage = 12500;
      b.powerWord = 0x50;  // 230 V, fan on
      break;
    case Kind::Direct4:
      FillBoard(b, 4, 0, 0);
      FillParams(b.params, kFourChannel, "QXN4D", "F2412001", "1.40");
      b.params[kProbeSerialParam] = "F2412001";
      b.version = "1.40";
      // Both values include bit value 2, so READTE, READCO and BATTE see a battery in channels 3
      // and 4.
      b.channelStatus[2] = 6;
      b.channelStatus[3] = 2;
      b.stateLow = 9;
      break;
    case Kind::Unit:
      for (int i = 0; i < 2; ++i) {
        Board& cb = boards_[i];
        FillBoard(cb, 4, 0, i);
        // Board i gets serial B2412001 or B2412002 and version 1.42 or 1.43. The serial goes into
        // both parameter 38 and parameter 47, and parameter 1 carries "PCB-" followed by the
        // serial.
        const QByteArray serial = "B241200" + QByteArray::number(i + 1);
        FillParams(cb.params, kFourChannel, "QXB4", serial, "1.4" + QByteArray::number(i + 2));
        cb.params[kProbeSerialParam] = serial;
        cb.params[kBoardIdParam] = "PCB-" + serial;
        cb.version = "1.4" + QByteArray::number(i + 2);
        cb.channelStatus[0] = i == 0 ? 3 : 2;
        cb.channelStatus[1] = 2;
        cb.auxCurrentMa = 0;
        cb.auxVoltage = 0;
      }
      FillParams(unit_.params, kUnitParams, "QXN4DM", "U2412001", "3.05");
      // Code C4 gives the unit the extended layout with front channels 1 to 4 (see FrontChannel).
      unit_.params[kUnitConfigParam] = "C4";
      unit_.chargerState = 0x22;  // both sections idle
      unit_.auxVoltage = 24000;
      unit_.powerWord = 0x50;
      break;
  }
  // For the direct kinds, board 1 is never answered on the wire, but it still gets defined
  // contents, so the b2.* fields read filled values.
  if (kind != Kind::Unit) FillBoard(boards_[1], 4, 0, 1);
}

bool ChargerModel::BootLoaderTakes(const QByteArray& line) const {
  // A direct board's boot loader takes every line.
  if (!IsUnit()) return boards_[0].inBootLoader;
  if (unit_.inBootLoader) return true;
  // Behind a unit, lines go to a board only when it is the open gateway and in its boot loader; a
  // board in its boot loader without a gateway gets none.
  if (unit_.gatewayBoard < 0 || !boards_[unit_.gatewayBoard].inBootLoader) return false;
  // The unit still watches the gateway's traffic for its own stop.
  const qsizetype dollar = line.indexOf('$');
  // A hex block has no '$', so it goes to the boot loader. A line whose text from its first '$'
  // starts with $HMI_GWAY_STOP stays with the unit.
  return dollar < 0 || !line.mid(dollar).startsWith("$HMI_GWAY_STOP");
}

bool ChargerModel::AnyBootLoader() const {
  return unit_.inBootLoader || boards_[0].inBootLoader || boards_[1].inBootLoader;
}

BootAnswer ChargerModel::BootLoaderBlock(const QByteArray& line) {
  bool eof = false;
  // A malformed block or a bad checksum gets NAK. A sound block without the end-of-file record
  // gets ACK and changes nothing.
  if (!SoundHexBlock(line, &eof)) return BootAnswer::Nak;
  if (!eof) return BootAnswer::Ack;
  // The new firmware starts: the unit forgets its gateway, a board behind it
  // stays reached through the open session.
  QString why;
  // The end-of-file block restarts the unit if it is the one flashing; otherwise it restarts the
  // direct board or the gateway board. A non-empty fwafter then becomes the version through
  // SetField, which writes every place that version is kept (parameter 1 for the unit). A board
  // behind a unit keeps its gateway open.
  if (IsUnit() && unit_.inBootLoader) {
    unit_.inBootLoader = false;
    unit_.gatewayBoard = -1;
    if (!unit_.fwAfter.isEmpty()) SetField("version", QString::fromLatin1(unit_.fwAfter), &why);
  } else {
    const int b = IsUnit() ? unit_.gatewayBoard : 0;
    boards_[b].inBootLoader = false;
    // For board 0 of a unit the field is b1.version, which writes parameter 39 and Board::version
    // together.
    const QString field = IsUnit() ? QStringLiteral("b%1.version").arg(b + 1) : QStringLiteral("version");
    if (!boards_[b].fwAfter.isEmpty()) SetField(field, QString::fromLatin1(boards_[b].fwAfter), &why);
  }
  // The end-of-file block gets no answer.
  return BootAnswer::None;
}

QString ChargerModel::BootLoaderName() const {
  // These names are the ones SetBootLoader accepts, so setting the value that was read back gives
  // the same state.
  if (unit_.inBootLoader) return QStringLiteral("unit");
  if (!IsUnit()) return boards_[0].inBootLoader ? QStringLiteral("board") : QStringLiteral("-");
  if (boards_[0].inBootLoader) return QStringLiteral("b1");
  if (boards_[1].inBootLoader) return QStringLiteral("b2");
  return QStringLiteral("-");
}

bool ChargerModel::SetBootLoader(const QString& name, QString* why) {
  const bool unit = IsUnit();
  if (name == QLatin1String("-")) {
    // "-" ends every boot loader without applying fwafter and leaves the gateway as it was.
    unit_.inBootLoader = boards_[0].inBootLoader = boards_[1].inBootLoader = false;
  } else if (name == QLatin1String("unit") && unit) {
    unit_.gatewayBoard = -1;
    unit_.inBootLoader = true;
  } else if (name == QLatin1String("board") && !unit) {
    boards_[0].inBootLoader = true;
  } else if ((name == QLatin1String("b1") || name == QLatin1String("b2")) && unit) {
    boards_[name == QLatin1String("b2") ? 1 : 0].inBootLoader = true;
  } else {
    *why = unit ? QStringLiteral("bootloader of a unit is -, unit, b1 or b2")
                : QStringLiteral("bootloader of a direct board is - or board");
    return false;
  }
  return true;
}

bool ChargerModel::ExtendedLayout() const {
  // A unit's layout comes from its configuration code: any code that starts with 'C' after
  // trimming is extended, and a ten-digit code is classic.
  if (IsUnit()) return unit_.params.value(kUnitConfigParam).trimmed().startsWith('C');
  return boards_[0].extended != 0;
}

bool ChargerModel::BoardPresent(int board) const {
  // A direct charger has board 0 only.
  if (!IsUnit()) return board == 0;
  if (board < 0 || board > 1) return false;
  const QByteArray code = unit_.params.value(kUnitConfigParam);
  if (code.trimmed().startsWith('C')) return true;
  // In a ten-digit code, board 0 owns characters 0..4 and board 1 owns characters 5..9; a group
  // that reads as a number above 0 marks the board present. For "0000012340", board 0 reads 0
  // (absent) and board 1 reads 12340 (present). A code shorter than six characters leaves board 1
  // an empty group, which reads 0.
  return LeadingNumber(code.mid(board * 5, 5)) > 0;
}

QByteArray ChargerModel::BoardStatus(int board) const {
  const Board& s = boards_[board];
  QList<qint64> f;
  // Field counts: 2 classic gives 7 fields, 2 extended 9, 4 classic 10 and 4 extended 13.
  f << s.channelCount;
  // The i < 4 guard keeps the reads within the four channel slots; the channels field itself
  // allows only 2 to 4.
  for (int i = 0; i < s.channelCount && i < 4; ++i) f << s.channelStatus[i];
  // For example, -150 mA goes out as 65386.
  const int auxWire = s.auxCurrentMa & 0xFFFF;  // signed mA sent as unsigned 16-bit
  if (s.channelCount == 4) {
    f << s.stateHigh << s.stateLow << s.chargerState << auxWire << s.auxVoltage;
    // Told apart from the classic layout by its length: more than 12 fields.
    if (s.extended) f << s.powerWord << 0 << 0;
  } else if (s.extended) {
    f << s.stateHigh << s.stateLow << s.chargerState << auxWire << s.auxVoltage << s.powerWord;
  } else {
    // The classic 2-channel layout has no stateLow, because both channels read stateHigh.
    f << s.stateHigh << s.chargerState << auxWire << s.auxVoltage;
  }
  return Join(f);
}

QByteArray ChargerModel::UnitStatus() const {
  QList<qint64> f;
  // The extended unit layout sends 14 numbers after HMI_STAT: a reserved 0; for each board its
  // channels 1 and 2 and its two state numbers, with one more 0 after board 1; then the unit's
  // charger state, AUX current, AUX voltage and power word.
  if (ExtendedLayout()) {
    f << 0;
    for (int b = 0; b < 2; ++b) {
      const Board& s = boards_[b];
      f << s.channelStatus[0] << s.channelStatus[1] << s.stateHigh << s.stateLow;
      if (b == 0) f << 0;
    }
    f << unit_.chargerState << unit_.auxCurrentMa << unit_.auxVoltage << unit_.powerWord;
  } else {
    for (int b = 0; b < 2; ++b) {
      const Board& s = boards_[b];
      const bool present = BoardPresent(b);
      // The classic unit layout sends 19 numbers. Each board gives a presence flag, 4, four
      // channel statuses and two state numbers, all 0 for an absent board. The unit's charger
      // state and AUX values follow, with no power word.
      f << (present ? 1 : 0) << (present ? 4 : 0);
      for (int i = 0; i < 4; ++i) f << (present ? s.channelStatus[i] : 0);
      f << (present ? s.stateHigh : 0) << (present ? s.stateLow : 0);
    }
    f << unit_.chargerState << unit_.auxCurrentMa << unit_.auxVoltage;
  }
  return "HMI_STAT," + Join(f);
}

// This is the text that STATUS or HMI_STAT would carry; ModelHelp frames it for its example line.
QByteArray ChargerModel::StatusPayload() const { return IsUnit() ? UnitStatus() : BoardStatus(0); }

bool ChargerModel::FrontChannel(int front, int* board, int* channel) const {
  // Front channels run 1..8; a direct board maps front k to channel k of board 0 when k is at most
  // channelCount.
  if (front < 1 || front > 8) return false;
  if (!IsUnit()) {
    *board = 0;
    *channel = front;
    return front <= boards_[0].channelCount;
  }
  const QByteArray code = unit_.params.value(kUnitConfigParam).trimmed();
  // With C8, fronts 1–4 are on board 0 and fronts 5–8 on board 1; front 6 gives board 1, channel
  // 2.
  if (code == "C8") {
    *board = (front - 1) / 4;
    *channel = (front - 1) % 4 + 1;
    return true;
  }
  // Any other C code behaves like C4: front 3 gives board 1, channel 1, and fronts above 4 do not
  // exist.
  if (code.startsWith('C')) {
    if (front > 4) return false;
    *board = (front - 1) / 2;
    *channel = (front - 1) % 2 + 1;
    return true;
  }
  // The untrimmed code is scanned by position: board b, channel ch reads character b*5 + ch - 1.
  // Characters 4 and 9, the AUX digits, therefore never name a channel, and missing characters
  // count as '0'. The first digit whose FrontOfDigit equals front wins.
  const QByteArray raw = unit_.params.value(kUnitConfigParam);
  for (int b = 0; b < 2; ++b) {
    for (int ch = 1; ch <= 4; ++ch) {
      const int pos = b * 5 + ch - 1;
      const char c = pos < raw.size() ? raw[pos] : '0';
      if (c >= '1' && c <= '9' && FrontOfDigit(c - '0') == front) {
        *board = b;
        *channel = ch;
        return true;
      }
    }
  }
  return false;
}

// A battery in a charge phase: the status bits and state number that the
// charger reports for it, and the charger-wide bits the phase needs. State
// numbers are shared by channel pairs in most layouts, and the power word and
// charger state by the whole charger: setting one channel can change what
// another reports.
bool ChargerModel::SetPhase(int front, int code, QString* why) {
  int b, ch;
  if (!FrontChannel(front, &b, &ch)) {
    *why = QStringLiteral("the charger has no front channel %1").arg(front);
    return false;
  }
  Board& board = boards_[b];
  const bool extended = ExtendedLayout();
  struct Bits {
    int status;
    int state;  // -1: leave the state number
  };
  // Both tables are indexed by phase code. Classic codes above 10 fall outside the table and keep
  // status -1, as do extended entries with status -1, so those phases are refused below. Example:
  // extended code 1 gives status 2 and state 3.
  static const Bits kClassic[11] = {{0, -1}, {2, -1}, {3, 1}, {3, 8}, {3, 9}, {6, -1},
                                    {10, -1}, {18, -1}, {34, -1}, {66, -1}, {3, 13}};
  static const Bits kExtended[15] = {{0, -1}, {2, 3},  {3, 3},  {3, 8},  {3, 9},
                                     {6, -1}, {10, -1}, {18, -1}, {-1, 0}, {-1, 0},
                                     {3, 13}, {2, 1},  {2, 3},  {2, 3},  {34, 3}};
  Bits bits{-1, -1};
  if (code >= 0 && code <= 10 && !extended) bits = kClassic[code];
  if (code >= 0 && code <= 14 && extended) bits = kExtended[code];
  if (bits.status < 0) {
    *why = QStringLiteral("phase %1 cannot be reported in the %2 status layout")
               .arg(code)
               .arg(extended ? "extended" : "classic");
    return false;
  }
  const int auxBit = AuxFeedBit(front);
  if (code == 13 && auxBit < 0) {
    *why = QStringLiteral("only front channels 1 to 4 can power the AUX port");
    return false;
  }

  const bool high = ReadsStateHigh(b, ch);
  // Bit 0x80, the digital-session bit of SetDigitalSession, is kept; every other status bit is
  // replaced by the phase.
  board.channelStatus[ch - 1] = bits.status | (board.channelStatus[ch - 1] & 0x80);
  // The state number goes to the half this channel reads, so other channels that read the same
  // half change with it.
  if (bits.state >= 0) (high ? board.stateHigh : board.stateLow) = bits.state;
  // The code is stored as given, so the phase field reads back the last code set, even after the
  // status fields were changed directly.
  board.battery[ch - 1].phase = code;

  if (extended && (code == 1 || code >= 12)) {
    // Pause needs mains; the DC-UPS phases need the battery-powered state.
    int& power = IsUnit() ? unit_.powerWord : board.powerWord;
    // Bit value 4 of the power word is cleared for Pause and set for phases 12..14.
    power = code == 1 ? (power & ~4) : (power | 4);
    if (code == 12 || code == 13) {
      if (IsUnit()) {
        // Example: on a unit with chargerState 0x22, phase 13 on front 2 sets bit 3 and gives
        // 0x2A; phase 12 on the same front clears it again.
        unit_.chargerState = code == 13 ? (unit_.chargerState | (1 << auxBit))
                                        : (unit_.chargerState & ~(1 << auxBit));
      } else if (code == 13) {
        // A direct board's charger state is a single bit number, so phase 13 overwrites it, and
        // phase 12 restores 1 only while it still names this channel's AUX bit.
        board.chargerState = auxBit;  // a direct board sends one bit number
      } else if (board.chargerState == auxBit) {
        board.chargerState = 1;       // section 1 idle on channel 1
      }
    }
  }
  return true;
}

Battery* ChargerModel::FrontBattery(int front) {
  int b, ch;
  // Returns nullptr for an unmapped front; the battery fields turn that into a refusal or an empty
  // reading.
  if (!FrontChannel(front, &b, &ch)) return nullptr;
  return &boards_[b].battery[ch - 1];
}

void ChargerModel::SetDigitalSession(int front, bool on) {
  int b, ch;
  if (!FrontChannel(front, &b, &ch)) return;
  int& s = boards_[b].channelStatus[ch - 1];
  // Only bit 0x80 changes; the phase bits stay as they are.
  s = on ? (s | 0x80) : (s & ~0x80);
}

bool ChargerModel::ReadsStateHigh(int board, int channel) const {
  const Board& s = boards_[board];
  // On a unit, the extended layout reads stateHigh for channel 1 only, and the classic layout for
  // channels 1 and 2.
  if (IsUnit()) return ExtendedLayout() ? channel == 1 : channel <= 2;
  // A classic 2-channel board reads stateHigh on both channels; the extended one reads stateHigh
  // on channel 1 and stateLow on channel 2.
  if (s.channelCount == 2) return !s.extended || channel == 1;
  return s.extended ? channel == 1 : channel <= 2;
}

int ChargerModel::StateGroup(int front) const {
  int b, ch;
  if (!FrontChannel(front, &b, &ch)) return -1;
  // The groups run 0..3: board × 2, plus 1 for the low state number, or -1 for an unmapped front.
  // Both fronts of a direct2c board fall into group 0, while fronts 1 to 4 of a C4 unit give
  // groups 0, 1, 2 and 3.
  return b * 2 + (ReadsStateHigh(b, ch) ? 0 : 1);
}

int ChargerModel::DirectParam(const QString& name) const {
  const ParamSet& p = kind_ == Kind::Direct2Classic    ? kClassic2
                      : kind_ == Kind::Direct2Extended ? kExtended2
                      : kind_ == Kind::Direct4         ? kFourChannel
                                                       : kUnitParams;
  // Returns 0 for an unknown name, and also for an item the set lacks, which is the version of
  // direct2e.
  if (name == QLatin1String("model")) return p.model;
  if (name == QLatin1String("ident2")) return p.ident2;
  if (name == QLatin1String("ident3")) return p.ident3;
  if (name == QLatin1String("date")) return p.date;
  if (name == QLatin1String("serial")) return p.serial;
  if (name == QLatin1String("version")) return p.version;
  return 0;
}

// ---- Data fields of the control interface --------------------------------

struct ChargerModel::Field {
  QString pattern;  // <b> board 1-2, <k> front channel 1-8, <n> a number
  QString help;
  // set returns false with a reason; get returns an empty text when the field does not apply to
  // the current kind or front.
  std::function<bool(ChargerModel&, const QList<int>&, const QString&, QString*)> set;
  std::function<QString(const ChargerModel&, const QList<int>&)> get;
};

namespace {

using IntRef = std::function<int*(ChargerModel&, const QList<int>&)>;

// toInt fails on trailing letters such as "12a"; the reason names the field pattern and its range.
bool ParseInt(const QString& value, int min, int max, const QString& name, int* out, QString* why) {
  bool ok = false;
  const int v = value.toInt(&ok);
  if (!ok || v < min || v > max) {
    *why = QStringLiteral("%1 takes a whole number from %2 to %3").arg(name).arg(min).arg(max);
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

const QList<ChargerModel::Field>& ChargerModel::Fields() {
  // The table is built once and shared by every model: each entry reaches its data through the
  // ChargerModel passed in. Order matters, because SetField and GetField take the first pattern
  // that matches.
  static const QList<Field> fields = [] {
    QList<Field> l;
    // Numbers held in the model; ref gives the place (nullptr: not for this kind).
    auto number = [&l](const QString& pattern, int min, int max, const QString& help,
                       std::function<int*(ChargerModel&, const QList<int>&)> ref) {
      l.append({pattern, help,
                [=](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                  // ref gives nullptr when the field has no place in this kind; the value is
                  // written only after ParseInt accepts it.
                  int* p = ref(m, i);
                  if (!p) {
                    *why = QStringLiteral("not a field of a %1 charger").arg(KindName(m.kind_));
                    return false;
                  }
                  return ParseInt(v, min, max, pattern, p, why);
                },
                [=](const ChargerModel& m, const QList<int>& i) {
                  // The getter reuses the non-const ref and only reads through it.
                  int* p = ref(const_cast<ChargerModel&>(m), i);
                  return p ? QString::number(*p) : QString();
                }});
    };
    // Texts: a parameter (or version) of the unit or a board.
    auto text = [&l](const QString& pattern, const QString& help,
                     std::function<QList<QByteArray*>(ChargerModel&, const QList<int>&)> refs) {
      l.append({pattern, help,
                [=](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                  const QList<QByteArray*> ps = refs(m, i);
                  if (ps.isEmpty()) {
                    *why = QStringLiteral("not a field of a %1 charger").arg(KindName(m.kind_));
                    return false;
                  }
                  // Every place gets the same text, so one field keeps its copies in step, such as
                  // a direct4 serial in parameters 38 and 47.
                  for (QByteArray* p : ps) *p = v.toLatin1();
                  return true;
                },
                [=](const ChargerModel& m, const QList<int>& i) {
                  const QList<QByteArray*> ps = refs(const_cast<ChargerModel&>(m), i);
                  // Reads the first place only.
                  return ps.isEmpty() ? QString() : QString::fromLatin1(*ps.first());
                }});
    };

    l.append({"kind", "direct2c | direct2e | direct4 | unit; resets every field to the kind's defaults",
              [](ChargerModel& m, const QList<int>&, const QString& v, QString* why) {
                Kind k;
                if (!KindFromName(v, &k)) {
                  *why = QStringLiteral("kind is direct2c, direct2e, direct4 or unit");
                  return false;
                }
                // Reset runs on every set, even to the same kind, so all other fields return to
                // their defaults.
                m.Reset(k);
                return true;
              },
              [](const ChargerModel& m, const QList<int>&) { return KindName(m.kind_); }});

    for (const char* name : {"model", "serial", "ident2", "ident3", "date", "version"}) {
      const QString n = QString::fromLatin1(name);
      const QString what = n == QLatin1String("date") ? QStringLiteral("date (DDMMYY)") : n;
      text(n, QStringLiteral("%1 of the charger: the unit's own, or the direct board's").arg(what),
           [n](ChargerModel& m, const QList<int>&) -> QList<QByteArray*> {
             // For a unit, each name goes to the unit's own parameter; version is parameter 1.
             if (m.IsUnit()) return {&m.unit_.params[m.DirectParam(n)]};
             Board& b = m.boards_[0];
             QList<QByteArray*> out;
             const int p = m.DirectParam(n);
             // A direct2e board has no version parameter (0), so only its Board::version is
             // written; direct2c keeps no separate version text next to its parameter.
             if (p) out << &b.params[p];
             if (n == QLatin1String("serial") && m.kind_ == Kind::Direct4)
               out << &b.params[kProbeSerialParam];
             if (n == QLatin1String("version") && m.kind_ != Kind::Direct2Classic) out << &b.version;
             return out;
           });
    }
    text("config", "configuration code of a unit: C4, C8, another C code, or ten digits",
         [](ChargerModel& m, const QList<int>&) -> QList<QByteArray*> {
           if (!m.IsUnit()) return {};
           return {&m.unit_.params[kUnitConfigParam]};
         });
    text("fwafter", "version the unit (or the direct board) reports after an upload; "
                    "empty: the version stays",
         [](ChargerModel& m, const QList<int>&) -> QList<QByteArray*> {
           // The fwafter of a unit is the unit's own; a board behind it uses b<b>.fwafter.
           return {m.IsUnit() ? &m.unit_.fwAfter : &m.boards_[0].fwAfter};
         });
    text("b<b>.fwafter", "version board b of a unit reports after an upload",
         [](ChargerModel& m, const QList<int>& i) -> QList<QByteArray*> {
           if (!m.IsUnit()) return {};
           // <b> matches only 1 or 2, so i[0] - 1 always names one of the two boards.
           return {&m.boards_[i[0] - 1].fwAfter};
         });
    l.append({"bootloader", "whose boot loader is running: - (none), unit, board (direct), b1 or b2; "
                            "\"-\" ends every one without an upload",
              [](ChargerModel& m, const QList<int>&, const QString& v, QString* why) {
                return m.SetBootLoader(v, why);
              },
              [](const ChargerModel& m, const QList<int>&) { return m.BootLoaderName(); }});
    for (const char* name : {"model", "serial", "version"}) {
      const QString n = QString::fromLatin1(name);
      text("b<b>." + n, QStringLiteral("%1 of board b (1 or 2)").arg(n),
           [n](ChargerModel& m, const QList<int>& i) -> QList<QByteArray*> {
             Board& b = m.boards_[i[0] - 1];
             // The board fields always use the 4-channel parameter numbers, whatever the kind.
             if (n == QLatin1String("model")) return {&b.params[kFourChannel.model]};
             if (n == QLatin1String("serial"))
               return {&b.params[kFourChannel.serial], &b.params[kProbeSerialParam]};
             return {&b.params[kFourChannel.version], &b.version};
           });
    }
    l.append({"param<n>", "parameter n of the unit (or of the direct board); \"-\" removes it",
              [](ChargerModel& m, const QList<int>& i, const QString& v, QString*) {
                // Writes the raw parameter number the pattern captured (0..999), so any parameter
                // can be added, changed or removed, including ones Reset filled.
                QMap<int, QByteArray>& p = m.IsUnit() ? m.unit_.params : m.boards_[0].params;
                if (v == QLatin1String("-")) p.remove(i[0]);
                else p[i[0]] = v.toLatin1();
                return true;
              },
              [](const ChargerModel& m, const QList<int>& i) {
                const QMap<int, QByteArray>& p = m.IsUnit() ? m.unit_.params : m.boards_[0].params;
                return QString::fromLatin1(p.value(i[0]));
              }});
    l.append({"b<b>.param<n>", "parameter n of board b; \"-\" removes it",
              [](ChargerModel& m, const QList<int>& i, const QString& v, QString*) {
                QMap<int, QByteArray>& p = m.boards_[i[0] - 1].params;
                if (v == QLatin1String("-")) p.remove(i[1]);
                else p[i[1]] = v.toLatin1();
                return true;
              },
              [](const ChargerModel& m, const QList<int>& i) {
                return QString::fromLatin1(m.boards_[i[0] - 1].params.value(i[1]));
              }});
    l.append({"refuse", "payload prefixes the charger refuses, comma-separated (\"-\": none); "
                        "e.g. STATUS,HMI_STAT",
              [](ChargerModel& m, const QList<int>&, const QString& v, QString*) {
                // Replaces the whole list; "-" leaves it empty.
                m.refused_.clear();
                if (v != QLatin1String("-"))
                  for (const QString& p : v.split(',', Qt::SkipEmptyParts)) m.refused_ << p.toLatin1();
                return true;
              },
              [](const ChargerModel& m, const QList<int>&) {
                QStringList out;
                for (const QByteArray& r : m.refused_) out << QString::fromLatin1(r);
                return out.join(',');
              }});

    // The direct board's (or board 1's) numbers under their plain names, every
    // board's under b<b>.
    struct BoardNumber {
      const char* name;
      int min, max;
      const char* help;
      // ref takes a board and an unused int, so one table serves both the plain name and the b<b>
      // name.
      int* (*ref)(Board&, int);
    };
    static const BoardNumber kBoardNumbers[] = {
        {"channels", 2, 4, "channel count of a direct board, 2 or 4",
         [](Board& b, int) { return &b.channelCount; }},
        {"extended", 0, 1, "1: extended status layout of a direct board",
         [](Board& b, int) { return &b.extended; }},
        {"state12", 0, 255, "state number in the high byte of the board word (see layouts)",
         [](Board& b, int) { return &b.stateHigh; }},
        {"state34", 0, 255, "state number in the low byte of the board word (see layouts)",
         [](Board& b, int) { return &b.stateLow; }},
    };
    for (const BoardNumber& f : kBoardNumbers) {
      auto ref = f.ref;
      // The plain names go to board 0: the direct board, or board 1 of a unit.
      number(f.name, f.min, f.max, f.help,
             [ref](ChargerModel& m, const QList<int>&) { return ref(m.boards_[0], 0); });
      number(QStringLiteral("b<b>.") + f.name, f.min, f.max, f.help,
             [ref](ChargerModel& m, const QList<int>& i) { return ref(m.boards_[i[0] - 1], 0); });
    }
    for (int s = 1; s <= 4; ++s) {
      // The plain statusN names address board 0 and the b<b> forms either board; all store the
      // whole byte, present and digital bits included.
      number(QStringLiteral("status%1").arg(s), 0, 255,
             QStringLiteral("status bit field of channel %1 of the direct board (board 1 of a unit)").arg(s),
             [s](ChargerModel& m, const QList<int>&) { return &m.boards_[0].channelStatus[s - 1]; });
      number(QStringLiteral("b<b>.status%1").arg(s), 0, 255,
             QStringLiteral("status bit field of channel %1 of board b").arg(s),
             [s](ChargerModel& m, const QList<int>& i) {
               return &m.boards_[i[0] - 1].channelStatus[s - 1];
             });
    }
    // Charger state, AUX and power: the unit's own, or the direct board's.
    number("chargerstate", 0, 65535,
           "charger state: classic a state number; extended unit the bit field; extended board a bit number",
           [](ChargerModel& m, const QList<int>&) {
             // Each of these fields points at the unit's value for a unit and at board 0's for a
             // direct charger, so the same name means different places per kind.
             return m.IsUnit() ? &m.unit_.chargerState : &m.boards_[0].chargerState;
           });
    number("auxcurrent", -32768, 32767, "AUX current in mA",
           [](ChargerModel& m, const QList<int>&) {
             return m.IsUnit() ? &m.unit_.auxCurrentMa : &m.boards_[0].auxCurrentMa;
           });
    number("auxvoltage", 0, 65535, "AUX voltage (classic: 10 mV units; extended: mV)",
           [](ChargerModel& m, const QList<int>&) {
             return m.IsUnit() ? &m.unit_.auxVoltage : &m.boards_[0].auxVoltage;
           });
    number("powerword", 0, 65535, "power-unit bits (extended layouts only)",
           [](ChargerModel& m, const QList<int>&) {
             return m.IsUnit() ? &m.unit_.powerWord : &m.boards_[0].powerWord;
           });

    // The battery on front channel k.
    auto battery = [](ChargerModel& m, const QList<int>& i) { return m.FrontBattery(i[0]); };
    l.append({"bat<k>.phase", "puts the battery on front channel k into charge phase 0..14 "
                              "(sets status, state number and, where needed, power and charger-state bits)",
              [](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                int code;
                // The range 0..14 is checked here; SetPhase then refuses the codes the current
                // layout cannot show.
                if (!ParseInt(v, 0, 14, "phase", &code, why)) return false;
                return m.SetPhase(i[0], code, why);
              },
              [battery](const ChargerModel& m, const QList<int>& i) {
                Battery* b = battery(const_cast<ChargerModel&>(m), i);
                // Reads back the stored phase code, not one derived from the status bits.
                return b ? QString::number(b->phase) : QString();
              }});
    l.append({"bat<k>.digital", "1: digital session with the battery (status bit 7), 0: analog",
              [](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                int on;
                if (!ParseInt(v, 0, 1, "digital", &on, why)) return false;
                // The front is checked here because SetDigitalSession silently ignores a front it
                // cannot map.
                if (!m.FrontBattery(i[0])) {
                  *why = QStringLiteral("the charger has no front channel %1").arg(i[0]);
                  return false;
                }
                m.SetDigitalSession(i[0], on);
                return true;
              },
              [](const ChargerModel& m, const QList<int>& i) {
                int b, ch;
                if (!m.FrontChannel(i[0], &b, &ch)) return QString();
                // Bit 0x80 of the channel status, given as 0 or 1.
                return QString::number((m.boards_[b].channelStatus[ch - 1] >> 7) & 1);
              }});
    struct BatteryNumber {
      const char* name;
      int min, max;
      const char* help;
      int* (*ref)(Battery&);
    };
    // Each number reaches the Battery on the front channel through ref, and the field gives
    // nullptr when the front is unmapped.
    static const BatteryNumber kBatteryNumbers[] = {
        {"smart", 0, 1, "0: analog battery (register reads give $SMBUS_ERROR)",
         [](Battery& b) { return &b.smart; }},
        {"voltage", 0, 65535, "pack voltage in mV ($READTE, register 9)",
         [](Battery& b) { return &b.packMv; }},
        {"current", -32768, 32767, "current in mA ($READCO, register 10)",
         [](Battery& b) { return &b.currentMa; }},
        {"debug1", -2147483647, 2147483647, "first $DEBUGG number", [](Battery& b) { return &b.debug[0]; }},
        {"debug2", -32768, 32767, "second $DEBUGG number", [](Battery& b) { return &b.debug[1]; }},
        {"debug3", -32768, 32767, "third $DEBUGG number", [](Battery& b) { return &b.debug[2]; }},
    };
    for (const BatteryNumber& f : kBatteryNumbers) {
      auto ref = f.ref;
      number(QStringLiteral("bat<k>.") + f.name, f.min, f.max, f.help,
             [battery, ref](ChargerModel& m, const QList<int>& i) -> int* {
               Battery* b = battery(m, i);
               return b ? ref(*b) : nullptr;
             });
    }
    l.append({"bat<k>.reg<n>", "battery register n (decimal) for $BATTEW/$BATTEM, a whole number",
              [battery](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                Battery* b = battery(m, i);
                bool ok = false;
                // A register takes any 64-bit whole number; the wire keeps only the low 16 or 32
                // bits of it.
                const qint64 x = v.toLongLong(&ok);
                if (!b || !ok) {
                  *why = b ? QStringLiteral("a register takes a whole number")
                           : QStringLiteral("the charger has no front channel %1").arg(i[0]);
                  return false;
                }
                // i[1] is the decimal register number, the same key $BATTE reads after parsing its
                // hex digits.
                b->words[i[1]] = x;
                return true;
              },
              [battery](const ChargerModel& m, const QList<int>& i) {
                Battery* b = battery(const_cast<ChargerModel&>(m), i);
                return b ? QString::number(b->words.value(i[1])) : QString();
              }});
    l.append({"bat<k>.text<n>", "battery register n (decimal) for $BATTES, a text",
              [battery](ChargerModel& m, const QList<int>& i, const QString& v, QString* why) {
                Battery* b = battery(m, i);
                if (!b) {
                  *why = QStringLiteral("the charger has no front channel %1").arg(i[0]);
                  return false;
                }
                b->texts[i[1]] = v.toLatin1();
                return true;
              },
              [battery](const ChargerModel& m, const QList<int>& i) {
                Battery* b = battery(const_cast<ChargerModel&>(m), i);
                return b ? QString::fromLatin1(b->texts.value(i[1])) : QString();
              }});
    return l;
  }();
  return fields;
}

namespace {

// Matches a field name against a pattern; the numbers in place of <b>, <k>
// and <n> come back in order.
bool MatchField(const QString& pattern, const QString& name, QList<int>* numbers) {
  // escape() puts a backslash before every character but letters, digits and '_'.
  QString re = QRegularExpression::escape(pattern);
  // After escaping, "<b>" appears with a backslash before each angle bracket. Each placeholder
  // becomes a capture group with its range: <b> 1 or 2, <k> 1 to 8, <n> up to three digits.
  re.replace(QLatin1String("\\<b\\>"), QLatin1String("([12])"));
  re.replace(QLatin1String("\\<k\\>"), QLatin1String("([1-8])"));
  re.replace(QLatin1String("\\<n\\>"), QLatin1String("([0-9]{1,3})"));
  // The pattern is anchored, so the whole name must match: "bat3.reg22" against "bat<k>.reg<n>"
  // gives [3, 22], while "bat9.reg22" fails.
  const QRegularExpressionMatch m =
      QRegularExpression(QRegularExpression::anchoredPattern(re)).match(name);
  if (!m.hasMatch()) return false;
  numbers->clear();
  for (int i = 1; i <= m.lastCapturedIndex(); ++i) numbers->append(m.captured(i).toInt());
  return true;
}

}  // namespace

bool ChargerModel::SetField(const QString& name, const QString& value, QString* why) {
  QList<int> idx;
  // The first matching pattern decides, and a set that fails still ends the search.
  for (const Field& f : Fields())
    if (MatchField(f.pattern, name, &idx)) return f.set(*this, idx, value, why);
  *why = QStringLiteral("no field %1 (fields: %2)").arg(name, FieldNames().join(' '));
  return false;
}

bool ChargerModel::GetField(const QString& name, QString* value, QString* why) const {
  QList<int> idx;
  // A matched field always succeeds here; an empty text can mean the field does not apply.
  for (const Field& f : Fields()) {
    if (MatchField(f.pattern, name, &idx)) {
      *value = f.get(*this, idx);
      return true;
    }
  }
  *why = QStringLiteral("no field %1 (fields: %2)").arg(name, FieldNames().join(' '));
  return false;
}

QStringList ChargerModel::FieldNames() const {
  QStringList names;
  for (const Field& f : Fields()) names << f.pattern;
  return names;
}

QString ModelHelp() {
  // A default model, the direct2c kind, supplies the command lists and the example status frame.
  ChargerModel model;
  QString out = QStringLiteral(
      "Charger kinds (--charger <serial>,kind=<kind> or control \"set <serial> kind <kind>\"):\n"
      "  direct2c  a 2-channel board, classic status (the default)\n"
      "            parameters 22 ident2, 23 ident3, 24 model, 25 date, 26 serial, 27 version\n"
      "  direct2e  a 2-channel board, extended status; version by $VERSIO\n"
      "            parameters 43 ident2, 44 ident3, 45 model, 46 date, 47 serial\n"
      "  direct4   a 4-channel board; parameters 34 ident2, 35 ident3, 36 model, 37 date,\n"
      "            38 serial (also 47), 39 version; version also by $VERSIO\n"
      "  unit      a control unit with two 4-channel boards (board 0 and 1 on the wire,\n"
      "            b1 and b2 here); unit parameters 1 version, 2 ident2, 3 ident3, 4 model,\n"
      "            5 date DDMMYY, 6 serial, 7 configuration code (config): C4, C8, any other\n"
      "            C code (extended status), or ten digits (classic status): digits 1-4 the\n"
      "            channels of board 1, 5 board 1 carries the AUX port, 6-9 the channels of\n"
      "            board 2, 10 board 2 carries the AUX port; a board whose five digits are\n"
      "            all 0 is absent. Channel digits name front channels: 9>1 8>2 5>3 6>4\n"
      "            1>5 2>6 3>7 4>8, 7 fitted without a front channel, 0 not fitted.\n"
      "\nCommands of a board (any other is refused with $W*):\n");
  // Board commands come first and unit commands next, each in the order they were added.
  for (const ChargerModel::Command& c : model.Commands())
    if (!c.unit) out += "  " + c.help + "\n";
  out += QStringLiteral("\nCommands of a control unit (any other is refused with $HMI_W*):\n");
  for (const ChargerModel::Command& c : model.Commands())
    if (c.unit) out += "  " + c.help + "\n";
  out += QStringLiteral(
      "\nStatus reply of a board: $ fields * checksum CR LF, fields separated by commas:\n"
      "  2 channels, classic:  n,s1,s2,state12,chargerstate,aux_mA,aux_10mV\n"
      "  2 channels, extended: n,s1,s2,state12,state34,chargerstate,aux_mA,aux_mV,powerword\n"
      "  4 channels, classic:  n,s1,s2,s3,s4,state12,state34,chargerstate,aux_mA,aux_10mV\n"
      "  4 channels, extended: n,s1,s2,s3,s4,state12,state34,chargerstate,aux_mA,aux_mV,\n"
      "                        powerword,0,0 (two reserved fields: a 4-channel layout counts\n"
      "                        as extended only with more than 12 fields)\n"
      "  The AUX current goes out as an unsigned 16-bit number. In the extended layouts the\n"
      "  charger state is a bit number. Which channel reads which state number:\n"
      "    2 classic: state12 for both; 2 extended: state12 channel 1, state34 channel 2;\n"
      "    4 classic: state12 channels 1-2, state34 channels 3-4;\n"
      "    4 extended: state12 channel 1, state34 channels 2-4.\n"
      "Status reply of a control unit ($HMI_STAT*):\n"
      "  classic (ten-digit code): HMI_STAT,present1,4,b1s1..b1s4,b1state12,b1state34,\n"
      "      present2,4,b2s1..b2s4,b2state12,b2state34,chargerstate,aux_mA,aux_10mV\n"
      "      (an absent board sends 0 for all of its fields)\n"
      "  extended (C code): HMI_STAT,0,b1s1,b1s2,b1state12,b1state34,0,b2s1,b2s2,b2state12,\n"
      "      b2state34,chargerstate,aux_mA,aux_mV,powerword; state12 is the state of the\n"
      "      board's channel 1, state34 of its channel 2; the charger state is the bit field.\n"
      "  Front channels of a C4 unit: 1-2 on board 1 channels 1-2, 3-4 on board 2 channels\n"
      "  1-2; of a C8 unit 1-4 on board 1 and 5-8 on board 2.\n"
      "\nCharge phases (bat<k>.phase): classic layouts report 0..10, extended layouts\n"
      "0..7 and 10..14. A phase sets the channel's status bits and its state number\n"
      "(shared with the other channels that read the same state number); Pause (1)\n"
      "clears and the DC-UPS phases 12..14 set bit 2 of the power word, and 12/13\n"
      "clear/set the channel's AUX bit of the charger state, for the whole charger.\n"
      "\nBoot loaders: $BOOTLO* (a direct board, or the board of an open gateway\n"
      "session) and $HMI_BOOTLO* (the unit itself) start one; no reply. From then on\n"
      "each line that reaches it is a block of Intel HEX records run together (the\n"
      "unit still takes $HMI_GWAY_STOP* itself). The boot loader answers a block with\n"
      "one byte: XOFF (0x13) at once, as it writes its flash, then some 20 ms later\n"
      "XON (0x11) and ACK (0x06) when every record's checksum is right, NAK (0x15)\n"
      "otherwise (also for a frame). A port without XON/XOFF flow control thus reads\n"
      "0x13 first. While a boot loader runs, XOFF/XON from the port hold and release\n"
      "its answers. The block with the end-of-file record (type 01) gets no answer:\n"
      "the target restarts and reports the version of fwafter (b<b>.fwafter for a\n"
      "board of a unit; empty keeps the version). A unit restarting closes its\n"
      "gateway. A board in its boot loader answers no wrapped frames. Boards behind\n"
      "a unit carry parameter 1, their circuit-board name, read by the gateway set-up.\n"
      "\nDefault of a direct2c charger: two batteries at constant current (status 3,\n"
      "state 8), charger idle, AUX 150 mA at 12.5 V:\n");
  // The example frame is built from the default model's status by the link's frame builder;
  // trimmed drops surrounding whitespace so the line can end with a literal "CR LF".
  out += "    " +
         mQXProtocol::BuildFrame("$" + QString::fromLatin1(model.StatusPayload()) + "*").trimmed() +
         " CR LF\n";
  out += QStringLiteral("\nData fields (control command set/get; <b> board 1-2, <k> front channel "
                        "1-8, <n> a number):\n");
  // arg with width -16 pads the pattern on the right, so the help texts line up in one column.
  for (const ChargerModel::Field& f : ChargerModel::Fields())
    out += QStringLiteral("  %1 %2\n").arg(f.pattern, -16).arg(f.help);
  return out;
}

}  // namespace chargersim
