// Array tools, the column table, formats and the font names.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "chart_control/kit/chart_kit.h"
#include "tests/support/qt_app.h"

namespace {

using namespace chartkit;

// A short name, so the null entries in the tables below line up with the numbers around them.
constexpr double N = NoValue;

// Arrays compare with nulls equal to nulls.
void ExpectArray(const DoubleArray& actual, const DoubleArray& expected, const std::string& what) {
  // The sizes are asserted first, so the index loop cannot read past either array. Expected nulls
  // are checked with IsNoValue rather than compared by value.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (IsNoValue(expected[i])) EXPECT_TRUE(IsNoValue(actual[i])) << what << " [" << i << "]";
    else EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << " [" << i << "]";
  }
}

// The cases show the rules: a count past the end stops at the end, a count of -1 keeps the rest
// ({2,-1} gives 20,30,40), and a start equal to the size with count 0 gives an empty result.
TEST(ArrayToolTest, TrimCutsTheVisiblePart) {
  const DoubleArray values{0, 10, 20, 30, 40};
  struct Case {
    int start, count;
    DoubleArray expected;
  } cases[] = {
      {0, 5, {0, 10, 20, 30, 40}}, {1, 3, {10, 20, 30}}, {4, 1, {40}},
      {3, 10, {30, 40}},  // a count beyond the end keeps what there is
      {5, 0, {}},         {2, -1, {20, 30, 40}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    ArrayTool tool = ChartApi::NewArrayTool(values);
    ExpectArray(tool.Trim(c.start, c.count).result(), c.expected,
                "Trim(" + std::to_string(c.start) + "," + std::to_string(c.count) + ")");
  }
  // A temporary array is kept by the tool.
  ArrayTool kept = ChartApi::NewArrayTool(DoubleArray{5, 6, 7});
  kept.Trim(1, 5);
  ExpectArray(kept.result(), {6, 7}, "kept temporary");
  // Max works on the trimmed part 6,7 only, so it gives 7.
  EXPECT_EQ(kept.Max(), 7);

  // The start must lie in 0..size: -1 and 6, one past the five values, throw KitError, while 5
  // with count 0 was accepted above.
  for (int bad : {-1, 6}) {
    ArrayTool tool(values);
    EXPECT_THROW(tool.Trim(bad, 1), KitError) << bad;
  }
}

// A tool over only nulls, or over nothing, gives N for both Min and Max, and ExpectArray compares
// that as a null.
TEST(ArrayToolTest, MinAndMaxSkipNulls) {
  struct Case {
    DoubleArray values;
    double min, max;
  } cases[] = {
      {{150, 1800, -300}, -300, 1800},
      {{N, 22.5, N, 30.5, N}, 22.5, 30.5},
      {{N, N}, N, N},
      {{}, N, N},
      {{0}, 0, 0},
  };
  for (const Case& c : cases) {
    ArrayTool tool(c.values);
    ExpectArray({tool.Min(), tool.Max()}, {c.min, c.max}, "min/max");
  }
  // Over the trimmed part only.
  const DoubleArray values{-5, 1, 2, 99};
  ArrayTool tool(values);
  tool.Trim(1, 2);
  EXPECT_EQ(tool.Min(), 1);
  EXPECT_EQ(tool.Max(), 2);
}

// Each group gives one value. In time mode it is the value at start + size/2: the groups [0,1],
// [2,3,4], [5,6], [7,8,9] give 1, 3, 6, 8. In value mode a lone extreme, up or down, is the value
// a group keeps.
TEST(ArrayToolTest, RegularSpacingAndAggregateThinToOneValuePerGroup) {
  struct Case {
    const char* what;
    DoubleArray values;
    double groupSize;
    int mode;
    DoubleArray expected;
  } cases[] = {
      // group starts at floor(k * 2.5): 0, 2, 5, 7
      {"times, middle of each group", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2.5, ChartApi::AggregateTimeMode, {1, 3, 6, 8}},
      {"a spike survives", {10, 10, 10, 90, 10, 10}, 3, ChartApi::AggregateValueMode, {10, 90}},
      {"a dip survives", {10, 10, 10, 10, -40, 10}, 3, ChartApi::AggregateValueMode, {10, -40}},
      // a group's middle would give 0 every time: the line lies flat at the bottom
      {"a zigzag keeps its envelope", {0, 10, 0, 10, 0, 10, 0, 10}, 2, ChartApi::AggregateValueMode, {0, 10, 0, 10}},
      {"nulls skipped, an all-null group is a gap", {N, 4, N, N, 7, 7}, 2, ChartApi::AggregateValueMode, {4, N, 7}},
      {"below one sample per group nothing changes", {1, 2, 3}, 0.5, ChartApi::AggregateValueMode, {1, 2, 3}},
      {"a last short group", {1, 2, 3, 4, 5}, 2, ChartApi::AggregateTimeMode, {2, 4, 5}},
      {"a plot without width: one group", {1, 2, 3, 4, 5}, std::numeric_limits<double>::infinity(), ChartApi::AggregateTimeMode, {3}},
      {"a negative ratio changes nothing", {1, 2}, -0.5, ChartApi::AggregateValueMode, {1, 2}},
  };
  for (const Case& c : cases) {
    ArrayTool tool(c.values);
    // Regular spacing is chosen once from the group size, and Aggregate then thins one array by
    // it.
    tool.SelectRegularSpacing(c.groupSize, 0, 0);
    ExpectArray(tool.Aggregate(c.values, c.mode, 50), c.expected, c.what);
  }
}

// 17280 samples 5 s apart cover 86400 s, a day. Groups of 17280 / 1400 ≈ 12.3 samples give about
// 1400 points for 700 pixel columns, and the single 9999 sample at index 9000 must still appear.
TEST(ArrayToolTest, ThinningAFullDayKeepsTwoValuesPerPixelColumn) {
  DoubleArray sec, volt;
  for (int i = 0; i < 17280; ++i) {
    sec.push_back(i * 5.0);
    volt.push_back(i == 9000 ? 9999 : 7000);
  }
  const int plotWidth = 700;
  ArrayTool tool(sec);
  tool.SelectRegularSpacing(sec.size() / (2.0 * plotWidth), 0, 0);
  const DoubleArray t = tool.Aggregate(sec, ChartApi::AggregateTimeMode, 50);
  const DoubleArray v = tool.Aggregate(volt, ChartApi::AggregateValueMode, 50);
  EXPECT_NEAR(static_cast<double>(t.size()), 2.0 * plotWidth, 1);
  ASSERT_EQ(t.size(), v.size());
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), 9999) << "the one-sample spike is kept";
}

