#pragma once
// Helpers for record tests: reading a JSON text through a record's tree reader, and checking that
// a record's schema document stands on its own.

#include <span>
#include <string>
#include <string_view>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::test {

// The tree reader's error for `json`, or "ok" when the record reads. A tree reader is what the
// dispatcher uses, so its messages carry no position.
template <class T>
std::string tree_read_error(std::string_view json) {
  auto record = ipc::from_tree<T>(ipc::Json::parse(json));
  return record ? std::string("ok") : record.error();
}

// The record read from a call body the way the dispatcher reads it (parsed into a tree first),
// written back compactly, or "error: " and the reader's message.
template <class T>
std::string read_body(std::string_view body) {
  auto record = ipc::from_tree<T>(ipc::Json::parse(body));
  if (!record) return "error: " + record.error();
  return ipc::to_compact(*record);
}

// One row of a reading table: a record's JSON text through `read` (a tree_read_error
// instantiation, say) gives `expected`, "ok" or the reader's exact text.
struct ReadCase {
  const char* rule;
  std::string (*read)(std::string_view);
  std::string json;
  std::string expected;
};

// Checks every row, naming the rule of a row that does not hold.
void expect_reads(std::span<const ReadCase> cases);

template <class T>
constexpr std::string_view schema_name() {
  if constexpr (ipc::Record<T>) return ipc::RecordDecl<T>::name;
  else if constexpr (ipc::Enumeration<T>) return ipc::EnumDecl<T>::name;
  else return ipc::UnionDecl<T>::name;
}

// Fails the current test when the document is not a draft-07 root titled `title`, when a "$ref"
// has siblings or points outside its "definitions", or when a "required" list is unsorted or
// names a key that its "properties" lacks.
void expect_self_contained_schema(const ipc::Json& document, std::string_view title);

template <class... T>
void expect_self_contained_schemas() {
  (expect_self_contained_schema(ipc::schema_document<T>(), schema_name<T>()), ...);
}

}  // namespace kestrelyn::test
