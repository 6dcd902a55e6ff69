#include "tool/command_options.h"

#include <algorithm>
#include <optional>

#include "platform/utf8.h"

namespace zelk {
namespace {

// The arguments not yet parsed; an option that takes a value takes the next one from here.
struct Cursor {
  std::span<const char* const> args;
  std::size_t next = 0;

  bool more() const { return next < args.size(); }
  std::string_view take() { return args[next++]; }
};

struct Parse {
  std::span<const KnownOption> table;
  Cursor cursor;
  ParsedCommandLine out;

  bool fail(std::string text) {
    out.usageError = std::move(text);
    return false;
  }
};

// Built by appending: g++ 12 with Debian's hardening flags takes "'" + std::string(...) for an
// overlapping copy (-Wrestrict) where there is none.
std::string quoted(std::string_view typed) {
  std::string text = "'";
  text.append(typed).push_back('\'');
  return text;
}

std::optional<std::size_t> findLong(std::span<const KnownOption> table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!name.empty() && table[i].longName == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> findShort(std::span<const KnownOption> table, char letter) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (letter != '\0' && table[i].shortName == letter) return i;
  }
  return std::nullopt;
}

// `typed` names the option as the command line spelt it this time, for the message.
bool record(Parse& parse, std::size_t which, std::string_view typed, std::string_view value) {
  if (!parse.table[which].repeatable && parse.out.given(which)) {
    return parse.fail("option " + quoted(typed) + " given twice");
  }
  parse.out.options.push_back({which, std::string(value)});
  return true;
}

bool recordWithNextValue(Parse& parse, std::size_t which, std::string_view typed) {
  if (!parse.cursor.more()) return parse.fail("option " + quoted(typed) + " needs a value");
  return record(parse, which, typed, parse.cursor.take());
}

// `arg` without its leading "--".
bool parseLong(Parse& parse, std::string_view arg) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const std::string typed = "--" + std::string(name);
  const std::optional<std::size_t> which = findLong(parse.table, name);
  if (!which) {
    // "--=x" has no name to show, so it is shown whole.
    return parse.fail("unknown option " + quoted(name.empty() ? "--" + std::string(arg) : typed));
  }
  const bool takesValue = parse.table[*which].takesValue;
  if (equals != std::string_view::npos) {
    if (!takesValue) return parse.fail("option " + quoted(typed) + " takes no value");
    return record(parse, *which, typed, arg.substr(equals + 1));
  }
  if (!takesValue) return record(parse, *which, typed, "");
  return recordWithNextValue(parse, *which, typed);
}

// `letters` without the leading "-". An unknown letter outside ASCII is named by its whole
// character, not by the first byte of it.
bool parseShorts(Parse& parse, std::string_view letters) {
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const std::size_t width =
        std::max<std::size_t>(1, platform::decodeUtf8(letters.substr(i)).length);
    const std::string typed = std::string("-").append(letters.substr(i, width));
    const std::optional<std::size_t> which =
        width == 1 ? findShort(parse.table, letters[i]) : std::nullopt;
    if (!which) return parse.fail("unknown option " + quoted(typed));
    if (!parse.table[*which].takesValue) {
      if (!record(parse, *which, typed, "")) return false;
      continue;
    }
    // The rest of the bundle is the value; with nothing left, the next argument is.
    const std::string_view rest = letters.substr(i + 1);
    if (!rest.empty()) return record(parse, *which, typed, rest);
    return recordWithNextValue(parse, *which, typed);
  }
  return true;
}

}  // namespace

bool ParsedCommandLine::given(std::size_t which) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const ParsedOption& option) { return option.which == which; });
}

std::vector<std::string> ParsedCommandLine::valuesOf(std::size_t which) const {
  std::vector<std::string> values;
  for (const ParsedOption& option : options) {
    if (option.which == which) values.push_back(option.value);
  }
  return values;
}

ParsedCommandLine parseCommandOptions(std::span<const KnownOption> table,
                                      std::span<const char* const> args) {
  Parse parse{table, Cursor{args}, {}};
  bool optionsEnded = false;
  while (parse.cursor.more()) {
    const std::string_view arg = parse.cursor.take();
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parse.out.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!(arg[1] == '-' ? parseLong(parse, arg.substr(2))
                               : parseShorts(parse, arg.substr(1)))) {
      // A command line with a usage error yields nothing else, so none of it can be acted on.
      parse.out.options.clear();
      parse.out.operands.clear();
      break;
    }
  }
  return std::move(parse.out);
}

}  // namespace zelk
