// Parse: the sources of option values and their precedence.
//
// Strongest first: the command line (or the program's argument list), a
// bundle selected there, the environment, a bundle selected there, the
// configuration files in list order, a bundle selected in a file, and the
// parameter store. An option keeps the value of the strongest source that
// sets it, because each source skips the options already marked as set.
//
// To rank a bundle's settings just below the source that selected it, Parse
// first runs the command line, environment and files once (the dry run) and
// notes the bundles each selected. The dry run restores the set-state, the
// parse position, ConfigFile and the source record, but leaves the option
// variables as it set them; that is why -version or help given only in the
// environment or a file still takes effect.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/flagset.h"
#include "config/ssm.h"

extern char** environ;

namespace tw::config {

namespace {

std::vector<std::string>& commandLine() {
  static std::vector<std::string> args;
  return args;
}

std::vector<std::string> processEnviron() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

// Splits at every comma; empty parts stay.
std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// Exits with status 0 once the text is out; a failed write is returned, for
// the program to report.
Error printAndExit(const std::string& text) {
  if (Error e = WriteOutput(text)) return e;
  std::exit(0);
}

// The system's reason, in the lower-case form of the open error:
// "open /etc/x.conf: no such file or directory".
std::string openError(const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return "open " + path + ": " + reason;
}

// A configuration-file value as the text that is applied: strings as they
// are, numbers in their shortest float64 form (1e+06), null as <nil>, arrays
// as [a b], objects as map[k:v k2:v2] in key order. Containers are walked
// with an explicit stack, so deep nesting costs heap, not call stack.
void appendValueText(std::string& out, const nlohmann::json& root) {
  using T = nlohmann::json::value_t;
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* v = &root;
  while (true) {
    if (v != nullptr) {
      switch (v->type()) {
        case T::string: out += v->get_ref<const std::string&>(); break;
        case T::boolean: out += v->get<bool>() ? "true" : "false"; break;
        case T::number_integer:
        case T::number_unsigned:
        case T::number_float: out += FormatFloat(v->get<double>()); break;
        case T::array:
          out += '[';
          open.push_back({v, v->cbegin()});
          break;
        case T::object:
          out += "map[";
          open.push_back({v, v->cbegin()});
          break;
        case T::null:
        case T::binary:
        case T::discarded: out += "<nil>"; break;
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      out += ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ' ';
    if (top.container->is_object()) {
      out += top.next.key();
      out += ':';
    }
    v = &*top.next;
    ++top.next;
  }
}

std::map<std::string, std::string> flatten(const FlagSet& flags) {
  std::map<std::string, std::string> values;
  flags.VisitAll([&](const Flag& f) { values[f.name] = f.value->String(); });
  return values;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  commandLine().assign(argv, argv + argc);
}

void SetCommandLine(std::vector<std::string> args) { commandLine() = std::move(args); }

Error Config::Parse(const std::vector<std::vector<std::string>>& argLists) {
  Init();
  if (EnvPrefix.find('=') != std::string::npos) {
    return "invalid character in environment prefix: '='";
  }
  std::string source = "cmdline";
  std::vector<std::string> args;
  if (argLists.empty()) {
    const std::vector<std::string>& all = commandLine();
    if (!all.empty()) args.assign(all.begin() + 1, all.end());
  } else {
    source = "args";
    args = argLists.front();
  }
  if (Error e = collectBundleHits(source, args)) return e;
  if (!ParameterStorePrefix.empty()) {
    if (Error e = createParameterStoreClient()) return e;
  }
  const auto bundle = [this](const std::string& name) {
    auto it = bundles_.find(name);
    return it == bundles_.end() ? Settings() : it->second;
  };
  for (const char* s : {"cmdline", "args"}) {
    if (Error e = setMultiple(s, bundle(s))) return e;
  }

  // The command line; only values that changed are credited to it.
  const std::map<std::string, std::string> before = flatten(*flags_);
  if (Error e = flags_->Parse(args)) return e;
  for (const auto& [name, value] : flatten(*flags_)) {
    if (before.at(name) != value) sources_[name] = source;
  }
  if (switches::version) return printAndExit(Name + " version " + Version + "\n");
  if (switches::buildVersion) return printAndExit(BuildVersion + "\n");

  // Rejected or unknown environment values are skipped without a message.
  setMultiple("environ", Normalize(processEnviron()));
  if (Error e = setMultiple("environ", bundle("environ"))) return e;
  if (Error e = readConfigFiles()) return e;
  if (Error e = setMultiple("cfgfile", bundle("cfgfile"))) return e;
  Settings stored;
  if (Error e = readParameterStore(ParameterStorePrefix, stored)) return e;
  setMultiple("awsps", stored);

  if (switches::helpJSON) return printAndExit(UsageJSONString(false, false));
  if (switches::help) return printAndExit(UsageString(false));
  return std::nullopt;
}

Error Config::collectBundleHits(const std::string& source, const std::vector<std::string>& args) {
  // However the dry run ends, the parse state, ConfigFile and the source
  // record are as they were.
  const FlagSet::State saved = flags_->Save();
  struct Restore {
    Config& config;
    const FlagSet::State& state;
    std::string configFile;
    ~Restore() {
      config.flags_->Restore(state);
      config.ConfigFile = configFile;
      config.sources_.clear();
    }
  } restore{*this, saved, ConfigFile};

  // Each source starts with no option marked as set; a bundle option counts
  // for the first source that selects it.
  std::set<std::string> seen;
  const auto collect = [&] {
    Settings result;
    flags_->Visit([&](const Flag& f) {
      const auto* b = dynamic_cast<const Bundle*>(f.value);
      if (b == nullptr || !seen.insert(f.name).second) return;
      for (auto& [name, value] : b->Get()) result[name] = value;
    });
    flags_->Restore(saved);
    return result;
  };

  if (Error e = flags_->Parse(args)) return e;
  bundles_[source] = collect();
  setMultiple("environ", Normalize(processEnviron()));
  bundles_["environ"] = collect();
  if (!ConfigFile.empty()) {
    if (Error e = readConfigFiles()) return e;
    bundles_["cfgfile"] = collect();
  }
  return std::nullopt;
}

Error Config::setMultiple(const std::string& source, const Settings& settings) {
  if (settings.empty()) return std::nullopt;
  const auto wasSet = flags_->Actual();
  Error last;
  for (const auto& [name, value] : settings) {
    if (wasSet.count(name) != 0) continue;
    if (Error e = flags_->Set(name, value)) {
      last = std::move(e);
    } else {
      sources_[name] = source;
    }
  }
  return last;
}

std::map<std::string, std::string> Config::Normalize(const std::vector<std::string>& entries) const {
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, std::string> settings;
  for (const std::string& entry : entries) {
    if (!entry.starts_with(prefix)) continue;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq < prefix.size()) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      if (c == '_') c = '-';
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    }
    settings[name] = entry.substr(eq + 1);
  }
  return settings;
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return std::nullopt;
  for (const std::string& path : splitCommas(ConfigFile)) {
    if (Error e = readFile(path)) return e;
  }
  return std::nullopt;
}

Error Config::readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing default file is fine; a file someone named is not.
    if (flags_->WasSet("config-file")) return openError(path, errno);
    return std::nullopt;
  }
  std::string bytes;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // unreadable: skipped
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return readJsonBuffer(bytes);
}

