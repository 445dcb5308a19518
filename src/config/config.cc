// The configuration record: Init with the built-in options, and the
// declaration of the program's options.
//
// The switches -version, -build-version, -help (and -h) and -help-json are
// process-wide: every record binds its built-in options to the same ones.
#include "config/flagset.h"
#include "config/ssm.h"

namespace tw::config {

namespace switches {
bool version = false;
bool buildVersion = false;
bool help = false;
bool helpJSON = false;
}  // namespace switches

Config::Config() = default;
Config::~Config() = default;

void Config::Init() {
  if (!flags_) {
    // Errors go back to the caller; the option set prints nothing itself.
    flags_ = std::make_unique<FlagSet>(Name);
    Add(&ConfigFile, "config-file", "Read configuration from this array of files");
    Add(&ParameterStorePrefix, "parameter-store-prefix", "Parameter store prefixes comma separated");
    Add(&switches::version, "version", "Show version and exit");
    Add(&switches::buildVersion, "build-version", "Show build version and exit");
    Add(&switches::help, "help", "Show this usage message");
    Add(&switches::help, "h", "Show this usage message");
    Add(&switches::helpJSON, "help-json", "Show this usage message as JSON");
    Hide({"h", "build-version"});
    sensitive_.clear();
  }
  bundles_.clear();
  sources_.clear();
  secureValues_.clear();
}

void Config::Add(VarRef var, std::string_view name, std::string_view usage) {
  if (!flags_) Init();
  if (var.kind == VarRef::Kind::kValue) {
    flags_->Var(var.value, nullptr, name, usage);
    return;
  }
  std::unique_ptr<Value> value = NewStandardValue(var);
  if (!value) Fatal("variable type not supported for option " + std::string(name));
  Value* raw = value.get();
  flags_->Var(raw, std::move(value), name, usage);
}

void Config::AddMultiple(const Options& options) {
  for (const auto& [name, option] : options) {
    Add(option.VarPtr, name, option.Usage);
    if (option.Hidden) Hide({name});
    if (option.Sensitive) Sensitive({name});
  }
}

void Config::Hide(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) hidden_.emplace_back(name);
}

void Config::Sensitive(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) sensitive_.emplace(name);
}

Error Config::Set(std::string_view name, std::string_view value) {
  if (!flags_) Init();
  return flags_->Set(name, value);
}

bool Config::WasSet(std::string_view name) const { return flags_ && flags_->WasSet(name); }

std::string Config::Source(std::string_view name) const {
  auto it = sources_.find(std::string(name));
  return it == sources_.end() ? std::string() : it->second;
}

std::vector<std::string> Config::Args() const {
  return flags_ ? flags_->Args() : std::vector<std::string>();
}

void Config::SetParameterStoreClientFactory(ParameterStoreClientFactory factory) {
  ssmFactory_ = std::move(factory);
}

}  // namespace tw::config
