#include "ui/command.h"

#include <gtest/gtest.h>

#include <string>

using namespace talvo::ui;

TEST(Command, SerialsStartAt100AndBoundNamesWin) {
  std::vector<int> seen;
  std::string where;
  Command::Operation op = [&](const Args& args, const NamedArgs& named) {
    seen.clear();
    for (const auto& a : args) seen.push_back(std::any_cast<int>(a));
    where = named_or<std::string>(named, "where", "none");
  };
  Command first("clicker", op, {1, 2}, {{"where", std::string("bound")}});
  Command second("reset_size", op);
  EXPECT_EQ(first.name(), "clicker_100");
  EXPECT_EQ(second.name(), "reset_size_101");

  // Leading arguments first, then the call's own; the bound name wins.
  first({3}, {{"where", std::string("call")}});
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(where, "bound");
  // A name only the call gives comes through.
  second({7}, {{"where", std::string("call")}});
  EXPECT_EQ(seen, (std::vector<int>{7}));
  EXPECT_EQ(where, "call");
}