Error Config::readJsonBuffer(std::string_view bytes) {
  nlohmann::json doc;
  // More than 10000 levels of nesting are refused, as by Go's decoder: a
  // value is turned into text recursively, and a file of a million brackets
  // must not overflow the stack. The callback's depth starts at 0.
  constexpr int kMaxDepth = 10000;
  bool tooDeep = false;
  const auto depthLimit = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    tooDeep = tooDeep || depth >= kMaxDepth;
    return !tooDeep;
  };
  try {
    doc = nlohmann::json::parse(bytes, depthLimit);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors, and numbers beyond float64 (out_of_range) alike.
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string message = e.what();
    if (std::size_t close = message.find("] "); message.starts_with("[") && close != std::string::npos) {
      message.erase(0, close + 2);
    }
    return message;
  }
  if (tooDeep) return "exceeded max depth";
  if (doc.is_null()) return std::nullopt;  // "null" holds no options
  if (!doc.is_object()) return std::string("cannot unmarshal ") + doc.type_name() + " into an object of options";
  for (const auto& [name, value] : doc.items()) {
    if (flags_->WasSet(name)) continue;
    std::string text;
    appendValueText(text, value);
    if (Error e = flags_->Set(name, text)) {
      if (e->find("no such flag") == std::string::npos) return e;
    }
    sources_[name] = "cfgfile";
  }
  return std::nullopt;
}

Error Config::createParameterStoreClient() {
  if (ssmClient_) return std::nullopt;
  std::string why;
  ssmClient_ = ssmFactory_ ? ssmFactory_(&why) : NewParameterStoreClient(&why);
  if (!ssmClient_) return "Failed to create ssm client";
  return std::nullopt;
}

// The parameters directly under each path, first path first: a name that an
// earlier path (or page) gave keeps its value. SecureString parameters are
// marked sensitive so that the usage listing masks their values.
Error Config::readParameterStore(const std::string& prefixes, Settings& result) {
  if (prefixes.empty()) return std::nullopt;
  if (Error e = createParameterStoreClient()) return e;
  for (std::string path : splitCommas(prefixes)) {
    if (!path.ends_with("/")) path += '/';
    std::string token;
    while (true) {
      ParametersPage page;
      if (auto e = ssmClient_->GetParametersByPath(path, token, page)) return e;
      for (const StoredParameter& p : page.parameters) {
        if (p.name.size() <= path.size()) continue;
        std::string name = p.name.starts_with(path) ? p.name.substr(path.size()) : p.name;
        if (p.type == "SecureString") sensitive_.insert(name);
        result.emplace(std::move(name), p.value);
      }
      if (page.nextToken.empty() || page.nextToken == token) break;
      token = page.nextToken;
    }
  }
  return std::nullopt;
}

}  // namespace tw::config
