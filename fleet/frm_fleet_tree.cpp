// The battery tree: one root per battery model, one child per battery, each
// with the picture and colour of its model. Built from one statement that
// returns the distinct batteries under the session filter, not the charges.
#include <QHash>
#include <QLabel>
#include <QTreeWidget>

#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/text_case.h"
#include "fleet/fleet_pictures.h"
#include "fleet/frm_fleet.h"

namespace fleet {
namespace {

// Letter case as the engine folds it, so that a picture, a node and the
// grid's rows all follow one rule.
QString Norm(const QString& text) { return textcase::UpperAscii(text.trimmed()); }

bool OwnFamily(const QString& m) {
  return m.startsWith(QLatin1String("ZY")) || m.startsWith(QLatin1String("VH"));
}

// The number of the serial's last two characters, read the way a
// leading-digits conversion reads it: "7A" 7, "AB" 0, "A9" 0.
int SerialSuffix(const QString& serial) {
  const QString tail = serial.right(2);
  int value = 0, digits = 0;
  for (const QChar c : tail) {
    if (!c.isDigit()) break;
    value = value * 10 + c.digitValue();
    ++digits;
  }
  return digits ? value : 0;
}

struct PictureRow {
  QStringList models;
  qint16 early;
  qint16 late;
};

const QList<PictureRow>& PictureTable() {
  static const QList<PictureRow> rows = {
      {{"ZYK01", "ZYK02", "ZYK03", "ZYK04", "ZYK06", "ZYK07", "ZYK08"}, 1, 10},
      {{"ZYK05"}, 2, 12},
      {{"ZYK09", "ZYK10", "ZYK13", "ZYK14"}, 3, 11},
      {{"ZYK11", "ZYK12"}, 9, 13},
      {{"ZYK15"}, 12, 12},
      {{"ZYK16", "ZYK17"}, 13, 13},
      {{"ZYK18", "VHK19", "ZYK20", "VHK21", "ZYK22", "VHK23"}, 14, 14},
      {{"ZYK24", "VHK25", "ZYK26", "VHK27", "ZYK28", "VHK29"}, 15, 15},
      {{"ZYK36", "ZYK37", "VHK38", "ZYK39", "ZYK40", "VHK41"}, 16, 16},
      {{"ZYK30", "VHK31", "ZYK32", "VHK33", "ZYK34", "VHK35"}, 17, 17},
      {{"ZYK42", "VHK43", "ZYK44", "VHK45", "ZYK46", "VHK47"}, 18, 18},
  };
  return rows;
}

}  // namespace

QString BatteryTreeSql(const QString& where) {
  // The keys written as index I003 holds them: the groups come in the
  // index's order, and a filter reads the index alone.
  return QStringLiteral("SELECT %1, %2, count(*) FROM (%3)%4 GROUP BY 1, 2 ORDER BY 1, 2")
      .arg(mDBOperations::kModelKey, mDBOperations::kSernoKey, mDBOperations::DatedViewQuery(), where);
}

qint16 GetModelNodeImage(const QString& model) {
  const QString m = Norm(model);
  if (OwnFamily(m)) return 6;
  if (m.startsWith(QLatin1String("RED"))) return 7;
  return 5;
}

qint32 GetModelNodeColor(const QString& model) {
  const QString m = Norm(model);
  if (OwnFamily(m)) return 0x916822;  // RGB(34,104,145)
  if (m.startsWith(QLatin1String("RED"))) return 0x0000FF;
  return 0x404040;
}

BatteryPictures GetBatteryPictures(const QString& model) {
  const QString m = Norm(model);
  for (const PictureRow& row : PictureTable())
    if (row.models.contains(m)) return {row.early, row.late};
  if (m == QLatin1String("UNKNOWN")) return {5, 5};
  if (m.startsWith(QLatin1String("RED"))) return {8, 8};
  return {4, 4};
}

bool IsLateSerial(const QString& serial) { return SerialSuffix(serial.trimmed()) >= 25; }

qint16 GetBatteryNodeImage(const QString& model, const QString& serial) {
  const BatteryPictures pictures = GetBatteryPictures(model);
  return IsLateSerial(serial) ? pictures.late : pictures.early;
}

}  // namespace fleet

namespace {

bool IsUnknown(const QString& model) {
  return textcase::UpperAscii(model) == QLatin1String("UNKNOWN");
}

// A node's key: "M," and the model, or "B," and model and serial separated by
// a comma, each name with its backslashes and commas escaped, so that the key
// of one battery is never that of another (A / "B,C" and "A,B" / "C").
QString KeyPart(const QString& name) {
  if (!name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(','))) return name;
  QString out = name;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  out.replace(QLatin1Char(','), QLatin1String("\\,"));
  return out;
}

// The pictures and colours of the nodes, one of each shared by all nodes
// that show it (a fleet has tens of thousands of batteries).
class NodeLooks {
 public:
  const QIcon& Picture(qint16 position) {
    auto it = icons_.find(position);
    if (it == icons_.end()) it = icons_.insert(position, QIcon(FleetPictures::TreePicture(position)));
    return *it;
  }
  const QBrush& Colour(qint32 colour) {
    auto it = brushes_.find(colour);
    if (it == brushes_.end()) it = brushes_.insert(colour, QBrush(mLibrary::WinColour(colour)));
    return *it;
  }
  // The picture of a battery of that model, its model's pictures looked up once.
  qint16 Battery(const QString& model, const QString& serial) {
    auto it = batteries_.find(model);
    if (it == batteries_.end()) it = batteries_.insert(model, fleet::GetBatteryPictures(model));
    return fleet::IsLateSerial(serial) ? it->late : it->early;
  }

