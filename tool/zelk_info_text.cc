// The facts of `zelk info`, as text and as JSON.
#include <array>

#include "tool/json_lines.h"
#include "tool/zelk_info.h"

namespace zelk {
namespace {

// One "label: value" line; text from the package goes through `shown`.
void appendLine(std::string& text, std::string_view label, std::string_view value,
                TextShown shown = TextShown::AsStored) {
  // The label goes in as it is, so it has to be plain program text; only the value passes through
  // appendShown.
  text.append(label).append(": ");
  appendShown(text, value, shown);
  text.push_back('\n');
}

// Eight upper-case hex digits, most significant first.
std::string hex32(std::uint32_t value) {
  // Splitting by shifts gives the same order on every host, whatever its byte order: 0x0BADF00D
  // becomes 0B, AD, F0, 0D and reads "0BADF00D".
  const std::array<std::uint8_t, 4> bytes = {
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return upperHex(bytes);
}

// "0x00030000 Theme" for a type with a name, "0x00008000" for one without; no space is left behind
// in the second case.
std::string contentTypeText(const PackageMetadata& metadata) {
  std::string text = contentTypeHex(metadata.contentType);
  if (metadata.contentTypeName) text.append(" ").append(*metadata.contentTypeName);
  return text;
}

// The number shown is the recorded one. The version whose layout was used instead is added when
// the recorded one isn't known, as in "7 (unknown; read as 1)".
std::string metadataVersionText(const PackageMetadata& metadata) {
  std::string text = std::to_string(metadata.metadataVersion);
  if (!metadata.metadataVersionKnown()) {
    text += " (unknown; read as " + std::to_string(metadata.metadataVersionReadAs) + ")";
  }
  return text;
}

// Goes by the recorded size and not by the image's bytes, so an image that isn't a PNG still shows
// a size here. Zero means the package has no image.
std::string imageText(const ImageField& image) {
  return image.recordedSize == 0 ? "none" : std::to_string(image.recordedSize) + " bytes";
}

// Slot 0 is the package's own; the others are for other languages.
std::string_view firstSlot(const std::vector<std::string>& slots) {
  // The view points into `slots`, so it holds only as long as the metadata does. No slots at all
  // gives an empty value, and the line still appears with its label.
  return slots.empty() ? std::string_view() : std::string_view(slots.front());
}

// Writes empty slots too, so an index in the array stays the slot number: the theme's "Thème" is
// at 3 because slots 1 and 2 are there as "".
void appendTexts(JsonObject& object, std::string_view key, const std::vector<std::string>& slots) {
  JsonArray array;
  for (const std::string& slot : slots) array.string(slot);
  object.array(key, array);
}

}  // namespace

// Two digits for each byte, high half first, so 0x0A gives "0A" and the length is twice that of
// the input. An empty span gives an empty string.
std::string upperHex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string contentTypeHex(std::uint32_t contentType) { return "0x" + hex32(contentType); }

// Path, names, description and publisher come from outside the program and go through `shown`; a
// new line with stored text must pass it as well. The other values are made here or are fixed
// words. Of the language slots just the first is printed. No empty line is added after the last
// fact, so separating packages is left to the caller.
void appendInfoText(std::string& text, const PackageFacts& facts, TextShown shown) {
  const PackageMetadata& m = facts.metadata;
  appendLine(text, "package", facts.path, shown);
  appendLine(text, "kind", packageKindName(m.kind));
  appendLine(text, "content type", contentTypeText(m));
  appendLine(text, "metadata version", metadataVersionText(m));
  appendLine(text, "title id", hex32(m.titleId));
  appendLine(text, "title name", m.titleName, shown);
  appendLine(text, "display name", firstSlot(m.displayNames), shown);
  appendLine(text, "description", firstSlot(m.descriptions), shown);
  appendLine(text, "publisher", m.publisher, shown);
  appendLine(text, "version", versionText(m.version));
  appendLine(text, "base version", versionText(m.baseVersion));
  appendLine(text, "media id", hex32(m.mediaId));
  appendLine(text, "console id", upperHex(m.consoleId));
  appendLine(text, "profile id", upperHex(m.profileId));
  appendLine(text, "device id", upperHex(m.deviceId));
  appendLine(text, "content size", std::to_string(m.contentSize));
  // Entries, hash levels and table copies come from `facts`, since they aren't metadata fields;
  // the block counts beside them are the recorded ones.
  appendLine(text, "entries", std::to_string(facts.entries));
  appendLine(text, "allocated blocks", std::to_string(m.allocatedBlocks));
  appendLine(text, "unallocated blocks", std::to_string(m.unallocatedBlocks));
  appendLine(text, "hash levels", std::to_string(facts.hashLevels));
  appendLine(text, "table copies", std::to_string(facts.tableCopies));
  appendLine(text, "thumbnail", imageText(m.thumbnail));
  appendLine(text, "title thumbnail", imageText(m.titleThumbnail));
}

// Takes no TextShown: a JSON string has its own escaping, and a reader should get the names as
// stored, even on a terminal.
void appendInfoJson(std::string& text, const PackageFacts& facts) {
  const PackageMetadata& m = facts.metadata;
  JsonObject object;
  object.string("package", facts.path)
      .string("kind", packageKindName(m.kind))
      .unsignedNumber("content_type", m.contentType)
      .stringOrNull("content_type_name", m.contentTypeName)
      .unsignedNumber("metadata_version", m.metadataVersion)
      .string("title_id", hex32(m.titleId))
      .string("title_name", m.titleName);
  // The chain is broken here because appendTexts is a free function that takes the object; these
  // two arrays keep their place between title name and publisher.
  appendTexts(object, "display_names", m.displayNames);
  appendTexts(object, "descriptions", m.descriptions);
  object.string("publisher", m.publisher)
      .string("version", versionText(m.version))
      .unsignedNumber("version_raw", m.version)
      .string("base_version", versionText(m.baseVersion))
      .unsignedNumber("base_version_raw", m.baseVersion)
      .string("media_id", hex32(m.mediaId))
      .string("console_id", upperHex(m.consoleId))
      .string("profile_id", upperHex(m.profileId))
      .string("device_id", upperHex(m.deviceId))
      .unsignedNumber("content_size", m.contentSize)
      .unsignedNumber("entries", facts.entries)
      .unsignedNumber("allocated_blocks", m.allocatedBlocks)
      .unsignedNumber("unallocated_blocks", m.unallocatedBlocks)
      .unsignedNumber("hash_levels", facts.hashLevels)
      .unsignedNumber("table_copies", facts.tableCopies)
      .unsignedNumber("transfer_flags", m.transferFlags)
      .unsignedNumber("thumbnail_size", m.thumbnail.recordedSize)
      .unsignedNumber("title_thumbnail_size", m.titleThumbnail.recordedSize);
  // The object reaches `text` only here, as one line, after its last field is set.
  object.appendLine(text);
}

}  // namespace zelk
