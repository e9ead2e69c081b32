// The battery tree: one root per battery model, one child per battery, each
// with the picture and colour of its model. Built from one statement that
// returns the distinct batteries under the session filter, not the charges.
#include <QHash>
#include <QLabel>
#include <QTreeWidget>

#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "fleet/fleet_pictures.h"
#include "fleet/frm_fleet.h"

namespace fleet {
namespace {

QString Norm(const QString& text) { return text.trimmed().toUpper(); }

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

qint16 GetBatteryNodeImage(const QString& model, const QString& serial) {
  const QString m = Norm(model);
  const bool late = SerialSuffix(serial.trimmed()) >= 25;
  for (const PictureRow& row : PictureTable())
    if (row.models.contains(m)) return late ? row.late : row.early;
  if (m == QLatin1String("UNKNOWN")) return 5;
  if (m.startsWith(QLatin1String("RED"))) return 8;
  return 4;
}

}  // namespace fleet

namespace {

bool IsUnknown(const QString& model) {
  return model.toUpper() == QLatin1String("UNKNOWN");
}

// A node's key: "M," and the model, or "B," and model and serial separated by
// a comma, each name with its backslashes and commas escaped, so that the key
// of one battery is never that of another (A / "B,C" and "A,B" / "C").
QString KeyPart(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  out.replace(QLatin1Char(','), QLatin1String("\\,"));
  return out;
}

QTreeWidgetItem* MakeNode(const QString& key, const QString& text, const QString& model,
                          const QString& serial, qint16 picture) {
  auto* node = new QTreeWidgetItem(QStringList{text});
  node->setData(0, frmFleet::KeyRole, key);
  node->setData(0, frmFleet::ModelRole, model);
  node->setData(0, frmFleet::SerialRole, serial);
  node->setIcon(0, QIcon(FleetPictures::TreePicture(picture)));
  node->setForeground(0, mLibrary::WinColour(fleet::GetModelNodeColor(model)));
  return node;
}

}  // namespace

void frmFleet::FillBatteryTree() {
  trvFleet->setEnabled(DbOpen);
  SelectedNode = nullptr;
  trvFleet->clear();
  if (!DbOpen) return;

  // The distinct batteries (trimmed, any letter case) under the session
  // filter, with the number of their charges, in one statement.
  localdb::Recordset& query = mDBOperations::FleetQueryRs();
  QVariantList binds;
  const QString where = query.State() ? query.FilterWhereSql(binds) : QString();
  const QString sql =
      QStringLiteral(
          "SELECT trim(ifnull(Model,'')) COLLATE NOCASE AS M, trim(ifnull(Serno,'')) COLLATE NOCASE "
          "AS S, count(*) FROM (%1)%2 GROUP BY M, S ORDER BY M, S")
          .arg(mDBOperations::DatedViewQuery(), where);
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

  trvFleet->setUpdatesEnabled(false);
  // Keys compare without regard to case, as the rows were grouped: a model
  // written in two ways is one node.
  QHash<QString, QTreeWidgetItem*> models;
  QTreeWidgetItem* modelNode = nullptr;
  QString modelKey;
  qint64 count = 0;
  const auto adopt = [this](QTreeWidgetItem* node) {
    if (node->data(0, KeyRole).toString() != SelectedKey || SelectedKey.isEmpty()) return;
    node->setExpanded(SelectedExpanded);
    trvFleet->setCurrentItem(node);
    SelectedNode = node;
  };
  for (const QVariantList& row : rows) {
    const QString model = row.value(0).toString();
    const QString serial = row.value(1).toString();
    if (model.isEmpty()) continue;
    if (model.toUpper() != modelKey) {
      modelKey = model.toUpper();
      modelNode = models.value(modelKey);
      if (!modelNode) {
        modelNode = MakeNode(QStringLiteral("M,") + KeyPart(model), model, model, QString(),
                             fleet::GetModelNodeImage(model));
        trvFleet->addTopLevelItem(modelNode);
        models.insert(modelKey, modelNode);
        adopt(modelNode);
      }
    }
    if (IsUnknown(model)) {
      count += row.value(2).toLongLong();
      continue;
    }
    if (serial.isEmpty()) continue;
    const QString shownModel = modelNode->data(0, ModelRole).toString();
    QTreeWidgetItem* node =
        MakeNode(QStringLiteral("B,") + KeyPart(shownModel) + QLatin1Char(',') + KeyPart(serial),
                 serial, shownModel, serial, fleet::GetBatteryNodeImage(shownModel, serial));
    modelNode->addChild(node);
    ++count;
    adopt(node);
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
