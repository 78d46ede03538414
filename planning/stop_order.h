// The delivery order of one vehicle's stops: the order that makes the route
// from the start (the branch) through every stop to the end (the return
// point) shortest, where some stops may already have their place in the
// sequence.
//
// A pure function of its inputs, independent of storage and transport, so
// that it can be measured alone. Deterministic: a fixed seed and an effort
// counted in evaluated moves, never in time, so one input always gives one
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "planning/route_clock.h"

namespace dg::planning {

// One route to put in order. Node 0 is the start, nodes 1..stops are the
// stops, and node stops + 1 is the end when `has_end` (without an end the
// route ends at its last stop). Intentionally copyable.
struct StopOrderInput {
  std::size_t stops = 0;
  bool has_end = true;
  // Cost from node i to node j at [i * nodes + j], nodes = stops + 1 (+ 1
  // with an end). It need not be symmetric.
  std::vector<double> cost;
  // fixed[k]: the stop that must take place k (0-based) of the sequence, or
  // 0 for a free place. Empty: every place is free. REQUIRES: no stop is
  // fixed twice, and the size is 0 or `stops`.
  std::vector<std::size_t> fixed;
  // The clock, optional. Per node (node 0 the start; the end ignored): the
  // receiving windows and unloading minutes. Empty: no clock, the shortest
  // order. With a clock, the order keeps the windows and the working day
  // where it can, then is shortest.
  std::vector<StopClock> clock;
  VehicleDay day;
  // Travel minutes, indexed as the cost; empty: the cost is the travel time.
  std::vector<double> travel;
};

// How hard OrderStops works. Intentionally copyable.
struct StopOrderOptions {
  // Candidate moves the search may evaluate. The iterated local search
  // (numbered stops, or costs that differ by direction): `effort`. The tour
  // search: `effort_per_stop` for each free stop on routes of 200 stops or
  // more, in proportion to the stops below (half as much per stop at 100),
  // at least `effort_least` and up to `effort_limit`; about 50 ms of CPU for
  // 100 stops, 2 ms for 20 and 0.5 s for 1,000 on the benchmark machine.
  std::uint64_t effort = 3'000'000;
  std::uint64_t effort_per_stop = 30'000;
  // A route of 13 to 25 stops would get too few kicks in proportion: a single
  // search from the stops of one kick evaluates thousands of moves.
  std::uint64_t effort_least = 100'000;
  std::uint64_t effort_limit = 10'000'000;
  // Up to this many free stops (at most 16) the order is found exactly
  // (dynamic programming over the subsets of free stops).
  std::size_t exact_up_to = 12;
  // The seed the search breaks its ties and draws its perturbations with.
  std::uint64_t seed = 0x2545f4914f6cdd1dULL;
};

// Intentionally copyable.
struct StopOrderResult {
  std::vector<std::size_t> sequence;  // the stop at each place
  double cost = 0;                    // start -> sequence -> end
  // With a clock: the times at each place of the sequence, the arrival at
  // the end (at the last stop's departure without an end), and the stops
  // unloaded after their windows closed (each with its minutes late, in the
  // sequence's order) and the minutes past the working day (its end or its
  // longest, whichever is more): what the fixed stops, or the windows
  // themselves, make impossible.
  std::vector<StopTimes> times;
  double back = 0;
  struct Late {
    std::size_t stop = 0;
    double minutes = 0;
  };
  std::vector<Late> late;
  double overrun = 0;
};

// The fixed stops keep their places; the free ones fill the free places in
// the order of least total cost. Exact up to `exact_up_to` free stops.
// Beyond, when no place is fixed and the costs are the same both ways, the
// tour search of stop_order_tour.h (chains of 2-opt exchanges, kicks that
// exchange two short neighbouring stretches); otherwise an iterated local
// search (2-opt, moves of chains of up to three stops, exchanges; perturbed
// by exchanging two neighbouring chains, and going on from any result within
// 1 % of the best). Both start from nearest neighbour.
StopOrderResult OrderStops(const StopOrderInput& input, const StopOrderOptions& options = {});

// The schedule of a sequence under the input's clock, into `result`'s
// times, back, late and overrun. REQUIRES: a clock.
void ScheduleStops(const StopOrderInput& input, StopOrderResult& result);

// start -> sequence -> end. REQUIRES: sequence holds stops 1..stops.
double SequenceCost(const StopOrderInput& input, const std::vector<std::size_t>& sequence);

// The reference the benchmark measures against: nearest neighbour from the
// start, then 2-opt until no exchange improves. Ignores `fixed`.
StopOrderResult NearestNeighbourTwoOpt(const StopOrderInput& input);

}  // namespace dg::planning
