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
//
// What a source offers but Parse does not take (an unknown name, a value its
// option rejects, a parameter outside its path) is reported once, as a
// warning of the real pass; the dry run reads the same sources silently.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/flagset.h"
#include "config/reading.h"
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
std::string systemError(const char* operation, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return operation + (" " + path) + ": " + reason;
}
std::string openError(const std::string& path, int err) { return systemError("open", path, err); }
std::string readError(const std::string& path, int err) { return systemError("read", path, err); }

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
  fileCache_.clear();
  struct DropCache {
    std::map<std::string, std::string>& cache;
    ~DropCache() { cache.clear(); }
  } dropCache{fileCache_};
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

  // Rejected or unknown environment values are skipped with a warning.
  applyEnvironment();
  if (Error e = setMultiple("environ", bundle("environ"))) return e;
  if (Error e = readConfigFiles()) return e;
  if (Error e = setMultiple("cfgfile", bundle("cfgfile"))) return e;
  Settings stored;
  std::map<std::string, StoredOrigin> origins;
  if (Error e = readParameterStore(ParameterStorePrefix, stored, origins)) return e;
  setMultiple("awsps", stored, [&](const std::string& name, const std::string& error) {
    const StoredOrigin& origin = origins.at(name);
    if (flags_->Lookup(name) == nullptr) {
      const std::string path = origin.parameter.substr(0, origin.parameter.size() - name.size());
      warn("ignoring unknown option " + Quote(name) + " in " + path);
    } else {
      warn("ignoring parameter " + Quote(origin.parameter) + ": " +
           (origin.secure ? Redact(error, stored.at(name)) : error));
    }
  });
  for (const auto& [name, origin] : origins) {
    if (origin.secure && Source(name) == "awsps") secureValues_.insert(name);
  }

  if (switches::helpJSON) return printAndExit(UsageJSONString(false, false));
  if (switches::help) return printAndExit(UsageString(false));
  return std::nullopt;
}

Error Config::collectBundleHits(const std::string& source, const std::vector<std::string>& args) {
  // However the dry run ends, the parse state, ConfigFile and the source
  // record are as they were. It warns of nothing: the real pass does.
  const FlagSet::State saved = flags_->Save();
  struct Restore {
    Config& config;
    const FlagSet::State& state;
    std::string configFile;
    ~Restore() {
      config.flags_->Restore(state);
      config.ConfigFile = configFile;
      config.sources_.clear();
      config.quiet_ = false;
    }
  } restore{*this, saved, ConfigFile};
  quiet_ = true;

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
  applyEnvironment();
  bundles_["environ"] = collect();
  if (!ConfigFile.empty()) {
    if (Error e = readConfigFiles()) return e;
    bundles_["cfgfile"] = collect();
  }
  return std::nullopt;
}

Error Config::setMultiple(const std::string& source, const Settings& settings, const OnRejected& onRejected) {
  if (settings.empty()) return std::nullopt;
  const auto wasSet = flags_->Actual();
  Error last;
  for (const auto& [name, value] : settings) {
    if (wasSet.count(name) != 0) continue;
    if (Error e = flags_->Set(name, value)) {
      if (onRejected) onRejected(name, *e);
      last = std::move(e);
    } else {
      sources_[name] = source;
    }
  }
  return last;
}

std::map<std::string, std::string> Config::Normalize(const std::vector<std::string>& entries) const {
  return normalize(entries, nullptr);
}

// Also notes, per option name, the variable that gave its value, for the
// warnings.
Config::Settings Config::normalize(const std::vector<std::string>& entries,
                                   std::map<std::string, std::string>* variables) const {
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
    if (variables != nullptr) (*variables)[name] = entry.substr(0, eq);
    settings[name] = entry.substr(eq + 1);
  }
  return settings;
}

void Config::applyEnvironment() {
  std::map<std::string, std::string> variables;
  const Settings settings = normalize(processEnviron(), &variables);
  setMultiple("environ", settings, [&](const std::string& name, const std::string& error) {
    // Names that are no option of this program stay silent: the other
    // programs of the family read their own options under the same prefix.
    if (flags_->Lookup(name) == nullptr) return;
    // A name with a line break or odd bytes is quoted: one warning, one line.
    const std::string& variable = variables.at(name);
    const bool plain = std::all_of(variable.begin(), variable.end(), [](char c) { return c > ' ' && c < 0x7f; });
    warn("ignoring " + (plain ? variable : Quote(variable)) + ": " + error);
  });
}

