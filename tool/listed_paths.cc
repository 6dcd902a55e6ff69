/*
 * Appends an entry's path to a line, from the held text of its place or, when it has no place,
 * from its refused names, which are joined afresh each time.
 */
#include "tool/listed_paths.h"

namespace zelk {

void ListedPaths::appendName(std::string& line, std::string_view name) const {
  if (bytes_ == PathBytes::Exact) {
    line.append(name);
  } else {
    appendShown(line, name, shown_);
  }
}

const std::string& ListedPaths::textOf(PlaceId place) {
  Held& slot = held_[place.number() % held_.size()];
  if (slot.place == place) return slot.text;
  const Place& at = listing_.places()[place];
  std::string text;
  // The parent is one level up, so the recursion is at most as deep as a path.
  if (at.parent != kOutputFolder) {
    text = textOf(at.parent);
    text.push_back('/');
  }
  appendName(text, listing_.entries()[at.namedBy.number()].name);
  // Filled only after the recursion, which may have used this same slot: places 5 and 261 share
  // slot 5. The reference returned lasts until a later call refills it.
  slot.place = place;
  slot.text = std::move(text);
  return slot.text;
}

void ListedPaths::append(std::string& line, const ListedEntry& listed) {
  if (listed.place.isNone()) {
    const auto names = listed.refusedNames.all();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) line.push_back('/');
      appendName(line, names[i]);
    }
  } else {
    line.append(textOf(listed.place));
  }
  if (listed.entry->isDirectory) line.push_back('/');
}

}  // namespace zelk