 private:
  QHash<qint16, QIcon> icons_;
  QHash<qint32, QBrush> brushes_;
  QHash<QString, fleet::BatteryPictures> batteries_;
};

QTreeWidgetItem* MakeNode(NodeLooks& looks, const QString& key, const QString& text,
                          const QString& model, const QString& serial, qint16 picture) {
  auto* node = new QTreeWidgetItem(QStringList{text});
  node->setData(0, frmFleet::KeyRole, key);
  node->setData(0, frmFleet::ModelRole, model);
  node->setData(0, frmFleet::SerialRole, serial);
  node->setIcon(0, looks.Picture(picture));
  node->setForeground(0, looks.Colour(fleet::GetModelNodeColor(model)));
  return node;
}

}  // namespace

void frmFleet::FillBatteryTree() {
  trvFleet->setEnabled(DbOpen);
  SelectedNode = nullptr;
  trvFleet->clear();
  if (!DbOpen) return;

  localdb::Recordset& query = mDBOperations::FleetQueryRs();
  QVariantList binds;
  const QString where = query.State() ? query.FilterWhereSql(binds) : QString();
  const QString sql = fleet::BatteryTreeSql(where);
  QList<QVariantList> rows;
  localdb::Connection& conn = mDBOperations::FleetConn();
  if (query.State() == 0 || !conn.Execute(sql, binds, &rows)) {
    if (query.State() != 0) localdb::ReportError(QStringLiteral("FillBatteryTree"), conn.LastError());
    trvFleet->setEnabled(false);
    return;
  }
  if (rows.isEmpty()) {
    trvFleet->setEnabled(false);
    lblTitles[3]->setText(QStringLiteral("#0"));
    return;
  }

  // The nodes are made apart from the tree and go into it at once.
  // Models compare as the rows were grouped, without regard to the case of
  // ASCII letters (the engine's NOCASE): a model written in two such ways is
  // one node, whose rows the grid finds by the same rule; "Äx" and "äx" are
  // two.
  NodeLooks looks;
  QList<QTreeWidgetItem*> roots;
  QHash<QString, QTreeWidgetItem*> models;
  QTreeWidgetItem* modelNode = nullptr;
  QTreeWidgetItem* chosen = nullptr;
  // What the rows of one model share, worked out when the model changes.
  QString lastModel, shownModel, modelKeyPart;
  bool unknown = false;
  qint64 count = 0;
  const auto adopt = [this, &chosen](QTreeWidgetItem* node) {
    if (!SelectedKey.isEmpty() && node->data(0, KeyRole).toString() == SelectedKey) chosen = node;
  };
  for (const QVariantList& row : rows) {
    const QString model = row.value(0).toString();
    if (model.isEmpty()) continue;
    if (!modelNode || model != lastModel) {
      lastModel = model;
      const QString modelKey = textcase::UpperAscii(model);
      modelNode = models.value(modelKey);
      if (!modelNode) {
        modelNode = MakeNode(looks, QStringLiteral("M,") + KeyPart(model), model, model, QString(),
                             fleet::GetModelNodeImage(model));
        roots.append(modelNode);
        models.insert(modelKey, modelNode);
        adopt(modelNode);
      }
      shownModel = modelNode->data(0, ModelRole).toString();
      modelKeyPart = QStringLiteral("B,") + KeyPart(shownModel) + QLatin1Char(',');
      unknown = IsUnknown(model);
    }
    if (unknown) {
      count += row.value(2).toLongLong();
      continue;
    }
    const QString serial = row.value(1).toString();
    if (serial.isEmpty()) continue;
    QTreeWidgetItem* node = MakeNode(looks, modelKeyPart + KeyPart(serial), serial, shownModel, serial,
                                     looks.Battery(shownModel, serial));
    modelNode->addChild(node);
    ++count;
    adopt(node);
  }
  trvFleet->setUpdatesEnabled(false);
  trvFleet->addTopLevelItems(roots);
  if (chosen) {
    // The node clicked last, found again, with its former expanded state.
    chosen->setExpanded(SelectedExpanded);
    trvFleet->setCurrentItem(chosen);
    SelectedNode = chosen;
  }
  trvFleet->setUpdatesEnabled(true);
  lblTitles[3]->setText(QStringLiteral("#") + QString::number(count));
}

QTreeWidgetItem* frmFleet::FindNode(const QString& key) const {
  if (key.isEmpty()) return nullptr;
  for (int i = 0; i < trvFleet->topLevelItemCount(); ++i) {
    QTreeWidgetItem* m = trvFleet->topLevelItem(i);
    if (m->data(0, KeyRole).toString() == key) return m;
    for (int j = 0; j < m->childCount(); ++j)
      if (m->child(j)->data(0, KeyRole).toString() == key) return m->child(j);
  }
  return nullptr;
}

void frmFleet::trvFleet_NodeClick(QTreeWidgetItem* node) {
  if (!node) return;
  SelectedNode = node;
  SelectedKey = node->data(0, KeyRole).toString();
  SelectedExpanded = node->isExpanded();
  SelectedModel = node->data(0, ModelRole).toString();
  SelectedSerial = node->data(0, SerialRole).toString();
  ShowSelectedSessions();
}

void frmFleet::ShowSelectedSessions() {
  if (SelectedKey.startsWith(QLatin1String("M,"))) {
    if (IsUnknown(SelectedModel))
      FillSessionGrid(SelectedModel, QString());
    else
      ShowSessionGrid(false);
  } else if (SelectedKey.startsWith(QLatin1String("B,"))) {
    FillSessionGrid(SelectedModel, SelectedSerial);
  }
}
