#pragma once
// Padded column tables and aligned label/value lists. Widths count characters, not bytes, and
// no cell is ever cut or wrapped.

#include <string>
#include <utility>
#include <vector>

namespace kestrelyn::cli::output {

using Row = std::vector<std::string>;

// The text followed by spaces up to `width` characters.
std::string pad_cell(const std::string& text, std::size_t width);

// Header line, a rule of dashes, then one line per row; columns joined by two spaces and every
// cell (the last included) padded to its column. No line break after the last line.
std::string render_table(const std::vector<std::string>& headers, const std::vector<Row>& rows);

// "label  value" lines with the labels padded to the longest one.
std::string render_key_values(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrelyn::cli::output
