/*
 * Checks the Regression class, which fits a polynomial by least squares to points added one at a
 * time with XYAdd and answers through Coeff and RegVal. A long-double reference fit on scaled x
 * checks realistic fits of smooth curves with a ripple. Separate tests cover exact polynomials,
 * tiny point sets, refits after new points, bad degrees, singular systems and overflows. The order
 * of calls matters: adding a point clears Solved until the next query solves again, and SetDegree
 * drops every point. Failures arrive as RegressionError values carrying a number, a source and a
 * description.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "fleet/regression.h"

namespace {

// ---- An independent least-squares fit ------------------------------------
// In long double, on x scaled to [-1, 1] around the middle of the range, where
// the normal equations are well conditioned; evaluated at any x.
class ReferenceFit {
 public:
  // Builds the normal equations in an n by n+1 augmented matrix, solves them by Gaussian
  // elimination with partial pivoting, then back-substitutes. The coefficients it finds are for
  // the scaled variable u, not for x. For example, the one-hour case runs from 36000 to 39600, so
  // centre is 37800 and half is 1800, and x = 36000 becomes u = -1.
  ReferenceFit(const std::vector<double>& xs, const std::vector<double>& ys, int degree)
      : degree_(degree) {
    // Starts from xs.front(), so xs must not be empty.
    long double lo = xs.front(), hi = xs.front();
    for (double x : xs) {
      lo = std::min<long double>(lo, x);
      hi = std::max<long double>(hi, x);
    }
    centre_ = (lo + hi) / 2;
    half_ = (hi - lo) / 2;
    const int n = degree + 1;
    // Column n holds the right-hand side: the sums of u^i times y.
    std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1, 0.0L));
    for (size_t p = 0; p < xs.size(); ++p) {
      const long double u = Scale(xs[p]);
      for (int i = 0; i < n; ++i) {
        // Each point adds u^(i+j), so cell (i, j) ends up as the sum over all points of u^(i+j).
        for (int j = 0; j < n; ++j) a[i][j] += std::pow(u, i + j);
        a[i][n] += std::pow(u, i) * ys[p];
      }
    }
    // Partial pivoting: the row with the largest magnitude in column k is swapped up, so no step
    // divides by a pivot that is small relative to the rows below it.
    for (int k = 0; k < n; ++k) {
      int p = k;
      for (int i = k + 1; i < n; ++i)
        if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
      std::swap(a[k], a[p]);
      for (int i = k + 1; i < n; ++i) {
        const long double f = a[i][k] / a[k][k];
        // Starts at column k because the columns to the left are already zero in every row below
        // k.
        for (int j = k; j <= n; ++j) a[i][j] -= f * a[k][j];
      }
    }
    c_.assign(n, 0.0L);
    // Back substitution runs from the last row up, so every c_[j] with j > i is known before row i
    // uses it.
    for (int i = n - 1; i >= 0; --i) {
      long double s = a[i][n];
      for (int j = i + 1; j < n; ++j) s -= a[i][j] * c_[j];
      c_[i] = s / a[i][i];
    }
  }

  long double Value(double x) const {
    long double sum = 0.0L;
    // Horner evaluation in scaled u. For degree 1 this is c_[1] * u + c_[0].
    for (int k = degree_; k >= 0; --k) sum = sum * Scale(x) + c_[k];
    return sum;
  }

 private:
  // Maps the smallest x to -1 and the largest to +1.
  long double Scale(double x) const { return (x - centre_) / half_; }

  int degree_;
  // 0 and 1 give the identity scaling; the constructor always overwrites both.
  long double centre_ = 0, half_ = 1;
  // c_[k] is the coefficient of u^k, not of x^k.
  std::vector<long double> c_;
};

// ---- Fits of known curves --------------------------------------------------

struct FitCase {
  const char* name;
  int degree;
  double from, to, step;  // x in seconds
  std::function<double(double)> curve;  // mV
};

// A smooth curve with a ripple, so the fit is a true least-squares one and not
// an interpolation.
double Ripple(double x) { return 3.0 * std::sin(x * 0.013) + 1.5 * std::cos(x * 0.0071); }

// Compares the two fits at five x values: both ends, one step in, the middle, and seven steps
// before the end. The tolerance is 1e-6 in the curve's units.
TEST(RegressionTest, FittedValuesAgreeWithAnIndependentFit) {
  const std::vector<FitCase> cases = {
      {"straight line over one hour, 10 h from the start", 1, 36000, 39600, 10,
       [](double x) { return 2400.0 + 0.045 * x + Ripple(x); }},
      {"parabola over a day", 2, 0, 86400, 60,
       [](double x) { return 3000.0 + 0.02 * x - 1.5e-7 * x * x + Ripple(x); }},
      {"cubic over a day", 3, 0, 86400, 60,
       [](double x) { return 3000.0 + 0.03 * x - 6e-7 * x * x + 4e-12 * x * x * x + Ripple(x); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Regression fit;
    fit.SetDegree(c.degree);
    std::vector<double> xs, ys;
    // The bound is inclusive. Every step and start is a whole number, so the sum stays exact: 0 to
    // 86400 by 60 gives 1441 points, and 36000 to 39600 by 10 gives 361.
    for (double x = c.from; x <= c.to; x += c.step) {
      xs.push_back(x);
      ys.push_back(c.curve(x));
      fit.XYAdd(x, ys.back());
    }
    ASSERT_EQ(fit.XYCount(), static_cast<int>(xs.size()));
    const ReferenceFit reference(xs, ys, c.degree);
    for (double x : {c.from, c.from + c.step, (c.from + c.to) / 2, c.to - 7 * c.step, c.to}) {
      EXPECT_NEAR(fit.RegVal(x), static_cast<double>(reference.Value(x)), 1e-6) << "x = " << x;
    }
    // Checked after the RegVal calls, because querying is what solves the fit.
    EXPECT_TRUE(fit.Solved());
  }
}

// Each case uses 21 points from -1 to 1, more than the at most six coefficients, so the
// least-squares fit equals the polynomial itself.
TEST(RegressionTest, ExactPolynomialsAreRecovered) {
  struct Case {
    int degree;
    std::vector<double> coefficients;  // c0, c1, ...
  };
  const std::vector<Case> cases = {
      {0, {42}},
      {1, {-3, 0.5}},
      {2, {1, 2, 3}},
      {3, {4, -1, 0.25, 0.125}},
      {5, {1, -1, 1, -1, 1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degree);
    Regression fit;
    fit.SetDegree(c.degree);
    for (int i = 0; i <= 20; ++i) {
      const double x = -1.0 + 0.1 * i;
      double y = 0;
      // Horner on the case's coefficients. For degree 2 with {1, 2, 3} at x = 1, this gives 1 + 2
      // + 3 = 6.
      for (int k = c.degree; k >= 0; --k) y = y * x + c.coefficients[k];
      fit.XYAdd(x, y);
    }
    for (int k = 0; k <= c.degree; ++k) EXPECT_NEAR(fit.Coeff(k), c.coefficients[k], 1e-9);
    // An exponent above the degree answers exactly zero.
    EXPECT_EQ(fit.Coeff(c.degree + 1), 0.0);
  }
}

// Degree 1 through (0, 1) and (1, 3): the line 1 + 2x.
Regression LineFit() {
  Regression fit;
  fit.SetDegree(1);
  fit.XYAdd(0, 1);
  fit.XYAdd(1, 3);
  return fit;
}

// The error that call throws; number -1 when it throws none.
RegressionError ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RegressionError& e) {
    return e;
  }
  // Number -1 marks that nothing was thrown; source and description are empty.
  return RegressionError(-1, QString(), QString());
}

// ---- Small fits -------------------------------------------------------------

TEST(RegressionTest, NewObjectHasDegreeTwoAndAnswersZero) {
  Regression fit;
  EXPECT_EQ(fit.Degree(), 2);
  EXPECT_EQ(fit.XYCount(), 0);
  EXPECT_EQ(fit.Coeff(0), 0.0);
  EXPECT_EQ(fit.Coeff(2), 0.0);
  // A fit with no points answers 0 and is still not solved afterwards.
  EXPECT_EQ(fit.RegVal(5.0), 0.0);
  EXPECT_FALSE(fit.Solved());
}

// With fewer points than coefficients, the answer is the lowest-degree polynomial through them.
// One point gives a constant. Two points (1,1) and (3,5) give the line -1 + 2x, so RegVal(5) = 9.
// Three points at degree 25 give x squared.
TEST(RegressionTest, FewPointsGiveThePolynomialThroughThem) {
  struct Probe {
    int exponent;  // for Coeff
    double coefficient;
  };
  struct Case {
    const char* name;
    int degree;
    std::vector<std::pair<double, double>> points;
    std::vector<Probe> coefficients;
    std::vector<std::pair<double, double>> values;  // RegVal(x) = y
  };
  const std::vector<Case> cases = {
      {"line through (0,1) and (1,3)", 1, {{0, 1}, {1, 3}},
       {{0, 1}, {1, 2}, {-1, 2}, {2, 0}}, {{2, 5}, {0, 1}}},
      {"one point at degree 2", 2, {{4, 7}},
       {{0, 7}, {1, 0}, {2, 0}}, {{0, 7}, {4, 7}, {-100, 7}}},
      {"two points at degree 2", 2, {{1, 1}, {3, 5}},
       {{0, -1}, {1, 2}, {2, 0}}, {{2, 3}, {5, 9}}},
      {"three points at degree 25", 25, {{0, 0}, {1, 1}, {2, 4}},
       {{0, 0}, {1, 0}, {2, 1}, {3, 0}}, {{3, 9}, {-2, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Regression fit;
    fit.SetDegree(c.degree);
    for (const auto& [x, y] : c.points) fit.XYAdd(x, y);
    for (const auto& probe : c.coefficients)
      EXPECT_NEAR(fit.Coeff(probe.exponent), probe.coefficient, 1e-12) << probe.exponent;
    for (const auto& [x, y] : c.values) EXPECT_NEAR(fit.RegVal(x), y, 1e-9) << x;
  }
}

TEST(RegressionTest, AddingAPointAfterAQuerySolvesAgain) {
  Regression fit = LineFit();
  EXPECT_DOUBLE_EQ(fit.Coeff(1), 2.0);
  EXPECT_TRUE(fit.Solved());
  // Least squares here: the mean of x is 1 and the mean of y is 2. The slope is ((-1)(-1) + 0 +
  // (1)(0)) / 2 = 0.5, and the intercept is 2 - 0.5 = 1.5.
  fit.XYAdd(2, 2);  // least squares through (0,1) (1,3) (2,2): 1.5 + 0.5 x
  // Adding a point clears Solved; the RegVal call below solves again.
  EXPECT_FALSE(fit.Solved());
  EXPECT_DOUBLE_EQ(fit.RegVal(0), 1.5);
  EXPECT_DOUBLE_EQ(fit.Coeff(1), 0.5);
}

// ---- The degree --------------------------------------------------------------

TEST(RegressionTest, DegreeOutsideItsRangeRaises6000AndKeepsTheFit) {
  for (qint32 bad : {26, -1, 1000}) {
    SCOPED_TRACE(bad);
    Regression fit = LineFit();
    // Captured by reference so the call acts on this fit.
    const RegressionError e = ErrorOf([&] { fit.SetDegree(bad); });
    EXPECT_EQ(e.Number(), 6000);
    EXPECT_EQ(e.Source(), QStringLiteral("Regression: "));
    EXPECT_EQ(e.Description(),
              QString::number(bad) + " is an invalid property value! Use 0<= Degree <= 25");
    EXPECT_EQ(fit.Degree(), 1);
    EXPECT_EQ(fit.XYCount(), 2);
    EXPECT_DOUBLE_EQ(fit.RegVal(2), 5.0);
  }
}

TEST(RegressionTest, SettingADegreeDropsThePointsEvenTheSameOne) {
  for (qint32 degree : {0, 2, 25}) {
    SCOPED_TRACE(degree);
    Regression fit;
    fit.XYAdd(1, 1);
    fit.XYAdd(2, 5);
    // Degree 2 is the default, so this also covers setting the degree a Regression already has.
    fit.SetDegree(degree);
    EXPECT_EQ(fit.Degree(), degree);
    EXPECT_EQ(fit.XYCount(), 0);
    EXPECT_EQ(fit.RegVal(1), 0.0);
  }
  Regression fit;
  fit.XYAdd(1, 1);
  fit.SetDegree(2);
  EXPECT_EQ(fit.XYCount(), 0);
}

// ---- Numeric failures --------------------------------------------------------

TEST(RegressionTest, SameWholeNumberXThreeTimesFailsQuietly) {
  // One point first: the constant 5 is solved. Then all three share x = 2, so
  // the normal matrix is singular; the slope's division by a zero pivot stops
  // the solution before the constant is touched.
  Regression fit;
  fit.SetDegree(1);
  fit.XYAdd(2, 5);
  // With one point, the degree-1 solve gives the constant 5.
  EXPECT_DOUBLE_EQ(fit.RegVal(10), 5.0);
  fit.XYAdd(2, 7);
  fit.XYAdd(2, 9);
  // The failed solve throws nothing and leaves the coefficients of the last good solution.
  EXPECT_NO_THROW({
    EXPECT_EQ(fit.Coeff(0), 5.0);
    EXPECT_EQ(fit.Coeff(1), 0.0);
    EXPECT_EQ(fit.RegVal(100), 5.0);
  });
  EXPECT_FALSE(fit.Solved());
}

// Three points at x = 0.1 are singular in exact arithmetic, but rounding in the sums leaves a
// nonzero pivot. Only finiteness is checked, not any particular value.
TEST(RegressionTest, SameFractionalXLeavesARoundingResidueAndSolves) {
  Regression fit;
  fit.SetDegree(1);
  for (double y : {1.0, 2.0, 3.0}) fit.XYAdd(0.1, y);
  const double value = fit.RegVal(0.1);
  EXPECT_TRUE(fit.Solved());
  EXPECT_TRUE(std::isfinite(value));
}

// In the degree-3 case, degree 2 also fails on two x values, so the solve steps down to 1. The two
// extra points sit on the means (-1, 2) and (1, 6), so the line stays 4 + 2x.
TEST(RegressionTest, FailureAboveDegreeOneSolvesOneDegreeLower) {
  struct Case {
    const char* name;
    int degree;
    std::vector<std::pair<double, double>> points;
    bool solved;
    std::vector<double> coefficients;  // c0 .. c3
  };
  const std::vector<Case> cases = {
      // x = -1 and 1 only: singular at degree 2, the line 4 + 2x at degree 1.
      {"two x values at degree 2", 2, {{-1, 1}, {-1, 3}, {1, 5}, {1, 7}}, true, {4, 2, 0, 0}},
      {"two x values at degree 3", 3, {{-1, 1}, {-1, 3}, {1, 5}, {1, 7}, {-1, 2}, {1, 6}},
       true, {4, 2, 0, 0}},
      // One x value: every degree down to 1 fails; nothing was solved before.
      {"one x value at degree 2", 2, {{3, 1}, {3, 2}, {3, 3}}, false, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Regression fit;
    fit.SetDegree(c.degree);
    for (const auto& [x, y] : c.points) fit.XYAdd(x, y);
    // Exponents above the solved degree answer 0, so four probes fit every case.
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(fit.Coeff(k), c.coefficients[k], 1e-12) << k;
    EXPECT_EQ(fit.Solved(), c.solved);
  }
}

// Each point overflows an accumulated sum. With 25 degrees the sum of x^50 reaches 1e350. For the
// line, 10 times 1e308 is 1e309. A NaN is not finite. In each case the point count stays as it
// was.
TEST(RegressionTest, OverflowWhileAddingIsThrownAndThePointIsNotKept) {
  struct Case {
    const char* name;
    int degree;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"x to the 50th power", 25, 1e7, 1},
      {"y times x", 1, 10, 1e308},
      {"y alone", 0, 1, std::numeric_limits<double>::max()},
      {"not a number", 2, std::nan(""), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Regression fit;
    fit.SetDegree(c.degree);
    fit.XYAdd(1, 1);
    // The constant fit's sum of y only overflows when it already holds a value near the maximum,
    // so this point is added first and counted in before.
    if (c.degree == 0) fit.XYAdd(1, std::numeric_limits<double>::max());
    const int before = fit.XYCount();
    const RegressionError e = ErrorOf([&] { fit.XYAdd(c.x, c.y); });
    EXPECT_EQ(e.Number(), Regression::kOverflow);
    EXPECT_EQ(e.Source(), QStringLiteral("Regression: "));
    EXPECT_EQ(fit.XYCount(), before);
  }
}

TEST(RegressionTest, FittedValueThatOverflowsIsThrown) {
  Regression fit = LineFit();
  EXPECT_DOUBLE_EQ(fit.RegVal(1e300), 2e300);
  EXPECT_EQ(ErrorOf([&] { fit.RegVal(1e308); }).Number(), Regression::kOverflow);
  // An overflowing value does not undo the solution.
  EXPECT_TRUE(fit.Solved());
}

}  // namespace
