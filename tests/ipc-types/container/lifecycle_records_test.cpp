/*
 * Pins how the container lifecycle request records (list, start, stop, restart, pause, remove,
 * rename, create, commit) and `PortMapping` are read from JSON and written back. Read cases are
 * built with `reads`, which pairs input text with the expected record, and `fails<T>`, which pairs
 * input with the exact error text. Both kinds are run through `run_cases`. Reads accept both the
 * object form and the positional array form. Writes check two outputs: `to_compact`, which keeps
 * declaration order and writes null for an absent optional, and `to_tree`, whose keys come out
 * sorted.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/port_mapping.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::fails;
using kestrelyn::test::reads;

// The error strings are compared verbatim, so rewording a decoder message breaks these cases even
// when the accept or reject outcome is unchanged.
TEST(ContainerLifecycleRecords, ReadRequestBodies) {
  using Filters = std::map<std::string, std::vector<std::string>>;
  // 9223372036854775808 is 2^63, one past the largest i64, so it is out of range for both the i64
  // stop timeout and the platform-width isize limit. The array form has a fixed length: a
  // two-field record needs two elements even when the second is optional, so `["web"]` passes for
  // `StartContainerParams` but fails for `StopContainerParams`. Key lookup is exact and
  // case-sensitive, so `NewName` is skipped like any unknown key, and the real `newName` then
  // counts as missing.
  kestrelyn::test::run_cases({
      // Every field of a listing is optional, and null means not given.
      reads(R"({})", ipc::ListContainersParams{}),
      reads(R"({"all":null,"limit":null})", ipc::ListContainersParams{}),
      reads(R"({"all":true,"limit":5,"size":false,"filters":{"status":["running"]}})",
            ipc::ListContainersParams{true, ipc::Isize{5}, false, Filters{{"status", {"running"}}}}),
      fails<ipc::ListContainersParams>(R"({"filters":{"status":"running"}})",
                                       R"(invalid type: string "running", expected a sequence)"),
      fails<ipc::ListContainersParams>(R"({"filters":{"status":[1]}})",
                                       "invalid type: integer `1`, expected a string"),
      // The list limit and the restart timeout are platform-width, the stop timeout is i64.
      fails<ipc::ListContainersParams>(R"({"limit":1.5})",
                                       "invalid type: floating point `1.5`, expected isize"),
      fails<ipc::ListContainersParams>(
          R"({"limit":9223372036854775808})",
          "invalid value: integer `9223372036854775808`, expected isize"),
      fails<ipc::RestartContainerParams>(R"({"name":"web","timeout":1.5})",
                                         "invalid type: floating point `1.5`, expected isize"),
      fails<ipc::StopContainerParams>(R"({"name":"web","timeout":1.5})",
                                      "invalid type: floating point `1.5`, expected i64"),
      fails<ipc::StopContainerParams>(R"({"name":"web","timeout":9223372036854775808})",
                                      "invalid value: integer `9223372036854775808`, expected i64"),
      reads(R"({"name":"web","timeout":-1})", ipc::StopContainerParams{"web", -1}),
      reads(R"({"name":"web","timeout":10})", ipc::RestartContainerParams{"web", ipc::Isize{10}}),
      reads(R"({"name":"web"})", ipc::StopContainerParams{"web", std::nullopt}),
      fails<ipc::StopContainerParams>(R"({"timeout":10})", "missing field `name`"),
      // Array form: every position present, an optional one as null.
      reads(R"(["web",null])", ipc::StopContainerParams{"web", std::nullopt}),
      fails<ipc::StopContainerParams>(
          R"(["web"])", "invalid length 1, expected struct StopContainerParams with 2 elements"),
      reads(R"(["web"])", ipc::StartContainerParams{"web"}),
      fails<ipc::StartContainerParams>(
          R"([])", "invalid length 0, expected struct StartContainerParams with 1 element"),
      fails<ipc::PauseContainerParams>(R"({"name":5})",
                                       "invalid type: integer `5`, expected a string"),
      fails<ipc::UnpauseContainerParams>(R"("web")",
                                         R"(invalid type: string "web", expected struct UnpauseContainerParams)"),
      reads(R"({"name":"web"})", ipc::InspectContainerConfigParams{"web"}),
      // Removal options are optional as a whole, but complete when given.
      reads(R"({"name":"web","options":null})", ipc::RemoveContainerParams{"web", std::nullopt}),
      reads(R"({"name":"web"})", ipc::RemoveContainerParams{"web", std::nullopt}),
      reads(R"({"name":"web","options":{"v":false,"force":true}})",
            ipc::RemoveContainerParams{"web", ipc::RemoveContainerOptions{false, true, std::nullopt}}),
      fails<ipc::RemoveContainerParams>(R"({"name":"web","options":{"v":true}})",
                                        "missing field `force`"),
      fails<ipc::RemoveContainerParams>(R"({"name":"web","options":{"v":"yes","force":true}})",
                                        R"(invalid type: string "yes", expected a boolean)"),
      // Commit options are required, but {} is a complete set of them.
      fails<ipc::CommitContainerParams>(R"({"name":"web"})", "missing field `options`"),
      reads(R"({"name":"web","options":{}})", ipc::CommitContainerParams{"web", {}}),
      reads(R"({"name":"web","options":{"repo":"r","tag":"t","pause":true}})",
            ipc::CommitContainerParams{"web", {"r", "t", std::nullopt, std::nullopt, true}}),
      // The create configuration is free JSON: null is a value there, not absence.
      reads(R"({"params":{"name":"api"},"config":null})",
            ipc::CreateContainerParams{{"api", std::nullopt}, ipc::Json(nullptr)}),
      reads(R"({"params":["api","linux/amd64"],"config":{"Image":"busybox"}})",
            ipc::CreateContainerParams{{"api", "linux/amd64"}, ipc::Json{{"Image", "busybox"}}}),
      fails<ipc::CreateContainerParams>(R"({"params":{"name":"api"}})", "missing field `config`"),
      // Unknown keys are skipped; keys differ in case only are unknown keys too.
      reads(R"({"name":"a","newName":"b","extra":1})", ipc::RenameContainerParams{"a", "b"}),
      fails<ipc::RenameContainerParams>(R"({"name":"a","NewName":"b"})", "missing field `newName`"),
  });
}

// The client side never omits a key: every field is written, with an absent optional written as
// null. This holds inside nested records too, as the remove options' `link` shows.
TEST(ContainerLifecycleRecords, ClientWritesEveryKeyWithNullForAbsent) {
  EXPECT_EQ(ipc::to_compact(ipc::ListContainersParams{}),
            R"({"all":null,"limit":null,"size":null,"filters":null})");
  EXPECT_EQ(ipc::to_compact(ipc::RemoveContainerParams{"web", ipc::RemoveContainerOptions{false, true, {}}}),
            R"({"name":"web","options":{"v":false,"force":true,"link":null}})");
  // A negative timeout passes through unchanged; the codec puts no range limit on it beyond the
  // i64 width.
  EXPECT_EQ(ipc::to_compact(ipc::StopContainerParams{"web", -1}), R"({"name":"web","timeout":-1})");
}

// A missing `hostIp` or `protocol` takes its default ("" and "tcp"), but an explicit null is a
// type error, because neither field is optional.
TEST(PortMapping, DefaultsFillMissingKeysButNullIsRefused) {
  // 70000 exceeds the u16 maximum of 65535, and -1 is below zero, so both port values fail. An
  // array may drop trailing defaulted positions: three elements read with protocol "tcp". An array
  // longer than the field count is rejected.
  kestrelyn::test::run_cases({
      reads(R"({"hostPort":8080,"containerPort":80})", ipc::PortMapping{"", 8080, 80, "tcp"}),
      reads(R"({"hostIp":"127.0.0.1","hostPort":8080,"containerPort":80,"protocol":"udp"})",
            ipc::PortMapping{"127.0.0.1", 8080, 80, "udp"}),
      fails<ipc::PortMapping>(R"({"hostIp":null,"hostPort":8080,"containerPort":80})",
                              "invalid type: null, expected a string"),
      fails<ipc::PortMapping>(R"({"hostPort":8080,"containerPort":80,"protocol":null})",
                              "invalid type: null, expected a string"),
      fails<ipc::PortMapping>(R"({"hostPort":70000,"containerPort":80})",
                              "invalid value: integer `70000`, expected u16"),
      fails<ipc::PortMapping>(R"({"hostPort":-1,"containerPort":80})",
                              "invalid value: integer `-1`, expected u16"),
      fails<ipc::PortMapping>(R"({"hostPort":8080})", "missing field `containerPort`"),
      // A defaulted position may be left off the end of the array form; a required one may not.
      reads(R"(["127.0.0.1",8080,80])", ipc::PortMapping{"127.0.0.1", 8080, 80, "tcp"}),
      fails<ipc::PortMapping>(R"([])", "invalid length 1, expected struct PortMapping with 4 elements"),
      fails<ipc::PortMapping>(R"(["",1,2,"udp",5])",
                              "invalid length 5, expected fewer elements in array"),
  });
}

// The two writers differ only in key order. The tree sorts keys alphabetically, so `containerPort`
// comes first; the compact text follows the struct's declaration order.
TEST(PortMapping, AnswerTreeSortsKeysWhileTextKeepsDeclarationOrder) {
  // Only three values are given, so `protocol` takes its member default of "tcp", which both
  // outputs below show.
  const ipc::PortMapping mapping{"", 8080, 80};
  EXPECT_EQ(ipc::to_tree(mapping).dump(),
            R"({"containerPort":80,"hostIp":"","hostPort":8080,"protocol":"tcp"})");
  EXPECT_EQ(ipc::to_compact(mapping),
            R"({"hostIp":"","hostPort":8080,"containerPort":80,"protocol":"tcp"})");
}
