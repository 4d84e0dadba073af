#pragma once
// Safe text for file names and identifier payloads made from user text (job and preset names,
// captions). Knows nothing of files or folders; it only maps characters.

#include <functional>
#include <string>
#include <string_view>

namespace tq::output {

/// Keeps every character whose Unicode general category is a letter or a number (any script),
/// '-' and '.', and turns every other character into one '_'; the result has as many characters
/// as the input. An ill-formed UTF-8 sequence counts as one character and becomes '_'.
std::string sanitize_file_name(std::string_view text);

/// Keeps every letter or number of any script and each ASCII character of `alsoKept`, and turns
/// every other character (an ill-formed UTF-8 sequence counting as one) into one '_'.
std::string keep_letters_digits(std::string_view text, std::string_view alsoKept);

/// `sanitize_file_name` of the text as a new text (the name the export driver uses).
std::string sanitized_file_name(std::string_view text);

/// The text cut to at most `bytes` bytes by leaving out a run from its middle: it keeps its
/// beginning and its end (where a "-2" or a date and time sit), each ending or starting on a
/// character, never inside a UTF-8 sequence. A text that fits is returned unchanged.
std::string shorten_in_middle(std::string_view text, std::size_t bytes);

/// The longest first part of the text of at most `bytes` bytes that ends on a character.
std::string_view utf8_head(std::string_view text, std::size_t bytes);

/// The name itself when `taken` says it is free, else the first free one of "{name}-2",
/// "{name}-3", … — how a later job keeps its files beside an earlier job's of the same name.
/// `taken` decides what "free" means (names claimed in a batch, files in a folder).
std::string distinct_name(std::string_view name, const std::function<bool(std::string_view)>& taken);

}  // namespace tq::output
