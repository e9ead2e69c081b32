// The hot-spot map: areas kept as squares with their points, texts made only
// when asked for.
#include <QRegularExpression>
#include <optional>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

namespace {

const QString kTitleStart = QStringLiteral("title='");

// Where the text of the title attribute lies in an area's attributes (a
// title runs to the next single quote); length -1: there is none.
struct Span {
  qsizetype from = 0, length = -1;
};
Span TitleSpan(const QString& attributes) {
  const qsizetype start = attributes.indexOf(kTitleStart);
  if (start < 0) return {};
  const qsizetype from = start + kTitleStart.size();
  const qsizetype end = attributes.indexOf(QLatin1Char('\''), from);
  return end < 0 ? Span{} : Span{from, end - from};
}

}  // namespace

int HotSpotMap::AddGroup(const QString& href, const QString& attributes) {
  // A field can only put a number into the text: whether an area has a
  // title follows from the group's attributes alone.
  groups_.push_back({href, attributes, true, TitleSpan(attributes).length >= 0});
  text_.reset();
  return int(groups_.size()) - 1;
}

void HotSpotMap::AddArea(int group, QPoint centre, int radius, double x, double value) {
  areas_.push_back({QRect(centre.x() - radius, centre.y() - radius, 2 * radius + 1, 2 * radius + 1),
                    x, value, group});
  text_.reset();
}

void HotSpotMap::Append(const HotSpotMap& other) {
  const int offset = int(groups_.size());
  groups_.insert(groups_.end(), other.groups_.begin(), other.groups_.end());
  areas_.reserve(areas_.size() + other.areas_.size());
  for (Area area : other.areas_) {
    area.group += offset;
    areas_.push_back(area);
  }
  text_.reset();
}

HotSpotMap HotSpotMap::FromText(const QString& text) {
  HotSpotMap map;
  static const QRegularExpression coords(QStringLiteral("coords=\"(-?\\d+),(-?\\d+),(\\d+)\""));
  static const QRegularExpression title(QStringLiteral("title='([^']*)'"));
  // A number as an area takes it, or none when it lies outside the range in
  // which the square around the point and its distances are worked out.
  const auto number = [](const QString& digits) -> std::optional<int> {
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok || n < -kMostCoordinate || n > kMostCoordinate) return std::nullopt;
    return int(n);
  };
  for (const QString& area : text.split(QStringLiteral("<area"), Qt::SkipEmptyParts)) {
    const auto c = coords.match(area);
    const auto t = title.match(area);
    if (!c.hasMatch() || !t.hasMatch()) continue;
    const std::optional<int> x = number(c.captured(1)), y = number(c.captured(2)), r = number(c.captured(3));
    if (!x || !y || !r) continue;
    map.groups_.push_back({QString(), t.captured(0), false, true});
    map.AddArea(int(map.groups_.size()) - 1, QPoint(*x, *y), *r, 0, 0);
  }
  map.text_ = text;
  return map;
}

QString HotSpotMap::AttributesOf(const Area& area) const {
  const Group& g = groups_[size_t(area.group)];
  return g.filled ? FormatFields(g.attributes, area.value, area.x) : g.attributes;
}

const QString& HotSpotMap::Text() const {
  if (!text_) {
    QString out;
    for (const Area& area : areas_) {
      const Group& g = groups_[size_t(area.group)];
      const QString href = g.href.isEmpty() ? QString() : QStringLiteral(" href=\"%1\"").arg(g.href);
      const QPoint centre = area.rect.center();
      out += QStringLiteral("<area shape=\"circle\" coords=\"%1,%2,%3\"%4 %5>\n")
                 .arg(centre.x())
                 .arg(centre.y())
                 .arg(area.rect.width() / 2)
                 .arg(href, AttributesOf(area));
    }
    text_ = std::move(out);
  }
  return *text_;
}

QString HotSpotMap::TitleAt(QPoint pos) const {
  const Area* best = nullptr;
  qint64 bestDistance = 0;
  for (const Area& area : areas_) {
    if (!area.rect.contains(pos) || !groups_[size_t(area.group)].titled) continue;
    const QPoint d = pos - area.rect.center();
    const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
    const qint64 radius = area.rect.width() / 2;
    if (distance <= radius * radius && (!best || distance < bestDistance)) {
      best = &area;
      bestDistance = distance;
    }
  }
  if (!best) return {};
  const QString attributes = AttributesOf(*best);
  const Span title = TitleSpan(attributes);
  return attributes.mid(title.from, title.length);
}

}  // namespace chartkit
