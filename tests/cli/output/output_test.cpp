#include "cli/output/output.hpp"

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrelyn::cli::output {
namespace {

// Keeps what is written until the stream is flushed, then records it under its name: what a
// terminal shared by standard output and standard error would show, in that order.
class TerminalBuffer : public std::streambuf {
 public:
  TerminalBuffer(std::string name, std::vector<std::string>& shown) : name_(std::move(name)), shown_(shown) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) held_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    held_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    if (!held_.empty()) shown_.push_back(name_ + ":" + held_);
    held_.clear();
    return 0;
  }

 private:
  std::string name_;
  std::string held_;
  std::vector<std::string>& shown_;
};

TEST(Output, HeldLinesShowOnFlushAndBeforeAnyErrorLine) {
  std::vector<std::string> shown;
  TerminalBuffer out_buffer("out", shown), err_buffer("err", shown);
  std::ostream out(&out_buffer), err(&err_buffer);
  Output output(out, err);

  output.held_line("a");
  output.held_line("b");
  EXPECT_TRUE(shown.empty());
  output.error_line("oops");
  output.held_line("c");
  output.flush();
  output.line("d");

  EXPECT_EQ(shown, (std::vector<std::string>{"out:a\nb\n", "err:oops\n", "out:c\n", "out:d\n"}));
}

}  // namespace
}  // namespace kestrelyn::cli::output
