#pragma once
// A callable that binds an operation to leading and named arguments. Window
// callbacks that need arguments (a row index, the canvas, a window) are made
// with it, so every binding carries a readable, unique name.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvo::ui {

using Args = std::vector<std::any>;
using NamedArgs = std::map<std::string, std::any>;

class Command {
 public:
  using Operation = std::function<void(const Args&, const NamedArgs&)>;

  // `op_name` names the wrapped operation; the wrapper is called
  // "<op_name>_<serial>", the serial coming from a counter shared by every
  // wrapper of the run that starts at 100.
  Command(std::string op_name, Operation op, Args leading = {}, NamedArgs named = {});

  // Calls the operation with the bound leading arguments followed by `args`,
  // and with `named` merged into the bound named arguments (a bound value wins
  // over a value of the same name given here). The operation's result is
  // dropped.
  void operator()(const Args& args = {}, const NamedArgs& named = {}) const;

  const std::string& name() const { return name_; }
  int serial() const { return serial_; }

 private:
  Operation op_;
  Args leading_;
  NamedArgs named_;
  int serial_;
  std::string name_;
};

// Reads argument `i` as T; the default when it is missing or of another type.
template <typename T>
T arg_or(const Args& args, std::size_t i, T fallback = T{}) {
  if (i >= args.size()) return fallback;
  if (const T* v = std::any_cast<T>(&args[i])) return *v;
  return fallback;
}

template <typename T>
T named_or(const NamedArgs& named, const std::string& key, T fallback = T{}) {
  auto it = named.find(key);
  if (it == named.end()) return fallback;
  if (const T* v = std::any_cast<T>(&it->second)) return *v;
  return fallback;
}

}  // namespace talvo::ui
