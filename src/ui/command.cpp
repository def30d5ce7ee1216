/*
 * Binds an operation to fixed arguments and runs it later, joining them with those the call
 * supplies.
 */
#include "ui/command.h"

#include <atomic>
#include <utility>

namespace talvo::ui {

namespace {
std::atomic<int> next_serial{100};
}

// serial_ is declared before name_, so it is already set when the name is built from it.
Command::Command(std::string op_name, Operation op, Args leading, NamedArgs named)
    : op_(std::move(op)),
      leading_(std::move(leading)),
      named_(std::move(named)),
      serial_(next_serial.fetch_add(1)),
      name_(std::move(op_name) + "_" + std::to_string(serial_)) {}

void Command::operator()(const Args& args, const NamedArgs& named) const {
  if (!op_) return;
  Args all = leading_;
  all.insert(all.end(), args.begin(), args.end());
  NamedArgs merged = named;
  for (const auto& [key, value] : named_) merged[key] = value;  // bound values win
  op_(all, merged);
}

}  // namespace talvo::ui
