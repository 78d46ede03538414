#include "planning/packing.h"
#include "planning/packing_split.h"
#include "planning/testing/packing_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace dg::planning {
namespace {

using testing::CheckedVehicles;
using testing::Draws;
using testing::MixedFleetStart;

// "item>vehicle:quantity" for every allocation, then "incomplete" if so.
std::string Print(const PackResult& r) {
  std::ostringstream out;
  for (const PackAllocation& a : r.allocations) {
    out << a.item << ">" << a.vehicle << ":" << a.quantity << " ";
  }
  if (!r.complete) out << "incomplete";
  return out.str();
}

PackItem Item(double weight, double volume, double quantity, const char* order,
              const char* priority = "1") {
  return {weight, volume, quantity, order, priority, "2025-06-10"};
}

struct Case {
  const char* name;
  std::vector<PackItem> items;
  std::vector<PackVehicle> vehicles;
  const char* want;
};

TEST(PackItems, Table) {
  const std::vector<Case> cases = {
      {"one order fits the largest vehicle whole",
       {Item(10, 0.1, 3, "A"), Item(5, 0.1, 2, "A")},
       {{20, 1}, {100, 1}},
       "0>1:3 1>1:2 "},
      {"small orders share the first vehicle opened",
       {Item(10, 0, 1, "A"), Item(10, 0, 1, "B"), Item(10, 0, 1, "C")},
       {{50, 1}, {40, 1}},
       "0>0:1 1>0:1 2>0:1 "},
      {"floating noise never refuses an exact fit",
       {Item(0.1, 0, 1, "A"), Item(0.2, 0, 1, "B"), Item(0.3, 0, 1, "C")},
       {{0.6, 1}},
       "0>0:1 1>0:1 2>0:1 "},
      {"an order larger than any vehicle is split in whole units",
       {Item(10, 0, 7, "A")},
       {{30, 1}, {45, 1}},
       "0>0:3 0>1:4 "},
      {"volume limits as weight does",
       {Item(1, 0.5, 4, "A")},
       {{100, 1}, {100, 1}},
       "0>0:2 0>1:2 "},
      {"a fractional quantity is split exactly",
       {Item(1, 0, 2.5, "A")},
       {{1.25, 1}, {1.25, 1}},
       "0>0:1.25 0>1:1.25 "},
      {"a split keeps the quantity's fifth decimal and fills only the exact room",
       {Item(1, 0, 2.22215, "A")},
       {{1.2, 1}, {1.2, 1}},
       "0>0:1.2 0>1:1.02215 "},
      {"quantities are placed to five decimals",
       {Item(3, 0, 1.0000049, "A"), Item(3, 0, 0.33333333, "B")},
       {{3, 1}, {3, 1}},
       "0>0:1 1>1:0.33333 "},
      {"too much for the fleet",
       {Item(10, 0, 5, "A"), Item(10, 0, 6, "B")},
       {{50, 1}, {50, 1}},
       "0>1:4 1>0:5 1>1:1 incomplete"},
      {"a vehicle loaded beyond capacity takes nothing",
       {Item(1, 0, 1, "A")},
       {{-1, 1}},
       "incomplete"},
      {"no vehicles", {Item(1, 0, 1, "A")}, {}, "incomplete"},
      {"weightless items go with their order",
       {Item(0, 0, 3, "A"), Item(5, 0, 1, "A")},
       {{5, 1}},
       "0>0:3 1>0:1 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Print(PackItems(c.items, c.vehicles))) << c.name;
  }
}

TEST(PackItems, SmallDaysGetTheirShareOfTheEffortWithoutOverflow) {
  EXPECT_EQ(PackEffort(60'000'000, kFullEffortOrders), 60'000'000u);
  EXPECT_EQ(PackEffort(60'000'000, 10'000), 60'000'000u);
  EXPECT_EQ(PackEffort(60'000'000, kFullEffortOrders / 4), 15'000'000u);
  EXPECT_EQ(PackEffort(60'000'000, 0), 0u);
  // The largest effort a caller can ask for still scales down, not around.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t share = PackEffort(most, kFullEffortOrders - 1);
  EXPECT_LT(share, most);
  EXPECT_GT(share, most / kFullEffortOrders * (kFullEffortOrders - 2));
}

TEST(PackItems, KeepsOrdersWholeWhereTheyFit) {
  // Ten orders of three items, each order 60 kg; vehicles of 100 kg leave
  // room for one order each, so no order may be split.
  std::vector<PackItem> items;
  for (int o = 0; o < 10; ++o) {
    for (int i = 0; i < 3; ++i) items.push_back(Item(10, 0.01, 2, std::to_string(o).c_str()));
  }
  std::vector<PackVehicle> vehicles(10, PackVehicle{100, 10});
  const PackResult r = PackItems(items, vehicles);
  ASSERT_TRUE(r.complete);
  std::map<std::string, std::set<std::size_t>> vehicles_of_order;
  for (const PackAllocation& a : r.allocations)
    vehicles_of_order[items[a.item].order].insert(a.vehicle);
  for (const auto& [order, used] : vehicles_of_order) EXPECT_EQ(1u, used.size()) << order;
}

TEST(PackItems, NeverExceedsRoomAndPlacesEverything) {
  std::vector<PackItem> items;
  for (int i = 0; i < 40; ++i) {
    items.push_back(Item(1.5 + (i % 7), 0.013 * (1 + i % 5), 1 + i % 9,
                         std::to_string(i / 3).c_str(), i % 4 ? "2" : "1"));
  }
  std::vector<PackVehicle> vehicles = {{400, 3}, {300, 2}, {250, 1.5}, {900, 8}};
  const PackResult r = PackItems(items, vehicles);
  ASSERT_TRUE(r.complete);
  std::vector<double> weight(vehicles.size()), volume(vehicles.size()), placed(items.size());
  for (const PackAllocation& a : r.allocations) {
    weight[a.vehicle] += a.quantity * items[a.item].unit_weight;
    volume[a.vehicle] += a.quantity * items[a.item].unit_volume;
    placed[a.item] += a.quantity;
  }
  for (std::size_t v = 0; v < vehicles.size(); ++v) {
    EXPECT_TRUE(FitsWithin(weight[v], vehicles[v].free_weight)) << v;
    EXPECT_TRUE(FitsWithin(volume[v], vehicles[v].free_volume)) << v;
  }
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_DOUBLE_EQ(items[i].quantity, placed[i]);
}

// Vehicles holding at least one allocation.
std::size_t VehiclesUsed(const PackResult& r) {
  std::set<std::size_t> used;
  for (const PackAllocation& a : r.allocations) used.insert(a.vehicle);
  return used.size();
}

std::vector<PackItem> Units(const std::vector<std::pair<double, double>>& sizes) {
  std::vector<PackItem> items;
  for (const auto& [w, v] : sizes)
    items.push_back(Item(w, v, 1, std::to_string(items.size()).c_str()));
  return items;
}

TEST(PackItems, ReductionReachesTheFewestVehicles) {
  struct Reduction {
    const char* name;
    std::vector<std::pair<double, double>> units;
    std::vector<PackVehicle> vehicles;
    std::size_t constructed, reduced;
  };
  const std::vector<Reduction> cases = {
      {"weight alone: 5+3+2 and 4+3+3",
       {{5, 0}, {4, 0}, {3, 0}, {3, 0}, {3, 0}, {2, 0}},
       std::vector<PackVehicle>(6, {10, 0}),
       3,
       2},
      {"volume decides, weight beside it",
       {{1, 5}, {1, 4}, {1, 3}, {1, 3}, {1, 3}, {1, 2}},
       std::vector<PackVehicle>(6, {10, 10}),
       3,
       2},
      {"a mixed fleet",
       {{50, 0}, {40, 0}, {30, 0}, {30, 0}, {30, 0}, {20, 0}},
       {{100, 0}, {100, 0}, {60, 0}, {60, 0}},
       3,
       2},
  };
  for (const Reduction& c : cases) {
    const auto items = Units(c.units);
    PackOptions construct_only;
    construct_only.search = PackSearch::kNone;
    EXPECT_EQ(c.constructed, VehiclesUsed(PackItems(items, c.vehicles, construct_only))) << c.name;
    const PackResult r = PackItems(items, c.vehicles);
    ASSERT_TRUE(r.complete) << c.name;
    EXPECT_EQ(c.reduced, VehiclesUsed(r)) << c.name;
    std::vector<double> weight(c.vehicles.size()), volume(c.vehicles.size());
    std::vector<int> placed(items.size());
    for (const PackAllocation& a : r.allocations) {
      weight[a.vehicle] += items[a.item].unit_weight * a.quantity;
      volume[a.vehicle] += items[a.item].unit_volume * a.quantity;
      ++placed[a.item];
    }
    for (std::size_t v = 0; v < c.vehicles.size(); ++v) {
      EXPECT_TRUE(FitsWithin(weight[v], c.vehicles[v].free_weight)) << c.name << " " << v;
      EXPECT_TRUE(FitsWithin(volume[v], c.vehicles[v].free_volume)) << c.name << " " << v;
    }
    EXPECT_EQ(std::vector<int>(items.size(), 1), placed) << c.name;
    EXPECT_EQ(Print(r), Print(PackItems(items, c.vehicles))) << c.name << ": deterministic";
  }
}

TEST(PackItems, ReductionMovesOrdersWhole) {
  // Orders of two items: the reduction may move an order, never split it.
  std::vector<PackItem> items;
  const double weights[] = {5, 4, 3, 3, 3, 2};
  for (int o = 0; o < 6; ++o) {
    items.push_back(Item(weights[o] / 2, 0, 1, std::to_string(o).c_str()));
    items.push_back(Item(weights[o] / 4, 0, 2, std::to_string(o).c_str()));
  }
  const PackResult r = PackItems(items, std::vector<PackVehicle>(6, {10, 1}));
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(2u, VehiclesUsed(r));
  std::map<std::string, std::set<std::size_t>> vehicles_of_order;
  for (const PackAllocation& a : r.allocations)
    vehicles_of_order[items[a.item].order].insert(a.vehicle);
  for (const auto& [order, used] : vehicles_of_order) EXPECT_EQ(1u, used.size()) << order;
}

TEST(PackItems, NoReductionWhenAnOrderIsSplitOrCapacityIsShort) {
  // The split order and the priorities decide the packing: it stays as
  // constructed.
  const std::vector<Case> cases = {
      {"split order",
       {Item(10, 0, 7, "A"), Item(5, 0, 1, "B"), Item(3, 0, 1, "C")},
       {{30, 1}, {45, 1}, {45, 1}},
       "0>1:4 0>2:3 1>1:1 2>2:1 "},
      {"priority first when short",
       {Item(10, 0, 3, "A", "2"), Item(10, 0, 4, "B", "1")},
       {{50, 1}},
       "0>0:1 1>0:4 incomplete"},
  };
  for (const Case& c : cases) {
    PackOptions construct_only;
    construct_only.search = PackSearch::kNone;
    EXPECT_EQ(c.want, Print(PackItems(c.items, c.vehicles))) << c.name;
    EXPECT_EQ(c.want, Print(PackItems(c.items, c.vehicles, construct_only))) << c.name;
  }
}

// Vehicles of room 100 x 100, each cut into `cuts` pieces that fill it
// exactly in both dimensions (weight and volume cut independently), the
// pieces shuffled: only a perfect regrouping reaches `bins` vehicles.
std::vector<PackPiece> ExactFill(int bins, int cuts, unsigned seed) {
  std::vector<PackPiece> pieces;
  Draws draws(seed);
  auto next = [&draws] { return draws.Next() & 0x7fff; };
  for (int b = 0; b < bins; ++b) {
    double weight_left = 100, volume_left = 100;
    for (int c = 1; c < cuts; ++c) {
      const double w = 1 + next() % static_cast<int>(weight_left - (cuts - c));
      const double v = 1 + next() % static_cast<int>(volume_left - (cuts - c));
      pieces.push_back({w, v});
      weight_left -= w, volume_left -= v;
    }
    pieces.push_back({weight_left, volume_left});
  }
  for (std::size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[next() % i]);
  return pieces;
}

TEST(ReduceVehicles, RegroupsExactFillsFromOnePiecePerVehicle) {
  struct Fill {
    int bins, cuts;
    unsigned seed;
  };
  // The last two need moves that gather the room left in fewer vehicles.
  const Fill cases[] = {{4, 2, 1}, {6, 3, 2}, {10, 3, 3}, {8, 4, 4}, {20, 3, 5}};
  for (const Fill& c : cases) {
    const std::vector<PackPiece> pieces = ExactFill(c.bins, c.cuts, c.seed);
    const std::vector<PackVehicle> vehicles(pieces.size(), {100, 100});
    std::vector<std::size_t> start(pieces.size());
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = i;
    const std::string name = std::to_string(c.bins) + " vehicles cut in " + std::to_string(c.cuts);
    const SearchBudget budget;
    const auto reduced = ReduceVehicles(pieces, vehicles, start, budget);
    ASSERT_EQ(pieces.size(), reduced.size()) << name;
    std::map<std::size_t, PackPiece> load;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      load[reduced[i]].weight += pieces[i].weight;
      load[reduced[i]].volume += pieces[i].volume;
    }
    for (const auto& [v, l] : load) {
      EXPECT_TRUE(FitsWithin(l.weight, 100) && FitsWithin(l.volume, 100)) << name << " " << v;
    }
    EXPECT_EQ(static_cast<std::size_t>(c.bins), load.size()) << name;
    EXPECT_EQ(reduced, ReduceVehicles(pieces, vehicles, start, budget))
        << name << ": deterministic";
  }
}

// One piece per vehicle: the worst start a search can get.
std::vector<std::size_t> OnePerVehicle(std::size_t n) {
  std::vector<std::size_t> start(n);
  for (std::size_t i = 0; i < n; ++i) start[i] = i;
  return start;
}

std::vector<PackPiece> Shuffled(std::vector<PackPiece> pieces, unsigned seed) {
  Draws draws(seed);
  for (std::size_t i = pieces.size(); i > 1; --i)
    std::swap(pieces[i - 1], pieces[draws.Next() % i]);
  return pieces;
}

TEST(ReduceVehicles, ExactFillsWithKnownOptimum) {
  struct Fill {
    const char* name;
    std::vector<PackPiece> pieces;
    PackVehicle room;
    std::size_t optimum;
  };
  std::vector<PackPiece> triplets, pairs_and_triplets, two_d, repeated, two_d_triplets;
  // Triplets that fill a vehicle of 100 exactly, none of them two at a time:
  // every piece is over a quarter, so no vehicle takes four.
  for (int b = 0; b < 12; ++b) {
    const double x = 26 + b % 7, y = 30 + (b * 5) % 11;
    for (double w : {x, y, 100 - x - y}) triplets.push_back({w, 0});
  }
  // Pairs that fill exactly (set aside first) beside triplets.
  pairs_and_triplets = triplets;
  for (double w : {55.0, 45.0, 61.0, 39.0, 70.0, 30.0}) pairs_and_triplets.push_back({w, 0});
  // Two dimensions, heavy and bulky pieces that only fill a vehicle together.
  for (int b = 0; b < 8; ++b) {
    const double w = 20 + 3 * b, v = 70 - 2 * b;
    for (const PackPiece& p : std::vector<PackPiece>{{w, v}, {60 - w, 10}, {40, 20.0 + 2 * b}})
      two_d.push_back(p);
  }
  // Triplets of three patterns only: most sizes occur many times over, so
  // equal pieces in different vehicles could trade places forever.
  const double patterns[3][3] = {{30, 30, 40}, {27, 35, 38}, {26, 36, 38}};
  for (int b = 0; b < 15; ++b) {
    for (double w : patterns[b % 3]) repeated.push_back({w, 0});
  }
  // Triplets in two dimensions, each filling a vehicle exactly in both.
  for (int b = 0; b < 15; ++b) {
    const double w1 = 20 + (b * 7) % 19, v1 = 21 + (b * 11) % 17;
    const double w2 = 22 + (b * 5) % 17, v2 = 20 + (b * 3) % 19;
    for (const PackPiece& p :
         std::vector<PackPiece>{{w1, v1}, {w2, v2}, {100 - w1 - w2, 100 - v1 - v2}})
      two_d_triplets.push_back(p);
  }
  // Triplets that fill the weight exactly, with a volume to spare of about a
  // third; and the same with the dimensions exchanged.
  std::vector<PackPiece> tight_weight, tight_volume;
  for (int b = 0; b < 14; ++b) {
    const double w1 = 26 + (b * 5) % 13, w2 = 27 + (b * 3) % 11;
    const double v[3] = {15.0 + b % 9, 22.0 + (b * 7) % 10, 30.0 - b % 6};
    const double w[3] = {w1, w2, 100 - w1 - w2};
    for (int i = 0; i < 3; ++i) {
      tight_weight.push_back({w[i], v[i]});
      tight_volume.push_back({v[i], w[i]});
    }
  }
  const std::vector<Fill> cases = {
      {"triplets of 100", Shuffled(triplets, 7), {100, 0}, 12},
      {"triplets filling the weight, volume to spare", Shuffled(tight_weight, 19), {100, 100}, 14},
      {"triplets filling the volume, weight to spare", Shuffled(tight_volume, 23), {100, 100}, 14},
      {"triplets of repeated sizes", Shuffled(repeated, 5), {100, 0}, 15},
      {"triplets filling weight and volume", Shuffled(two_d_triplets, 17), {100, 100}, 15},
      {"exact pairs beside triplets", Shuffled(pairs_and_triplets, 11), {100, 0}, 15},
      {"weight and volume filled together", Shuffled(two_d, 13), {100, 100}, 8},
  };
  for (const Fill& c : cases) {
    const std::vector<PackVehicle> vehicles(c.pieces.size(), c.room);
    const auto start = OnePerVehicle(c.pieces.size());
    const auto reduced = ReduceVehicles(c.pieces, vehicles, start, SearchBudget{});
    EXPECT_EQ(c.optimum, CheckedVehicles(c.pieces, vehicles, reduced)) << c.name;
    EXPECT_EQ(reduced, ReduceVehicles(c.pieces, vehicles, start, SearchBudget{}))
        << c.name << ": deterministic";
  }
}

// Reduces `pieces`, as they are and with weight and volume exchanged, from
// one piece per vehicle of room `room` in both dimensions: each must come to
// the `planted` vehicles valid, and the same on every run.
void ExpectPlantedBothWays(const std::vector<PackPiece>& pieces, double room, int planted,
                           const SearchBudget& budget, const std::string& name) {
  for (bool exchanged : {false, true}) {
    std::vector<PackPiece> shaped = pieces;
    if (exchanged) {
      for (PackPiece& p : shaped) std::swap(p.weight, p.volume);
    }
    const std::vector<PackVehicle> vehicles(shaped.size(), {room, room});
    const auto start = OnePerVehicle(shaped.size());
    const auto reduced = ReduceVehicles(shaped, vehicles, start, budget);
    const std::string label = name + (exchanged ? " exchanged" : "");
    EXPECT_EQ(static_cast<std::size_t>(planted), CheckedVehicles(shaped, vehicles, reduced))
        << label;
    EXPECT_EQ(reduced, ReduceVehicles(shaped, vehicles, start, budget)) << label;
  }
}

TEST(ReduceVehicles, FillsTheTightDimensionExactlyWithinTheOther) {
  // Planted triplets that fill the weight of a vehicle exactly and its
  // volume to within a few units (about 1.5 of 100 to spare on average, so
  // that the volume binds but is not as tight as the weight): the optimum is the
  // number of triplets, and swaps that fill one dimension exactly must
  // never overload the other. Sizes repeat, so pieces larger than others by
  // exactly a vehicle's spare weight abound.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    Draws draws(seed);
    auto next = [&draws](int low, int high) { return draws.Between(low, high); };
    std::vector<PackPiece> pieces;
    const int triplets = 60;
    for (int b = 0; b < triplets; ++b) {
      const int w1 = next(26, 40), w2 = next(26, 40);
      const int v1 = next(25, 45), v2 = next(25, 45);
      const int v3 = 100 - v1 - v2 - next(0, 3);
      pieces.push_back({static_cast<double>(w1), static_cast<double>(v1)});
      pieces.push_back({static_cast<double>(w2), static_cast<double>(v2)});
      pieces.push_back({static_cast<double>(100 - w1 - w2), static_cast<double>(v3)});
    }
    ExpectPlantedBothWays(Shuffled(pieces, seed + 30), 100, triplets, SearchBudget{},
                          "seed " + std::to_string(seed));
  }
}

TEST(ReduceVehicles, FillsOneDimensionToTheUnitWhileTheOtherIsAmple) {
  // Four pieces per vehicle fill its volume exactly and its weight to three
  // quarters on average: the optimum is the number of vehicles planted. A
  // search that keeps weighing the weight as it did at the start stalls with
  // a left-out set light enough but a few units too large in volume, and
  // needs several times this effort on most of these.
  for (unsigned seed : {1u, 2u, 3u}) {
    Draws draws(seed);
    auto next = [&draws](int low, int high) { return draws.Between(low, high); };
    std::vector<PackPiece> pieces;
    const int planted = 25;
    for (int b = 0; b < planted; ++b) {
      int v[4], left = 1000;
      for (int i = 0; i < 3; ++i)
        left -= v[i] =
            next(std::max(100, left - 400 * (3 - i)), std::min(400, left - 100 * (3 - i)));
      v[3] = left;
      for (int x : v)
        pieces.push_back({static_cast<double>(next(100, 250)), static_cast<double>(x)});
    }
    ExpectPlantedBothWays(Shuffled(pieces, seed + 40), 1000, planted, SearchBudget{3'000'000},
                          "seed " + std::to_string(seed));
  }
}

TEST(ReduceVehicles, LastVehicleAboveTheBoundGetsItsExtraEffort) {
  // Triplets of 100 (optimum 12, the bound): a short effort stops one
  // vehicle above it, and the extra effort for that last vehicle closes it;
  // a packing valid in both, the same on every run.
  std::vector<PackPiece> triplets;
  for (int b = 0; b < 12; ++b) {
    const double x = 26 + b % 7, y = 30 + (b * 5) % 11;
    for (double w : {x, y, 100 - x - y}) triplets.push_back({w, 0});
  }
  for (unsigned shuffle : {3u, 7u}) {
    const auto pieces = Shuffled(triplets, shuffle);
    const std::vector<PackVehicle> vehicles(pieces.size(), {100, 0});
    const auto start = OnePerVehicle(pieces.size());
    const SearchBudget alone{3'000, 1, 0}, extended{3'000, 1, 1'000};
    // If the search improves so that 3,000 steps reach the optimum, this
    // case needs a shorter effort.
    ASSERT_EQ(13u,
              CheckedVehicles(pieces, vehicles, ReduceVehicles(pieces, vehicles, start, alone)))
        << shuffle;
    const auto reduced = ReduceVehicles(pieces, vehicles, start, extended);
    EXPECT_EQ(12u, CheckedVehicles(pieces, vehicles, reduced)) << shuffle;
    EXPECT_EQ(reduced, ReduceVehicles(pieces, vehicles, start, extended)) << shuffle;
  }
}

TEST(ReduceVehicles, EndGamesOnTwoDimensionsKeepEveryPieceWithinItsRoom) {
  // Vehicles cut into pieces that fill them exactly in both dimensions, on
  // short efforts: the search stalls one vehicle above the bound, and the
  // end games (the relaxation over the kept loads before and after the last
  // vehicle's steps, the listed loads, the pool) rebuild whole packings from
  // loads. Whatever they answer must hold every piece once, within every
  // room, on no more vehicles than the start, the same on a second run. With
  // two bulky pieces added, which cannot share a vehicle with each other nor
  // rest's exact fills, the end games may also fail after spending their
  // steps.
  for (unsigned cut : {1u, 2u, 3u}) {
    for (bool bulky : {false, true}) {
      std::vector<PackPiece> pieces = ExactFill(14, 3, 40 + cut);
      if (bulky) {
        pieces.push_back({55, 55});
        pieces.push_back({55, 55});
      }
      pieces = Shuffled(pieces, cut);
      const std::vector<PackVehicle> vehicles(pieces.size(), {100, 100});
      const auto start = OnePerVehicle(pieces.size());
      for (std::uint64_t seed = 1; seed <= 7; ++seed) {
        const std::string name = "cut " + std::to_string(cut) + (bulky ? " bulky" : "") + " seed " +
                                 std::to_string(seed);
        for (std::uint64_t effort : {2'000u, 20'000u}) {
          const SearchBudget budget{effort, seed, 100};
          const auto reduced = ReduceVehicles(pieces, vehicles, start, budget);
          const std::size_t used = CheckedVehicles(pieces, vehicles, reduced);
          EXPECT_GE(used, bulky ? 16u : 14u) << name;
          EXPECT_LE(used, pieces.size()) << name;
          EXPECT_EQ(reduced, ReduceVehicles(pieces, vehicles, start, budget)) << name;
        }
      }
    }
  }
}

TEST(ReduceVehicles, ExactTripletsOnTwoDimensionsReachTheBoundAtEverySeed) {
  // Planted triplets filling a vehicle of 100 x 100 exactly in both
  // dimensions, every piece 20 to 45 each way (no two fill a vehicle): no
  // room to spare, so the packing on the bound takes the planted loads or
  // others as exact. On this short effort the search stops one vehicle above
  // the bound and the end games decide; the cover by listed loads is a draw
  // that falls short at some seeds, and only a second draw of its own after
  // the other end games reaches the bound at all seven. If the search
  // improves so that this effort reaches the bound alone, it needs a shorter
  // one.
  for (unsigned planted_seed : {4u, 9u, 10u}) {
    Draws draws(planted_seed);
    auto thirds = [&draws](int out[3]) {
      const int a = 20 + draws.Below(26);
      const int low = std::max(20, 55 - a), high = std::min(45, 80 - a);
      const int b = draws.Between(low, high);
      out[0] = a, out[1] = b, out[2] = 100 - a - b;
    };
    const int planted = 30;
    std::vector<PackPiece> pieces;
    for (int t = 0; t < planted; ++t) {
      int w[3], v[3];
      thirds(w), thirds(v);
      for (int i = 0; i < 3; ++i)
        pieces.push_back({static_cast<double>(w[i]), static_cast<double>(v[i])});
    }
    for (std::size_t i = pieces.size(); i > 1; --i)
      std::swap(pieces[i - 1], pieces[draws.Next() % i]);
    const std::vector<PackVehicle> vehicles(pieces.size(), {100, 100});
    const auto start = OnePerVehicle(pieces.size());
    for (std::uint64_t seed = 1; seed <= 7; ++seed) {
      const SearchBudget budget{800'000, seed, 100};
      const auto reduced = ReduceVehicles(pieces, vehicles, start, budget);
      const std::string name =
          "planted " + std::to_string(planted_seed) + " seed " + std::to_string(seed);
      EXPECT_EQ(static_cast<std::size_t>(planted), CheckedVehicles(pieces, vehicles, reduced))
          << name;
      EXPECT_EQ(reduced, ReduceVehicles(pieces, vehicles, start, budget)) << name;
    }
  }
}

TEST(ReduceVehicles, NeverLosesDuplicatesOrOverloads) {
  // Mixed fleets, pieces of every shape, short and long budgets, several
  // seeds: each answer must be a valid packing on no more vehicles than the
  // start.
  testing::ExpectSearchNeverLosesOrOverloads(
      [](const std::vector<PackPiece>& pieces, const std::vector<PackVehicle>& vehicles,
         const std::vector<std::size_t>& start, std::uint64_t effort, int round) {
        return ReduceVehicles(pieces, vehicles, start,
                              SearchBudget{effort, static_cast<std::uint64_t>(round)});
      });
}

TEST(PackItems, SearchesAgreeOnTheRulesOfTheConstruction) {
  // Whichever search runs, orders stay whole, everything is placed and the
  // result does not change from one run to the next.
  std::vector<PackItem> items;
  for (int o = 0; o < 30; ++o) {
    const std::string order = "P" + std::to_string(o);
    for (int l = 0; l < 1 + o % 3; ++l)
      items.push_back(Item(3.5 + (o * 7 + l) % 11, 0.01 * (1 + (o + l) % 9), 1 + (o + l) % 4,
                           order.c_str(), o % 2 ? "1" : "2"));
  }
  const std::vector<PackVehicle> fleet = {{150, 1}, {150, 1}, {300, 2}, {300, 2},
                                          {150, 1}, {500, 3}, {500, 3}, {150, 1}};
  for (PackSearch search : {PackSearch::kNone, PackSearch::kGiven, PackSearch::kExactFill}) {
    PackOptions options;
    options.search = search;
    // A given search that puts every order on the emptiest vehicle the
    // rooms allow, last vehicle first.
    options.given = [](const std::vector<PackPiece>& pieces,
                       const std::vector<PackVehicle>& vehicles, std::vector<std::size_t> start,
                       std::uint64_t) {
      std::vector<PackPiece> load(vehicles.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        load[start[i]].weight += pieces[i].weight, load[start[i]].volume += pieces[i].volume;
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t v = vehicles.size(); v-- > 0;) {
          if (v == start[i] ||
              !FitsWithin(load[v].weight + pieces[i].weight, vehicles[v].free_weight) ||
              !FitsWithin(load[v].volume + pieces[i].volume, vehicles[v].free_volume))
            continue;
          load[start[i]].weight -= pieces[i].weight, load[start[i]].volume -= pieces[i].volume;
          load[v].weight += pieces[i].weight, load[v].volume += pieces[i].volume;
          start[i] = v;
          break;
        }
      }
      return start;
    };
    const PackResult r = PackItems(items, fleet, options);
    ASSERT_TRUE(r.complete);
    std::map<std::string, std::set<std::size_t>> vehicles_of_order;
    std::vector<double> placed(items.size());
    for (const PackAllocation& a : r.allocations) {
      vehicles_of_order[items[a.item].order].insert(a.vehicle);
      placed[a.item] += a.quantity;
    }
    for (const auto& [order, used] : vehicles_of_order) EXPECT_EQ(1u, used.size()) << order;
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_DOUBLE_EQ(items[i].quantity, placed[i]);
    EXPECT_EQ(Print(r), Print(PackItems(items, fleet, options)));
  }
}

TEST(PackItems, KeepsTheConstructionWhereAGivenSearchAnswersNoPacking) {
  // A given search is a benchmark's: an answer over a vehicle's room, with
  // too few orders or naming a vehicle that does not exist leaves the
  // construction as it was instead of a load no vehicle can carry.
  const std::vector<PackItem> items = {Item(60, 0, 1, "A"), Item(60, 0, 1, "B"),
                                       Item(30, 0, 1, "C")};
  const std::vector<PackVehicle> fleet = {{100, 1}, {100, 1}};
  PackOptions construction;
  construction.search = PackSearch::kNone;
  const std::string constructed = Print(PackItems(items, fleet, construction));
  const std::vector<std::pair<const char*, std::vector<std::size_t>>> answers = {
      {"all on one vehicle", {0, 0, 0}},
      {"an order missing", {0, 1}},
      {"no such vehicle", {0, 1, 2}}};
  for (const auto& [name, given] : answers) {
    PackOptions options;
    options.search = PackSearch::kGiven;
    options.given = [answer = given](const std::vector<PackPiece>&, const std::vector<PackVehicle>&,
                                     std::vector<std::size_t>, std::uint64_t) { return answer; };
    EXPECT_EQ(constructed, Print(PackItems(items, fleet, options))) << name;
  }
  PackOptions none;
  none.search = PackSearch::kGiven;
  EXPECT_EQ(constructed, Print(PackItems(items, fleet, none))) << "no search given";
}

TEST(VehicleLowerBound, Table) {
  struct Bound {
    const char* name;
    std::vector<PackPiece> pieces;
    std::vector<PackVehicle> vehicles;
    std::size_t want;
  };
  const std::vector<Bound> cases = {
      {"nothing to carry", {}, {{10, 10}}, 0},
      {"weight decides",
       {{4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}},
       {{10, 10}, {10, 10}, {10, 10}},
       2},
      {"volume decides",
       {{1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}},
       {{10, 10}, {10, 10}, {10, 10}},
       2},
      {"an exact fit needs no extra vehicle", {{5, 0}, {5, 0}}, {{10, 0}, {10, 0}}, 1},
      {"pieces that fit nowhere together",
       {{6, 1}, {1, 6}, {6, 1}},
       {{10, 6}, {10, 6}, {10, 6}},
       3},
      {"largest vehicles count first", {{90, 0}, {90, 0}}, {{20, 0}, {100, 0}, {100, 0}}, 2},
      {"weightless pieces still need a vehicle", {{0, 0}}, {{10, 10}}, 1},
      {"pieces too large to share with the middle ones",
       {{70, 0}, {70, 0}, {40, 0}, {40, 0}, {40, 0}},
       {{100, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 0}},
       4},
  };
  for (const Bound& c : cases) EXPECT_EQ(c.want, VehicleLowerBound(c.pieces, c.vehicles)) << c.name;
}

TEST(Round3, RoundsHalfAwayFromZero) {
  EXPECT_EQ(2.001, Round3(2.0006));
  EXPECT_EQ(2.0, Round3(2.0004));
  EXPECT_EQ(-1.5, Round3(-1.4996));
  EXPECT_TRUE(FitsWithin(0.1 + 0.2, 0.3));
  EXPECT_FALSE(FitsWithin(2.0006, 2.0004));
}

}  // namespace
}  // namespace dg::planning
