// The relaxation's basis as sparse factors: see packing_basis.h.
#include "planning/packing_basis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace dg::planning {
namespace {

// Entries below this are dropped from the factors and the updates.
constexpr double kDrop = 1e-13;
// A pivot below this (in magnitude) makes the basis singular.
constexpr double kSingular = 1e-9;
// Among the rows of a column, a pivot at least this share of the largest
// entry may be taken; the sparsest such row is.
constexpr double kThreshold = 0.1;
// A step of the elimination put in order counts as this many steps: what a
// heap of the steps due cost in entries, kept so that the effort buys what
// it was tuned with.
constexpr std::uint64_t kQueueSteps = 8;
// A replacement whose pivot is below this keeps the basis as it was.
constexpr double kLeastReplacePivot = 1e-9;

}  // namespace

bool SparseBasis::Factor(const std::vector<SparseColumn>& columns, std::uint64_t& steps) {
  const std::size_t m = columns.size();
  m_ = m;
  etas_.Clear();
  eta_position_.clear();
  eta_pivot_.clear();
  eta_entries_ = 0;
  position_.assign(m, 0);
  row_.assign(m, 0);
  // The factors' columns keep their memory from one factoring to the next;
  // step j writes the column j of each.
  lower_.Clear();
  upper_.Clear();
  diagonal_.assign(m, 0);
  work_.assign(m, 0);
  // Rows with fewer entries first as pivots, columns with fewer entries
  // first as steps: the stand-ins and exchanges then take their rows before
  // the loads, and the factors stay about as sparse as the basis.
  std::vector<std::uint32_t> row_count(m, 0);
  for (const SparseColumn& c : columns) {
    for (const auto& [r, v] : c) ++row_count[r];
    steps += c.size();
  }
  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return columns[a].size() < columns[b].size();
  });
  std::vector<std::int64_t> step_of_row(m, -1);
  std::vector<std::size_t> stamp(m, m);  // the step that last touched the row
  std::vector<std::uint32_t> touched;
  // The earlier steps due for the column being eliminated, a bit each: a
  // step reached adds only later ones, so they are taken lowest first by a
  // scan that only moves on.
  std::vector<std::uint64_t> due(m / 64 + 1, 0);
  std::vector<double>& x = work_;
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint32_t p = order[j];
    touched.clear();
    // A row already pivoted, when first touched, names its step for the
    // elimination below.
    auto touch = [&](std::uint32_t r) {
      if (stamp[r] == j) return;
      stamp[r] = j;
      touched.push_back(r);
      x[r] = 0;
      if (step_of_row[r] >= 0) {
        const auto k = static_cast<std::size_t>(step_of_row[r]);
        due[k >> 6] |= std::uint64_t{1} << (k & 63);
        steps += kQueueSteps;
      }
    };
    for (const auto& [r, v] : columns[p]) {
      touch(r);
      x[r] += v;
    }
    // The earlier steps whose rows the column reaches, in order: their
    // multipliers reach only rows pivoted after them.
    for (std::size_t word = 0; word < due.size();) {
      if (due[word] == 0) {
        ++word;
        continue;
      }
      const auto bit = static_cast<std::uint32_t>(std::countr_zero(due[word]));
      due[word] &= due[word] - 1;
      const auto k = static_cast<std::uint32_t>(word * 64 + bit);
      const std::uint32_t r = row_[k];
      ++steps;
      if (x[r] == 0) continue;
      const double xr = x[r];
      upper_.entry.push_back({k, xr});
      steps += lower_.Size(k);
      for (auto e = lower_.Begin(k); e != lower_.End(k); ++e) {
        touch(e->first);
        x[e->first] -= e->second * xr;
      }
    }
    double largest = 0;
    for (std::uint32_t i : touched) {
      if (step_of_row[i] < 0) largest = std::max(largest, std::abs(x[i]));
    }
    steps += touched.size();
    upper_.Close();
    if (largest < kSingular) return false;
    std::int64_t pivot = -1;
    for (std::uint32_t i : touched) {
      if (step_of_row[i] >= 0 || std::abs(x[i]) < kThreshold * largest) continue;
      if (pivot < 0 || row_count[i] < row_count[static_cast<std::size_t>(pivot)] ||
          (row_count[i] == row_count[static_cast<std::size_t>(pivot)] &&
           i < static_cast<std::uint32_t>(pivot)))
        pivot = i;
    }
    const auto pr = static_cast<std::uint32_t>(pivot);
    const double d = x[pr];
    position_[j] = p;
    row_[j] = pr;
    diagonal_[j] = d;
    step_of_row[pr] = static_cast<std::int64_t>(j);
    for (std::uint32_t i : touched) {
      if (step_of_row[i] >= 0 || std::abs(x[i]) < kDrop) continue;
      lower_.entry.push_back({i, x[i] / d});
    }
    lower_.Close();
  }
  std::fill(x.begin(), x.end(), 0.0);
  return true;
}

