// The option parser: Go-style command-line syntax over the declared options.
//
// Arguments are examined from the first. "-" or an argument that does not
// begin with "-" ends the options and stays unparsed; "--" ends them and is
// consumed. An option is -name or --name, with its value after "=" or, for a
// non-boolean, in the next argument (even one that begins with "-"). A
// boolean takes a value only after "="; alone it means true. The first error
// ends the parse; its message is the whole report (nothing is printed here).
#include "config/flagset.h"

namespace tw::config {

void Fatal(const std::string& message) { throw DeclarationError(message); }

void FlagSet::Var(Value* value, std::unique_ptr<Value> owned, std::string_view name,
                  std::string_view usage) {
  if (name.starts_with("-")) Fatal("flag " + Quote(name) + " begins with -");
  if (name.find('=') != std::string_view::npos) Fatal("flag " + Quote(name) + " contains =");
  if (formal_.count(name) != 0) {
    Fatal(name_.empty() ? "flag redefined: " + std::string(name)
                        : name_ + " flag redefined: " + std::string(name));
  }
  Flag flag;
  flag.name = name;
  flag.usage = usage;
  flag.value = value;
  flag.defValue = value->String();
  flag.owned = std::move(owned);
  formal_.emplace(std::string(name), std::move(flag));
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  args_ = args;
  Error error;
  while (parseOne(error)) {
  }
  return error;
}

bool FlagSet::parseOne(Error& error) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    error = "bad flag syntax: " + s;
    return false;
  }
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  // The "=" cannot be the first byte of the name.
  if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    error = "flag provided but not defined: -" + name;
    return false;
  }
  Value* v = it->second.value;
  if (v->IsBoolFlag()) {
    if (hasValue) {
      if (Error e = v->Set(value)) {
        error = "invalid boolean value " + Quote(value) + " for -" + name + ": " + *e;
        return false;
      }
    } else if (Error e = v->Set("true")) {
      error = "invalid boolean flag " + name + ": " + *e;
      return false;
    }
  } else {
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) {
      error = "flag needs an argument: -" + name;
      return false;
    }
    if (Error e = v->Set(value)) {
      error = "invalid value " + Quote(value) + " for flag -" + name + ": " + *e;
      return false;
    }
  }
  actual_.insert(name);
  return true;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return "no such flag -" + std::string(name);
  if (Error e = it->second.value->Set(value)) return e;
  actual_.insert(std::string(name));
  return std::nullopt;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) {
    if (actual_.count(name) != 0) fn(flag);
  }
}

void FlagSet::Restore(State state) {
  actual_ = std::move(state.actual);
  args_ = std::move(state.args);
}

}  // namespace tw::config
