// The patterns that choose entries by their paths, for `zelk extract`'s members and excludes. The
// matcher is the project's own, so that it is the same on every platform (mingw has no fnmatch)
// and never changes with the locale.
//
// A path is an entry's stored names joined by '/', as bytes, split at each '/' into components.
// A pattern is split the same way; empty components (repeated, leading or trailing '/') and the
// "." components it begins with ("./a") are dropped. Within a component, `*` is any run of
// characters, `?` one character, `[...]` one character of a set (ranges; '!' or '^' first
// negates; ']' first is itself) and `\` takes the next character as itself; a component that is
// exactly `**` is zero or more whole components. Characters are UTF-8 code points, each byte of
// an ill-formed sequence a character of its own, so a pattern never matches half a character.
// Matching is case-sensitive everywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

class PathPattern {
 public:
  explicit PathPattern(std::string_view typed);

  // The pattern as given, for the line that says it matched nothing.
  const std::string& typed() const { return typed_; }
  // Whether it has more than one component, once its empty and leading "." ones are dropped: an
  // exclude without one is matched against each component of a path.
  bool hasSeparator() const { return components_.size() > 1; }

  // Whether it matches the whole path.
  bool matches(std::span<const std::string_view> path) const;
  // Whether it matches the path or the components it begins with: a folder and what lies beneath.
  // A pattern with no components left (".", "/", "") matches every path.
  bool matchesPathOrAbove(std::span<const std::string_view> path) const;
  // Whether it matches one component of the path, wherever it stands.
  bool matchesAnyComponent(std::span<const std::string_view> path) const;

 private:
  // A code point, or kIllFormed plus the byte of an ill-formed sequence.
  using Character = std::uint32_t;
  static constexpr Character kIllFormed = 0x110000;

  enum class TokenKind : std::uint8_t { Literal, AnyOne, AnyRun, OneOf };
  struct Token {
    TokenKind kind = TokenKind::Literal;
    bool negated = false;     // OneOf
    Character character = 0;  // Literal
    // OneOf: ranges_[firstRange, firstRange + rangeCount).
    std::uint32_t firstRange = 0;
    std::uint32_t rangeCount = 0;
  };
  struct Range {
    Character first = 0;
    Character last = 0;
  };
  struct Component {
    bool anyComponents = false;  // `**`: zero or more whole components
    std::vector<Token> tokens;
  };

  // The character at the start of `text` and its width in bytes; `text` is not empty.
  static std::pair<Character, std::size_t> characterAt(std::string_view text);

  Component compile(std::string_view text);
  std::size_t compileSet(std::string_view text, std::size_t open, Component& into);
  bool matchesOne(const Token& token, Character character) const;
  bool matchesComponent(const Component& component, std::string_view name) const;
  // Whether the pattern is used up by the whole path or, `orAbove`, by the components it begins
  // with.
  bool run(std::span<const std::string_view> path, bool orAbove) const;

  std::string typed_;
  std::vector<Component> components_;
  std::vector<Range> ranges_;
};

}  // namespace zelk
