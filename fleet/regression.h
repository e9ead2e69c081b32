// Least-squares fit of a polynomial y = c0 + c1*x + ... + cd*x^d.
//
// Points go into running power sums, so any number of them fits in constant
// memory; the coefficients are solved from the normal equations (Gaussian
// elimination, partial pivoting) only when a coefficient or a fitted value is
// asked for, and once per batch of points.
//
// The only error of the class is RegressionError 6000 for a degree outside 0
// to MaxDegree. A sum that overflows while a point is added, or a fitted value
// that overflows, is thrown as RegressionError 6 ("Overflow"). A solution that
// fails numerically (a zero pivot, an overflow) is not thrown: the fit falls
// back one degree at a time down to 1; when even that fails, the queries
// answer from the coefficients as the interrupted solution left them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <stdexcept>

class RegressionError : public std::runtime_error {
 public:
  RegressionError(qint32 number, const QString& source, const QString& description);

  qint32 Number() const { return number_; }
  QString Source() const { return source_; }
  QString Description() const { return description_; }

 private:
  qint32 number_;
  QString source_;
  QString description_;
};

class Regression {
 public:
  static constexpr qint32 MaxDegree = 25;
  static constexpr qint32 kInvalidDegree = 6000;
  static constexpr qint32 kOverflow = 6;
  static inline const QString kErrorSource = QStringLiteral("Regression: ");

  Regression();

  // Drops every point and the coefficients; the degree stays.
  void Init();
  // The coefficient of x^|exponent|; 0 above the working degree.
  double Coeff(qint32 exponent);
  qint32 Degree() const { return degree_; }
  // Drops every point, also when value is the present degree. Outside 0 to
  // MaxDegree: RegressionError 6000, degree and points unchanged.
  void SetDegree(qint32 value);
  qint32 XYCount() const;
  // Throws RegressionError kOverflow, without adding the point, when a power
  // sum would no longer be finite.
  void XYAdd(double x, double y);
  // The fitted polynomial at x; 0 without points.
  double RegVal(double x);
  // The coefficients belong to the points added so far.
  bool Solved() const { return solved_; }

 private:
  // The degree the normal equations are solved for: Degree, or one less than
  // the number of points when there are no more than Degree of them.
  int WorkingDegree() const;
  void BuildNormalMatrix(int w);
  void RefreshRightHandSide(int w);
  // False on a numeric failure, at the point where it happened.
  bool SolveByElimination(int w);
  void ComputeCoefficients();

  qint32 degree_ = 2;
  std::array<double, 2 * MaxDegree + 1> XPowerSums{};
  std::array<double, MaxDegree + 1> YXPowerSums{};
  std::array<std::array<double, MaxDegree + 2>, MaxDegree + 1> NormalMatrix{};
  std::array<double, MaxDegree + 1> Coefficients{};
  bool solved_ = false;
  // The degree the coefficients were last solved (or tried) for; -1: none.
  int fitDegree_ = -1;
};
