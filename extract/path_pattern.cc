#include "extract/path_pattern.h"

#include <algorithm>
#include <iterator>

#include "platform/utf8.h"

namespace zelk {
namespace {

// The pattern's components as typed, split at each '/' (an escaped one too: `\` takes it as
// itself, and itself is a separator), the empty ones and the leading "." ones dropped.
std::vector<std::string> typedComponents(std::string_view typed) {
  std::vector<std::string> components(1);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (c == '\\' && i + 1 < typed.size()) {
      if (typed[i + 1] == '/') {
        components.emplace_back();
      } else {
        components.back().append(typed.substr(i, 2));
      }
      ++i;
    } else if (c == '/') {
      components.emplace_back();
    } else {
      components.back().push_back(c);
    }
  }
  std::erase_if(components, [](const std::string& component) { return component.empty(); });
  const auto named = std::find_if(components.begin(), components.end(),
                                  [](const std::string& component) { return component != "."; });
  components.erase(components.begin(), named);
  return components;
}

}  // namespace

PathPattern::PathPattern(std::string_view typed) : typed_(typed) {
  const std::vector<std::string> typedNames = typedComponents(typed);
  components_.reserve(typedNames.size());
  std::transform(typedNames.begin(), typedNames.end(), std::back_inserter(components_),
                 [&](const std::string& component) { return compile(component); });
}

std::pair<PathPattern::Character, std::size_t> PathPattern::characterAt(std::string_view text) {
  const platform::Utf8Character decoded = platform::decodeUtf8(text);
  if (decoded.length == 0) return {kIllFormed + static_cast<unsigned char>(text[0]), 1};
  return {decoded.codePoint, decoded.length};
}

PathPattern::Component PathPattern::compile(std::string_view text) {
  Component component;
  if (text == "**") {
    component.anyComponents = true;
    return component;
  }
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '*') {
      // A run of stars is one star: each takes any run, so together they take no more.
      if (component.tokens.empty() || component.tokens.back().kind != TokenKind::AnyRun) {
        component.tokens.push_back({.kind = TokenKind::AnyRun});
      }
      ++i;
    } else if (c == '?') {
      component.tokens.push_back({.kind = TokenKind::AnyOne});
      ++i;
    } else if (const std::size_t end = c == '[' ? compileSet(text, i, component) : 0; end != 0) {
      i = end;
    } else {
      // A `\` at the very end has nothing to take, so it stands for itself.
      if (c == '\\' && i + 1 < text.size()) ++i;
      const auto [character, width] = characterAt(text.substr(i));
      component.tokens.push_back({.kind = TokenKind::Literal, .character = character});
      i += width;
    }
  }
  return component;
}

// The set whose '[' is at `open`, added to `into`; yields the position after its ']', or 0 when
// it has none: the '[' then stands for itself.
std::size_t PathPattern::compileSet(std::string_view text, std::size_t open, Component& into) {
  Token token{.kind = TokenKind::OneOf, .firstRange = static_cast<std::uint32_t>(ranges_.size())};
  std::size_t i = open + 1;
  if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
    token.negated = true;
    ++i;
  }
  const std::size_t first = i;
  // One character of the set at `i`, its `\` taken off; moves `i` past it.
  const auto take = [&]() {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    const auto [character, width] = characterAt(text.substr(i));
    i += width;
    return character;
  };
  while (i < text.size() && (text[i] != ']' || i == first)) {
    const Character low = take();
    Character high = low;
    if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
      ++i;
      high = take();
    }
    ranges_.push_back({low, high});
  }
  if (i >= text.size()) {
    ranges_.resize(token.firstRange);
    return 0;
  }
  token.rangeCount = static_cast<std::uint32_t>(ranges_.size() - token.firstRange);
  into.tokens.push_back(token);
  return i + 1;
}

bool PathPattern::matchesOne(const Token& token, Character character) const {
  switch (token.kind) {
    case TokenKind::Literal:
      return token.character == character;
    case TokenKind::AnyOne:
      return true;
    case TokenKind::OneOf:
      break;
    case TokenKind::AnyRun:
      return false;
  }
  const auto ranges = std::span(ranges_).subspan(token.firstRange, token.rangeCount);
  const bool inSet = std::any_of(ranges.begin(), ranges.end(), [&](const Range& range) {
    return range.first <= character && character <= range.last;
  });
  return inSet != token.negated;
}

// Every token but a star takes exactly one character, so the last star need only take one more
// character each time the rest fails: at most name length times pattern length steps.
bool PathPattern::matchesComponent(const Component& component, std::string_view name) const {
  const std::vector<Token>& tokens = component.tokens;
  std::size_t token = 0;
  std::size_t at = 0;
  std::size_t starToken = tokens.size();  // none yet
  std::size_t starAt = 0;
  while (at < name.size()) {
    if (token < tokens.size() && tokens[token].kind == TokenKind::AnyRun) {
      starToken = token++;
      starAt = at;
      continue;
    }
    const auto [character, width] = characterAt(name.substr(at));
    if (token < tokens.size() && matchesOne(tokens[token], character)) {
      ++token;
      at += width;
      continue;
    }
    if (starToken == tokens.size()) return false;
    token = starToken + 1;
    starAt += characterAt(name.substr(starAt)).second;
    at = starAt;
  }
  while (token < tokens.size() && tokens[token].kind == TokenKind::AnyRun) ++token;
  return token == tokens.size();
}

// The components of the pattern as states: each path component moves every state on by one, a
// `**` state staying where it is as well, and a state before a `**` stands for the one after it
// too. Each path component is matched against each component of the pattern at most once.
bool PathPattern::run(std::span<const std::string_view> path, bool orAbove) const {
  const std::size_t count = components_.size();
  std::vector<bool> states(count + 1, false);
  std::vector<bool> next(count + 1, false);
  const auto close = [&](std::vector<bool>& reached) {
    for (std::size_t i = 0; i < count; ++i) {
      if (reached[i] && components_[i].anyComponents) reached[i + 1] = true;
    }
  };
  states[0] = true;
  close(states);
  for (const std::string_view name : path) {
    std::fill(next.begin(), next.end(), false);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!states[i]) continue;
      const Component& component = components_[i];
      if (component.anyComponents) {
        next[i] = true;
        any = true;
      } else if (matchesComponent(component, name)) {
        next[i + 1] = true;
        any = true;
      }
    }
    if (!any) return false;
    close(next);
    states.swap(next);
    if (orAbove && states[count]) return true;
  }
  return states[count];
}

bool PathPattern::matches(std::span<const std::string_view> path) const { return run(path, false); }

bool PathPattern::matchesPathOrAbove(std::span<const std::string_view> path) const {
  return components_.empty() || run(path, true);
}

bool PathPattern::matchesAnyComponent(std::span<const std::string_view> path) const {
  if (components_.empty()) return true;
  return std::any_of(path.begin(), path.end(),
                     [&](const std::string_view& name) { return run(std::span(&name, 1), false); });
}

}  // namespace zelk