void SparseBasis::Solve(std::vector<double>& x, std::uint64_t& steps) const {
  const std::size_t m = m_;
  // L z = x, z kept on the pivot rows.
  for (std::size_t k = 0; k < m; ++k) {
    const double xr = x[row_[k]];
    if (xr == 0) continue;
    steps += lower_.Size(k);
    for (auto e = lower_.Begin(k); e != lower_.End(k); ++e) x[e->first] -= e->second * xr;
  }
  // U v = z, by step.
  std::vector<double>& z = work_;
  for (std::size_t k = 0; k < m; ++k) z[k] = x[row_[k]];
  for (std::size_t j = m; j-- > 0;) {
    const double v = z[j] / diagonal_[j];
    z[j] = v;
    if (v == 0) continue;
    steps += upper_.Size(j);
    for (auto e = upper_.Begin(j); e != upper_.End(j); ++e) z[e->first] -= e->second * v;
  }
  for (std::size_t j = 0; j < m; ++j) x[position_[j]] = z[j];
  steps += 3 * m;
  // The replacements since, in order.
  for (std::size_t u = 0; u < eta_position_.size(); ++u) {
    const double v = x[eta_position_[u]] / eta_pivot_[u];
    x[eta_position_[u]] = v;
    if (v == 0) continue;
    steps += etas_.Size(u);
    for (auto e = etas_.Begin(u); e != etas_.End(u); ++e) x[e->first] -= e->second * v;
  }
}

void SparseBasis::SolveTransposed(std::vector<double>& c, std::uint64_t& steps) const {
  const std::size_t m = m_;
  // The replacements, last first.
  for (std::size_t u = eta_position_.size(); u-- > 0;) {
    double v = c[eta_position_[u]];
    steps += etas_.Size(u);
    for (auto e = etas_.Begin(u); e != etas_.End(u); ++e) v -= c[e->first] * e->second;
    c[eta_position_[u]] = v / eta_pivot_[u];
  }
  // U^T t = c, by step.
  std::vector<double>& t = work_;
  for (std::size_t j = 0; j < m; ++j) {
    double v = c[position_[j]];
    steps += upper_.Size(j);
    for (auto e = upper_.Begin(j); e != upper_.End(j); ++e) v -= e->second * t[e->first];
    t[j] = v / diagonal_[j];
  }
  // L^T y = t, the last step first.
  for (std::size_t k = m; k-- > 0;) {
    double v = t[k];
    steps += lower_.Size(k);
    for (auto e = lower_.Begin(k); e != lower_.End(k); ++e) v -= e->second * c[e->first];
    c[row_[k]] = v;
  }
  steps += 2 * m;
}

bool SparseBasis::Replace(std::size_t position, const std::vector<double>& w,
                          std::uint64_t& steps) {
  if (position >= m_ || std::abs(w[position]) < kLeastReplacePivot) return false;
  eta_position_.push_back(static_cast<std::uint32_t>(position));
  eta_pivot_.push_back(w[position]);
  for (std::size_t i = 0; i < m_; ++i) {
    if (i != position && std::abs(w[i]) >= kDrop)
      etas_.entry.push_back({static_cast<std::uint32_t>(i), w[i]});
  }
  etas_.Close();
  steps += m_;
  eta_entries_ += etas_.Size(etas_.Count() - 1);
  return true;
}

}  // namespace dg::planning
