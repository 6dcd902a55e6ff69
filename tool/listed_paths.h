// The paths of a listing's lines: the stored names joined by '/', a folder's with '/' after it.
//
// A place's text is its parent's, '/' and its own name, and the text of the last places met is
// kept, so that a line costs its own length rather than a walk up through every folder above it:
// a table of millions of entries beneath a folder 63 deep would otherwise cost 64 names a line.
#pragma once

#include <array>
#include <string>

#include "extract/entry_listing.h"
#include "extract/shown_text.h"

namespace zelk {

enum class PathBytes {
  Shown,  // each name as a console line shows it (extract/shown_text.h)
  Exact,  // every byte as stored, a zero byte among them, for JSON
};

class ListedPaths {
 public:
  ListedPaths(const EntryListing& listing, PathBytes bytes, TextShown shown)
      : listing_(listing), bytes_(bytes), shown_(shown) {}

  void append(std::string& line, const ListedEntry& listed);

 private:
  struct Held {
    PlaceId place;  // none while the slot holds nothing
    std::string text;
  };

  void appendName(std::string& line, std::string_view name) const;
  // The text of a place, held until another place takes its slot.
  const std::string& textOf(PlaceId place);

  const EntryListing& listing_;
  PathBytes bytes_;
  TextShown shown_;
  // Slots by place number; more than any path is deep, so a path's folders all stay held.
  std::array<Held, 256> held_{};
};

}  // namespace zelk
