/*
 * Lays out column tables and label/value lists as plain text. render_table measures each column's
 * widest cell in characters with char_count, and join_line pads every cell to that width through
 * pad_cell.
 */
#include "cli/output/layout.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"

namespace kestrelyn::cli::output {

namespace {

std::string join_line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += "  ";
    // A row shorter than the headers gets empty padded cells. Cells beyond the header count are
    // never joined, because only widths.size() columns are written.
    line += pad_cell(i < cells.size() ? cells[i] : std::string{}, widths[i]);
  }
  return line;
}

}  // namespace

std::string pad_cell(const std::string& text, std::size_t width) {
  std::size_t length = base::text::char_count(text);
  if (length >= width) return text;
  return text + std::string(width - length, ' ');
}

std::string render_table(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& header : headers) widths.push_back(base::text::char_count(header));
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i) {
      widths[i] = std::max(widths[i], base::text::char_count(row[i]));
    }
  }
  std::vector<std::string> rule;
  for (auto width : widths) rule.emplace_back(width, '-');
  std::string table = join_line(headers, widths) + "\n" + join_line(rule, widths);
  for (const auto& row : rows) table += "\n" + join_line(row, widths);
  return table;
}

std::string render_key_values(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::size_t width = 0;
  // Example: the labels "Image" and "Suggested Name" give a width of 14. "Image" is then followed
  // by 9 padding spaces and the two-space gap before its value.
  for (const auto& [label, value] : pairs) width = std::max(width, label.size());
  std::string text;
  for (const auto& [label, value] : pairs) {
    if (!text.empty()) text += '\n';
    text += pad_cell(label, width) + "  " + value;
  }
  return text;
}

}  // namespace kestrelyn::cli::output