void Config::warn(const std::string& line) const {
  if (quiet_) return;
  if (warningSink_) {
    warningSink_(line);
    return;
  }
  std::fflush(stdout);  // nothing of ours may follow a warning out of order
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void Config::SetWarningSink(WarningSink sink) { warningSink_ = std::move(sink); }

bool Config::FromSecureString(std::string_view name) const {
  return secureValues_.count(name) != 0 && Source(name) == "awsps";
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return std::nullopt;
  for (const std::string& path : splitCommas(ConfigFile)) {
    if (Error e = readFile(path)) return e;
  }
  return std::nullopt;
}

Error Config::readFile(const std::string& path) {
  if (auto cached = fileCache_.find(path); cached != fileCache_.end()) return readJsonBuffer(cached->second, path);
  std::string bytes;
  int err = 0;
  switch (ReadWholeFile(path, bytes, &err)) {
    case FileRead::kOk: break;
    case FileRead::kCannotOpen:
      // A missing default file is fine; a file someone named is not.
      if (flags_->WasSet("config-file")) return openError(path, err);
      if (err != ENOENT && err != ENOTDIR) warn("ignoring configuration file " + path + ": " + openError(path, err));
      return std::nullopt;
    case FileRead::kCannotRead:
      warn("ignoring configuration file " + path + ": " + readError(path, err));
      return std::nullopt;
    case FileRead::kTooLarge: return FileTooLargeError(path);
  }
  return readJsonBuffer(fileCache_.insert_or_assign(path, std::move(bytes)).first->second, path);
}

Error Config::readJsonBuffer(std::string_view bytes, const std::string& path) {
  // The decoder must see the whole text: its lexer would stop at a NUL.
  if (Error e = NulByteError(bytes)) return e;
  // More than 10000 levels of nesting are refused, as by Go's decoder: a
  // value is turned into text level by level, and a file of a million
  // brackets must not be built at all. Checked before parsing, so a hostile
  // file costs one pass over its bytes.
  constexpr std::size_t kMaxDepth = 10000;
  if (NestsDeeperThan(bytes, kMaxDepth)) return std::string("exceeded max depth");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors, and numbers beyond float64 (out_of_range) alike.
    return DecoderMessage(e.what());
  }
  if (doc.is_null()) return std::nullopt;  // "null" holds no options
  if (!doc.is_object()) return std::string("cannot unmarshal ") + doc.type_name() + " into an object of options";
  for (const auto& [name, value] : doc.items()) {
    if (flags_->WasSet(name)) continue;
    if (flags_->Lookup(name) == nullptr) {
      warn("ignoring unknown option " + Quote(name) + " in " + path);
    } else {
      std::string text;
      appendValueText(text, value);
      if (Error e = flags_->Set(name, text)) return e;
    }
    sources_[name] = "cfgfile";
  }
  return std::nullopt;
}

Error Config::createParameterStoreClient() {
  if (ssmClient_) return std::nullopt;
  std::string why;
  ssmClient_ = ssmFactory_ ? ssmFactory_(&why) : NewParameterStoreClient(&why);
  if (!ssmClient_) return "Failed to create ssm client" + (why.empty() ? std::string() : ": " + why);
  return std::nullopt;
}

// The parameters directly under each path, first path first: a name that an
// earlier path (or page) gave keeps its value. SecureString parameters are
// marked sensitive so that the usage listing masks their values.
//
// Paging follows NextToken, and a store that misbehaves must not keep
// start-up waiting: a token that merely repeats the one just sent ends the
// path, a token seen earlier on the path (a cycle) is an error, and so is a
// path that still goes on after kMaxPages pages.
Error Config::readParameterStore(const std::string& prefixes, Settings& result,
                                 std::map<std::string, StoredOrigin>& origins) {
  if (prefixes.empty()) return std::nullopt;
  if (Error e = createParameterStoreClient()) return e;
  constexpr int kMaxPages = 1000;  // real paths fit in a few pages of ten
  for (std::string path : splitCommas(prefixes)) {
    if (!path.ends_with("/")) path += '/';
    const std::string what = "GetParametersByPath " + Quote(path);
    // Hashes keep a thousand tokens of up to 16 MiB each out of memory; a
    // collision could only end a hostile store's paging early.
    std::set<std::size_t> sent;
    std::string token;
    for (int pages = 1;; ++pages) {
      ParametersPage page;
      if (auto e = ssmClient_->GetParametersByPath(path, token, page)) return e;
      for (StoredParameter& p : page.parameters) {
        // The store promises only names directly under the path.
        const std::string_view rest = std::string_view(p.name).substr(std::min(p.name.size(), path.size()));
        if (!p.name.starts_with(path) || rest.empty() || rest.find('/') != std::string_view::npos) {
          warn("ignoring parameter " + Quote(p.name) + ": not directly under " + path);
          continue;
        }
        std::string name(rest);
        const bool secure = p.type == "SecureString";
        if (secure) sensitive_.insert(name);
        if (result.emplace(name, std::move(p.value)).second) origins[name] = {std::move(p.name), secure};
      }
      if (page.nextToken.empty() || page.nextToken == token) break;
      if (!sent.insert(std::hash<std::string>()(page.nextToken)).second) {
        return what + ": the store repeated an earlier NextToken after " + std::to_string(pages) +
               " pages, so paging would never end";
      }
      if (pages == kMaxPages) {
        return what + ": still more pages after " + std::to_string(kMaxPages) +
               ", far more than any configuration holds; stopped";
      }
      token = std::move(page.nextToken);
    }
  }
  return std::nullopt;
}

}  // namespace tw::config
