// Array tools and the column table.
#include <algorithm>
#include <cmath>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

ArrayTool::ArrayTool(std::span<const double> values) : view_(values) {}

ArrayTool::ArrayTool(DoubleArray&& values)
    : owned_(std::make_shared<const DoubleArray>(std::move(values))), view_(*owned_) {}

ArrayTool& ArrayTool::Trim(int start, int count) {
  const int n = size();
  if (start < 0 || start > n)
    throw KitError(QStringLiteral("ArrayTool.Trim: start %1 outside 0..%2").arg(start).arg(n).toStdString());
  const int available = n - start;
  const int keep = count < 0 ? available : std::min(count, available);
  view_ = view_.subspan(static_cast<size_t>(start), static_cast<size_t>(keep));
  groupStarts_.clear();
  return *this;
}

DoubleArray ArrayTool::result() const { return DoubleArray(view_.begin(), view_.end()); }

double ArrayTool::Min() const {
  double best = NoValue;
  for (double v : view_)
    if (!IsNoValue(v) && (IsNoValue(best) || v < best)) best = v;
  return best;
}

double ArrayTool::Max() const {
  double best = NoValue;
  for (double v : view_)
    if (!IsNoValue(v) && (IsNoValue(best) || v > best)) best = v;
  return best;
}

ArrayTool& ArrayTool::SelectRegularSpacing(double samplesPerGroup, int, int) {
  groupStarts_.clear();
  const int n = size();
  if (!(samplesPerGroup > 1) || n == 0) return *this;  // every value its own group
  if (samplesPerGroup >= n) {  // also an endless ratio (a plot without width)
    groupStarts_.push_back(0);
    return *this;
  }
  int last = -1;
  for (long k = 0;; ++k) {
    const int start = static_cast<int>(std::floor(k * samplesPerGroup));
    if (start >= n) break;
    if (start != last) groupStarts_.push_back(start);
    last = start;
  }
  return *this;
}

namespace {

// Value at percentile p (0..100) of sorted values, the nearest rank.
double Percentile(std::vector<double>& values, double p) {
  std::sort(values.begin(), values.end());
  const double clamped = std::clamp(p, 0.0, 100.0);
  const auto rank = static_cast<size_t>(std::lround(clamped / 100.0 * (values.size() - 1)));
  return values[rank];
}

}  // namespace

DoubleArray ArrayTool::Aggregate(std::span<const double> array, int mode, double parameter) const {
  const int n = size();
  auto at = [&array](int i) { return i < static_cast<int>(array.size()) ? array[i] : NoValue; };
  DoubleArray out;
  if (groupStarts_.empty()) {
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.push_back(at(i));
    return out;
  }
  out.reserve(groupStarts_.size());
  std::vector<double> group;
  double previous = NoValue;  // the value the last group with values gave
  for (size_t g = 0; g < groupStarts_.size(); ++g) {
    const int begin = groupStarts_[g];
    const int end = g + 1 < groupStarts_.size() ? groupStarts_[g + 1] : n;
    group.clear();
    for (int i = begin; i < end; ++i)
      if (!IsNoValue(at(i))) group.push_back(at(i));
    if (group.empty()) {
      out.push_back(NoValue);
      continue;
    }
    if (mode == ChartApi::AggregateTimeMode) {
      out.push_back(Percentile(group, parameter));
      continue;
    }
    // Keep the group's extreme that lies farther from the value before it
    // (the first group: from its own middle). Neighbouring groups then
    // alternate between low and high ends, so the line spans the range of the
    // samples in each pixel column, and a spike narrower than a column stays.
    const auto [lo, hi] = std::minmax_element(group.begin(), group.end());
    const double low = *lo, high = *hi;
    const double from = IsNoValue(previous) ? Percentile(group, parameter) : previous;
    previous = high - from > from - low ? high : low;
    out.push_back(previous);
  }
  return out;
}

// --- column table ---------------------------------------------------------------------

DataTable::DataTable(int columnCount) : columns_(static_cast<size_t>(std::max(0, columnCount))) {}

void DataTable::AddRow(const QVariantList& row) {
  for (size_t c = 0; c < columns_.size(); ++c) {
    double v = NoValue;
    if (static_cast<qsizetype>(c) < row.size() && !row[c].isNull()) {
      bool ok = false;
      const double d = row[c].toDouble(&ok);
      if (ok) v = d;
    }
    columns_[c].push_back(v);
  }
  ++rows_;
}

void DataTable::AddRow(std::span<const double> row) {
  for (size_t c = 0; c < columns_.size(); ++c) columns_[c].push_back(c < row.size() ? row[c] : NoValue);
  ++rows_;
}

void DataTable::Clear() {
  for (auto& column : columns_) column.clear();
  rows_ = 0;
}

const DoubleArray& DataTable::GetColumn(int index) const {
  if (index < 0 || index >= columnCount())
    throw KitError(QStringLiteral("DataTable.GetColumn: no column %1").arg(index).toStdString());
  return columns_[static_cast<size_t>(index)];
}

}  // namespace chartkit
