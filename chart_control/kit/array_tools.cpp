// Array tools and the column table.
#include "chart_control/kit/chart_kit.h"

namespace chartkit {

ArrayTool::ArrayTool(std::span<const double> values) : view_(values) {}
ArrayTool& ArrayTool::Trim(int, int) { return *this; }
DoubleArray ArrayTool::result() const { return DoubleArray(view_.begin(), view_.end()); }
double ArrayTool::Min() const { return NoValue; }
double ArrayTool::Max() const { return NoValue; }
ArrayTool& ArrayTool::SelectRegularSpacing(double, int, int) { return *this; }
DoubleArray ArrayTool::Aggregate(std::span<const double> array, int, double) const {
  return DoubleArray(array.begin(), array.end());
}

DataTable::DataTable(int columnCount) : columns_(std::max(0, columnCount)) {}
void DataTable::AddRow(const QVariantList&) {}
void DataTable::AddRow(std::span<const double>) {}
void DataTable::Clear() {}
const DoubleArray& DataTable::GetColumn(int index) const { return columns_.at(index); }

}  // namespace chartkit
