#include "fleet/regression.h"

#include <cmath>
#include <utility>

RegressionError::RegressionError(qint32 number, const QString& source,
                                 const QString& description)
    : std::runtime_error((source + description).toStdString()),
      number_(number),
      source_(source),
      description_(description) {}

Regression::Regression() {
  Init();
  degree_ = 2;
}

void Regression::Init() {
  XPowerSums.fill(0.0);
  YXPowerSums.fill(0.0);
  Coefficients.fill(0.0);
  solved_ = false;
}

void Regression::SetDegree(qint32 value) {
  if (value < 0 || value > MaxDegree) {
    throw RegressionError(kInvalidDegree, kErrorSource,
                          QString::number(value) +
                              QStringLiteral(" is an invalid property value! Use 0<= Degree <= ") +
                              QString::number(MaxDegree));
  }
  Init();
  degree_ = value;
}

qint32 Regression::XYCount() const {
  return static_cast<qint32>(std::nearbyint(XPowerSums[0]));
}

void Regression::XYAdd(double x, double y) {
  // The new sums are checked before any is kept, so a point that overflows
  // leaves the fit as it was.
  std::array<double, 2 * MaxDegree + 1> xs{};
  std::array<double, MaxDegree + 1> ys{};
  xs[0] = XPowerSums[0] + 1.0;
  ys[0] = YXPowerSums[0] + y;
  bool finite = std::isfinite(ys[0]);
  double t = 1.0;
  for (int k = 1; k <= degree_; ++k) {
    t *= x;
    xs[k] = XPowerSums[k] + t;
    ys[k] = YXPowerSums[k] + t * y;
    finite = finite && std::isfinite(xs[k]) && std::isfinite(ys[k]);
  }
  for (int k = degree_ + 1; k <= 2 * degree_; ++k) {
    t *= x;
    xs[k] = XPowerSums[k] + t;
    finite = finite && std::isfinite(xs[k]);
  }
  if (!finite) throw RegressionError(kOverflow, kErrorSource, QStringLiteral("Overflow"));

  solved_ = false;
  for (int k = 0; k <= 2 * degree_; ++k) XPowerSums[k] = xs[k];
  for (int k = 0; k <= degree_; ++k) YXPowerSums[k] = ys[k];
}

int Regression::WorkingDegree() const {
  const int n = XYCount();
  return n <= degree_ ? n - 1 : degree_;
}

void Regression::BuildNormalMatrix(int w) {
  for (int i = 0; i <= w; ++i) {
    for (int j = 0; j <= w; ++j) NormalMatrix[i][j] = XPowerSums[i + j];
  }
  RefreshRightHandSide(w);
}

void Regression::RefreshRightHandSide(int w) {
  for (int i = 0; i <= w; ++i) NormalMatrix[i][w + 1] = YXPowerSums[i];
}

// IEEE arithmetic does not trap: every divisor is tested for zero and every
// result for a finite value. A failure leaves the element it would have
// written, and every later one, as it was.
bool Regression::SolveByElimination(int w) {
  auto& A = NormalMatrix;
  for (int k = 0; k <= w; ++k) {
    int p = k;
    double largest = std::fabs(A[k][k]);
    for (int i = k + 1; i <= w; ++i) {
      if (std::fabs(A[i][k]) > largest) {  // the upper row wins a tie
        largest = std::fabs(A[i][k]);
        p = i;
      }
    }
    if (p != k) {
      for (int j = k; j <= w + 1; ++j) std::swap(A[k][j], A[p][j]);
    }
    for (int i = k + 1; i <= w; ++i) {
      if (A[k][k] == 0.0) return false;
      const double f = A[i][k] / A[k][k];
      if (!std::isfinite(f)) return false;
      A[i][k] = 0.0;
      for (int j = k + 1; j <= w + 1; ++j) {
        const double v = A[i][j] - f * A[k][j];
        if (!std::isfinite(v)) return false;
        A[i][j] = v;
      }
    }
  }
  for (int i = w; i >= 0; --i) {
    double s = A[i][w + 1];
    for (int j = i + 1; j <= w; ++j) {
      s -= A[i][j] * Coefficients[j];
      if (!std::isfinite(s)) return false;
    }
    if (A[i][i] == 0.0) return false;
    const double c = s / A[i][i];
    if (!std::isfinite(c)) return false;
    Coefficients[i] = c;
  }
  solved_ = true;
  return true;
}

void Regression::ComputeCoefficients() {
  int w = WorkingDegree();
  fitDegree_ = w;
  if (w < 0) return;
  BuildNormalMatrix(w);
  bool ok = SolveByElimination(w);
  // Above degree 1 a failed fit is solved again one degree lower, from a
  // fresh matrix: the failed elimination has changed the old one.
  while (!ok && w > 1) {
    --w;
    fitDegree_ = w;
    BuildNormalMatrix(w);
    ok = SolveByElimination(w);
  }
}

double Regression::Coeff(qint32 exponent) {
  if (!solved_) ComputeCoefficients();
  const qint64 m = exponent < 0 ? -qint64(exponent) : qint64(exponent);
  return m <= fitDegree_ ? Coefficients[m] : 0.0;
}

double Regression::RegVal(double x) {
  if (!solved_) ComputeCoefficients();
  double sum = 0.0;
  for (int k = 0; k <= fitDegree_; ++k) sum += std::pow(x, k) * Coefficients[k];
  if (!std::isfinite(sum)) throw RegressionError(kOverflow, kErrorSource, QStringLiteral("Overflow"));
  return sum;
}
