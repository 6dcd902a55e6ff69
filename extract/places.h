// The places of a plan and the numbers that name them.
//
// Places beneath the output folder form a tree of their own: each is a name inside its parent
// place, and entries that land at one place share it. It costs a few bytes per place, so that a
// table of a hundred thousand files or of four million repeated slots stays small beside the
// package.
//
// Numbers say what they number: a place, a position in the entry list. Each kind is a type of its
// own, so that one is never taken for the other, and its one value that numbers nothing has one
// name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zelk {

template <typename Kind>
class Id {
 public:
  constexpr Id() = default;  // numbers nothing
  constexpr explicit Id(std::size_t number) : number_(static_cast<std::uint32_t>(number)) {}

  static constexpr Id none() { return Id(); }
  constexpr bool isNone() const { return number_ == kNothing; }
  constexpr std::size_t number() const { return number_; }
  friend constexpr bool operator==(Id, Id) = default;

 private:
  // Four bytes: a table holds at most 4,194,240 entries, each making at most 65 places (one per
  // name of its path), so every number fits, and a plan keeps a few for each of millions.
  static constexpr std::uint32_t kNothing = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t number_ = kNothing;
};

// A place beneath the output folder: its number in ExtractionPlan::places.
struct PlaceKind;
using PlaceId = Id<PlaceKind>;
// The output folder itself, which every path lies beneath: the one place without a number.
inline constexpr PlaceId kOutputFolder = PlaceId::none();

// An entry's position in the entry list, which is its position in the plan too.
struct PositionKind;
using Position = Id<PositionKind>;

// Every id of a vector, first to last.
template <typename IdType>
struct IdRange {
  struct Iterator {
    std::size_t number;
    IdType operator*() const { return IdType(number); }
    Iterator& operator++() {
      ++number;
      return *this;
    }
    bool operator==(const Iterator&) const = default;
  };
  std::size_t count;
  Iterator begin() const { return {0}; }
  Iterator end() const { return {count}; }
};

// A vector numbered by one kind of id.
template <typename IdType, typename T>
class IdVector {
 public:
  using Items = std::vector<T>;

  IdVector() = default;
  IdVector(std::size_t count, const T& value) : items_(count, value) {}

  typename Items::reference operator[](IdType id) { return items_[id.number()]; }
  typename Items::const_reference operator[](IdType id) const { return items_[id.number()]; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  IdRange<IdType> ids() const { return {items_.size()}; }
  typename Items::const_iterator begin() const { return items_.begin(); }
  typename Items::const_iterator end() const { return items_.end(); }

  void reserve(std::size_t count) { items_.reserve(count); }
  // The id of the item added.
  IdType add(const T& item) {
    items_.push_back(item);
    return IdType(items_.size() - 1);
  }

 private:
  Items items_;
};

struct Place {
  PlaceId parent = kOutputFolder;  // a place, or the output folder itself
  Position namedBy;                // the entry whose name the place has
};

using Places = IdVector<PlaceId, Place>;

struct PlannedEntry {
  Position position;
  PlaceId place;
};

}  // namespace zelk
