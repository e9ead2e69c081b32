// Control commands of the batteries that charge (see battery_model.h).
#include "tools/chargersim/battery_model.h"
#include "tools/chargersim/simulator.h"

namespace chargersim {

namespace {

// The parsed value is written out even when parsing fails. The result is true only for a number
// from 1 to 8, so "0", "9" or "x" fail.
bool Channel(const QString& word, int* front) {
  bool ok = false;
  *front = word.toInt(&ok);
  return ok && *front >= 1 && *front <= 8;
}

}  // namespace

// Each entry pairs a name, a usage line and a help text with a handler that gets the split words.
// The handler checks the word count and channels, then passes the bay's reason back as the error.
QList<Simulator::ControlCommand> Simulator::BatteryCommands() {
  QList<ControlCommand> t;
  t.append({"insert", "insert <serial> <channel> [<battery spec>]",
            "puts a battery into front channel 1-8 of the charger (spec: see Batteries); "
            "\"serial=<n>\" alone puts a removed battery back with its charge",
            [this](const QStringList& w, const QString&) {
              int front;
              if (w.size() < 3 || w.size() > 4 || !Channel(w[2], &front))
                return Err("usage: insert <serial> <channel 1-8> [<key>=<value>,...]");
              QString why;
              // value(3) yields an empty string when no spec is given, and an empty spec keeps
              // every default.
              if (!bay_->Insert(w[1], front, w.value(3), &why)) return Err(why);
              return Ok();
            }});
  t.append({"remove", "remove <serial> <channel>",
            "takes the battery out of the channel (it waits for \"insert ... serial=<n>\")",
            [this](const QStringList& w, const QString&) {
              int front;
              if (w.size() != 3 || !Channel(w[2], &front)) return Err("usage: remove <serial> <channel 1-8>");
              QString why;
              if (!bay_->Remove(w[1], front, &why)) return Err(why);
              return Ok();
            }});
  t.append({"move", "move <serial> <channel> <serial2> <channel2>",
            "takes the battery out and puts it at once into another channel or charger",
            [this](const QStringList& w, const QString&) {
              int from, to;
              if (w.size() != 5 || !Channel(w[2], &from) || !Channel(w[4], &to))
                return Err("usage: move <serial> <channel 1-8> <serial2> <channel2 1-8>");
              QString why;
              if (!bay_->Move(w[1], from, w[3], to, &why)) return Err(why);
              return Ok();
            }});
  t.append({"battery", "battery [<serial> <channel>]",
            "the battery's state (serial phase stage soc mv ma cells temp), or every battery as "
            "<charger>:<channel>=<battery serial>/<phase>",
            [this](const QStringList& w, const QString&) {
              // With no arguments, the reply lists every slot, separated by spaces.
              if (w.size() == 1) return Ok(bay_->List().join(' '));
              int front;
              if (w.size() != 3 || !Channel(w[2], &front)) return Err("usage: battery [<serial> <channel 1-8>]");
              QString why;
              const QString text = bay_->Describe(w[1], front, &why);
              // Describe returns an empty text only on failure, with the reason written out.
              return text.isEmpty() ? Err(why) : Ok(text);
            }});
  t.append({"speed", "speed [<factor>]",
            "simulated seconds per real second of the batteries (0 holds them); answers the factor",
            [this](const QStringList& w, const QString&) {
              if (w.size() > 2) return Err("usage: speed [<factor>]");
              if (w.size() == 2) {
                bool ok = false;
                // A word that is not a number fails here; the range is left to SetSpeed. The reply
                // is always the current factor, so "speed" alone queries it.
                const double f = w[1].toDouble(&ok);
                QString why;
                if (!ok) return Err("speed is a number from 0 to 100000");
                if (!bay_->SetSpeed(f, &why)) return Err(why);
              }
              return Ok(QString::number(bay_->speed()));
            }});
  return t;
}

}  // namespace chargersim