TEST(DataTableTest, ColumnsOfRowsWithNullsAndTexts) {
  // The table has three columns; a short row leaves its missing cells null.
  DataTable table(3);
  // An invalid QVariant and the text "n/a" become nulls, while the text "7010" is read as the
  // number 7010.
  table.AddRow(QVariantList{0, 7000, QVariant()});
  table.AddRow(QVariantList{5, "7010", "n/a"});
  table.AddRow(QVariantList{10});  // a short row
  const double row[] = {15, 7020, 30};
  table.AddRow(row);
  EXPECT_EQ(table.rowCount(), 4);
  ExpectArray(table.GetColumn(0), {0, 5, 10, 15}, "Sec");
  ExpectArray(table.GetColumn(1), {7000, 7010, N, 7020}, "V");
  ExpectArray(table.GetColumn(2), {N, N, N, 30}, "third");
  // A column index outside 0..2 throws KitError, in both directions.
  EXPECT_THROW(table.GetColumn(3), KitError);
  EXPECT_THROW(table.GetColumn(-1), KitError);
  // After Clear, asking for a column still in range gives an empty array rather than an error.
  table.Clear();
  EXPECT_EQ(table.rowCount(), 0);
  EXPECT_TRUE(table.GetColumn(1).empty());
}

// "|0" rounds halves away from zero and gives "0" for -0.2, with no sign. "|1." keeps one decimal.
// "{=...}" evaluates an expression over {value} and {x}, so 270 / 60 gives 4.5. A bare {value}
// prints only the digits it needs, and an unknown field is left as written.
TEST(FormatTest, FieldsOfLabelAndTooltipFormats) {
  struct Case {
    const char* format;
    double value, x;
    const char* expected;
  } cases[] = {
      {"{value|0}", 3712.4, 0, "3712"},
      {"{value|0}", 2.5, 0, "3"},  // halves away from zero
      {"{value|0}", -2.5, 0, "-3"},
      {"{value|0}", -0.2, 0, "0"},
      {"{value|1.}", 25.25, 0, "25.3"},
      {"{={value}|1.}", 31, 0, "31.0"},
      {"{={value}/60|1.}", 270, 0, "4.5"},
      {"{={value}/60|0}", 1800, 0, "30"},
      {"{={x}|0}sec", 0, 95, "95sec"},
      {"{={x}/60|1.}min", 0, 285, "4.8min"},
      {"{={x}/60|0}min", 0, -90, "-2min"},
      {"{value}", 2.5, 0, "2.5"},
      {"{value}", 7000, 0, "7000"},
      {"{=({value}+10)*2|0}", 5, 0, "30"},
      {"title='V2:{={x}|0}sec, {value|0}mV'", 3712, 95, "title='V2:95sec, 3712mV'"},
      {"title='{={x}|0}sec, {value|1.}\u00B0C'", 30.46, 61, "title='61sec, 30.5\u00B0C'"},
      {"no fields", 1, 2, "no fields"},
      {"{other}", 1, 2, "{other}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFields(QString::fromUtf8(c.format), c.value, c.x), QString::fromUtf8(c.expected)) << c.format;
}

// QFontInfo reports the family that was actually resolved, so this checks the installed fonts as
// well as the mapping. Names match regardless of case, and an unknown file falls back to the plain
// sans family.
TEST(FontTest, FontFileNamesMapToLiberationFonts) {
  testsupport::EnsureQApplication();
  struct Case {
    const char* file;
    const char* family;
    bool bold, italic;
  } cases[] = {
      {"arial.ttf", "Liberation Sans", false, false},
      {"arialbd.ttf", "Liberation Sans", true, false},
      {"ariali.ttf", "Liberation Sans", false, true},
      {"ARIALBI.TTF", "Liberation Sans", true, true},
      {"impact.ttf", "Liberation Sans Narrow", true, false},
      {"times.ttf", "Liberation Serif", false, false},
      {"courbd.ttf", "Liberation Mono", true, false},
      {"unknown.ttf", "Liberation Sans", false, false},
  };
  for (const Case& c : cases) {
    // The second argument becomes the point size, for every file.
    const QFont font = FontFromFile(c.file, 8);
    EXPECT_EQ(QFontInfo(font).family(), c.family) << c.file;
    EXPECT_EQ(font.bold(), c.bold) << c.file;
    EXPECT_EQ(font.italic(), c.italic) << c.file;
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8);
  }
}

}  // namespace
