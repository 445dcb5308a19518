// The configuration library: a program describes itself in one record
// (Config), declares options bound to its own variables, and lets Parse fill
// them from the command line, the environment (prefix EnvPrefix + "_"), JSON
// configuration files and an AWS Systems Manager parameter store, strongest
// first. The record also prints usage text or a JSON description of itself.
//
// Option syntax is Go style: -name, --name, -name=value, -name value; a
// boolean takes a value only with "=". "--", "-" and the first argument that
// is not an option end the options.
//
// A value that an option rejects leaves the option exactly as it was, from
// every source; where the value came from decides whether the rejection is an
// error (command line, files, bundles) or skipped with a warning
// (environment, parameter store). Unknown names in files, the environment
// and the parameter store are skipped with a warning too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw::config {

// An error message; an empty optional means success.
using Error = std::optional<std::string>;

// The option-value interface: set from text, render as text.
class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A boolean option may be written without a value (-name means true).
  virtual bool IsBoolFlag() const { return false; }
};

// The duration kind: Go-style texts such as 1h30m or 250ms.
using Duration = std::chrono::nanoseconds;

// The program's version: a text that renders as itself.
class Version : public std::string {
 public:
  using std::string::string;
  using std::string::operator=;
};

// A word out of a fixed set, each word mapped to an integer.
class StringChoose : public Value {
 public:
  StringChoose() = default;
  // Fails with "value not allowed" (choice unchanged) for a word outside the set.
  Error Set(std::string_view text) override;
  std::string String() const override { return choice_; }
  // The integer of the current word.
  std::int64_t Int() const;
  bool Is(std::string_view word) const { return choice_ == word; }

 private:
  friend StringChoose NewStringChoose(std::string_view, std::initializer_list<std::string_view>);
  friend StringChoose NewStringChooseMap(std::string_view, std::map<std::string, std::int64_t>);
  std::map<std::string, std::int64_t, std::less<>> options_;
  std::string choice_;
};

// Every word, the default included, maps to 0.
StringChoose NewStringChoose(std::string_view defaultWord,
                             std::initializer_list<std::string_view> more = {});
// Stops the program when the default word is not a key of the map.
StringChoose NewStringChooseMap(std::string_view defaultWord,
                                std::map<std::string, std::int64_t> options);

// A comma-separated list of texts; empty parts are dropped, blanks are kept.
class StringSlice : public Value {
 public:
  StringSlice() = default;
  StringSlice(std::initializer_list<std::string> items) : items_(items) {}
  explicit StringSlice(std::vector<std::string> items) : items_(std::move(items)) {}
  // Fails with "empty list" (list unchanged) when no part is left.
  Error Set(std::string_view text) override;
  std::string String() const override;
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// One byte, given as a single non-digit character or as an integer in
// decimal, hexadecimal (0x) or octal (leading 0).
class Byte : public Value {
 public:
  explicit Byte(std::uint8_t value = 0) : value_(value) {}
  Error Set(std::string_view text) override;
  // The character whose code point is the byte, in UTF-8.
  std::string String() const override;
  std::uint8_t Get() const { return value_; }

 private:
  std::uint8_t value_;
};

// Selects one named group of option settings ("name=value", or "name" for
// name=true); Parse gives the settings the rank just below the source that
// selected the bundle.
class Bundle : public Value {
 public:
  explicit Bundle(std::map<std::string, std::vector<std::string>> options)
      : options_(options.begin(), options.end()) {}
  // Fails with "invalid bundle value <name>" for an unknown name.
  Error Set(std::string_view text) override;
  std::string String() const override { return selected_; }
  // The settings of the selected bundle; later entries replace earlier ones.
  std::map<std::string, std::string> Get() const;
  bool IsSet() const { return !selected_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> options_;
  std::string selected_;
};

// A reference to the variable behind an option. Standard kinds: bool, every
// integer type (range checked to its own width), double, Duration and
// std::string; any Value; enums and classes derived from std::string are
// bound as their representation. Anything else (or a null pointer) makes Add
// stop the program with "variable type not supported for option <name>".
struct VarRef {
  enum class Kind : std::uint8_t { kUnsupported, kBool, kSigned, kUnsigned, kFloat64, kDuration, kText, kValue };

  VarRef() = default;
  template <typename T>
  VarRef(T* p) {  // NOLINT: options are declared with a plain &variable
    if (p == nullptr) return;
    if constexpr (std::is_same_v<T, bool>) {
      Bind(Kind::kBool, p);
    } else if constexpr (std::is_integral_v<T>) {
      Bind(std::is_signed_v<T> ? Kind::kSigned : Kind::kUnsigned, p, sizeof(T));
    } else if constexpr (std::is_same_v<T, double>) {
      Bind(Kind::kFloat64, p);
    } else if constexpr (std::is_same_v<T, Duration>) {
      Bind(Kind::kDuration, p);
    } else if constexpr (std::is_base_of_v<Value, T>) {
      kind = Kind::kValue;
      value = p;
    } else if constexpr (std::is_enum_v<T>) {
      using U = std::underlying_type_t<T>;
      if constexpr (!std::is_same_v<U, bool>) {
        Bind(std::is_signed_v<U> ? Kind::kSigned : Kind::kUnsigned, p, sizeof(U));
      }
    } else if constexpr (std::is_base_of_v<std::string, T>) {
      Bind(Kind::kText, static_cast<std::string*>(p));
    }
  }

  Kind kind = Kind::kUnsupported;
  void* ptr = nullptr;       // the variable of a standard kind
  Value* value = nullptr;    // the object of kind kValue
  std::uint8_t size = 0;     // bytes of an integer variable

 private:
  void Bind(Kind k, void* p, std::size_t bytes = 0) {
    kind = k;
    ptr = p;
    size = static_cast<std::uint8_t>(bytes);
  }
};

// One declaration.
struct Option {
  std::string Usage;
  VarRef VarPtr;
  bool Hidden = false;
  bool Sensitive = false;
};

using Options = std::map<std::string, Option>;

// The process's command line (argv[0] first); Parse without argument lists
// reads it under the source name "cmdline". main sets it once.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> args);

// %q: the text in double quotes, with \", \\ and escapes for control and
// non-printable characters (\t, \x00, \u00a0, ...); bytes that are not UTF-8
// are written as \xNN.
std::string Quote(std::string_view text);

// `message` with `secret` shown as <sensitive>: every occurrence of it, raw
// or in its %q form, and a trailing ": piece" that is any part of it (parsers
// such as RE2 end their messages with the piece they stumbled on).
std::string Redact(std::string_view message, std::string_view secret);

class ParameterStoreClient;
class FlagSet;

// Makes the parameter-store client; returns null with the reason in `why`.
using ParameterStoreClientFactory =
    std::function<std::unique_ptr<ParameterStoreClient>(std::string* why)>;

// Receives one line, without its newline, for each configuration item Parse
// ignores.
using WarningSink = std::function<void(const std::string& line)>;

// The configuration record. It refers to its own fields and to the declared
// variables, so it stays where it was made and the variables outlive it.
class Config {
 public:
  std::string Name;
  config::Version Version;
  std::string Synopsis;
  // Comma-separated configuration file paths; bound to -config-file.
  std::string ConfigFile;
  // Environment variables are EnvPrefix + "_" + NAME.
  std::string EnvPrefix;
  // Comma-separated parameter-store paths; bound to -parameter-store-prefix.
  std::string ParameterStorePrefix;
  std::string BuildVersion;

  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Creates the option set with the built-in options on the first call;
  // every call empties the bundle and source records.
  void Init();
  void Add(VarRef var, std::string_view name, std::string_view usage);
  void AddMultiple(const Options& options);
  void Hide(std::initializer_list<std::string_view> names);
  void Sensitive(std::initializer_list<std::string_view> names);

  // Reads every source. With no argument lists the process's command line is
  // parsed ("cmdline"), otherwise the first list ("args"). Prints and exits
  // with status 0 for -version, -build-version, -help/-h and -help-json; if
  // that text cannot be written, returns "error writing output: <reason>"
  // instead, for the program to report.
  Error Parse(const std::vector<std::vector<std::string>>& argLists = {});

  // Sets one option from text, as a source would (marks it as set).
  Error Set(std::string_view name, std::string_view value);
  bool WasSet(std::string_view name) const;
  // The source that set the option: cmdline, args, environ, cfgfile, awsps;
  // empty when none did.
  std::string Source(std::string_view name) const;
  const std::map<std::string, std::string>& Sources() const { return sources_; }
  const std::map<std::string, std::map<std::string, std::string>>& Bundles() const {
    return bundles_;
  }
  // Whether the option's value came from a SecureString parameter: every
  // message must then show <sensitive> in its place (see Redact).
  bool FromSecureString(std::string_view name) const;
  // The arguments left after the options.
  std::vector<std::string> Args() const;
  // Environment entries NAME=VALUE whose name starts with EnvPrefix + "_",
  // as option name (rest of the name, "_" to "-", lower case) to value.
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& environ) const;

  // Usage text; the full form includes hidden options. Usage and UsageJSON
  // print to standard output and return a write failure.
  std::string UsageString(bool full);
  Error Usage(bool full);
  // JSON description; the full form includes hidden options and "scope".
  std::string UsageJSONString(bool full, bool indent);
  Error UsageJSON(bool full, bool indent);
  // The full JSON description, compact.
  std::string MarshalJSON();

  // Replaces the way the parameter-store client is made (tests inject fakes).
  void SetParameterStoreClientFactory(ParameterStoreClientFactory factory);

  // Where Parse reports what it ignores, one line per item: an unknown
  // option in a file ("ignoring unknown option "mdoe" in PATH"), an
  // environment variable whose option is unknown or rejects its value
  // ("ignoring TW_MODE: value not allowed"), and parameters that are unknown,
  // rejected or not directly under their path. Values of SecureString
  // parameters never show. By default each line goes to standard error.
  void SetWarningSink(WarningSink sink);

 private:
  using Settings = std::map<std::string, std::string>;
  // Tells why a value of a source was not taken: the option's name and error.
  using OnRejected = std::function<void(const std::string& name, const std::string& error)>;
  // Where each parameter-store setting came from.
  struct StoredOrigin {
    std::string parameter;  // its full name
    bool secure = false;    // a SecureString
  };

  Error collectBundleHits(const std::string& source, const std::vector<std::string>& args);
  Error setMultiple(const std::string& source, const Settings& settings, const OnRejected& onRejected = {});
  Settings normalize(const std::vector<std::string>& environ, std::map<std::string, std::string>* variables) const;
  void applyEnvironment();
  void warn(const std::string& line) const;
  Error readConfigFiles();
  Error readFile(const std::string& path);
  Error readJsonBuffer(std::string_view bytes, const std::string& path);
  Error createParameterStoreClient();
  Error readParameterStore(const std::string& prefixes, Settings& result,
                           std::map<std::string, StoredOrigin>& origins);
  std::string marshal(bool full);

  std::unique_ptr<FlagSet> flags_;
  std::vector<std::string> hidden_;
  std::set<std::string, std::less<>> sensitive_;
  std::map<std::string, Settings> bundles_;
  std::map<std::string, std::string> sources_;
  std::unique_ptr<ParameterStoreClient> ssmClient_;
  ParameterStoreClientFactory ssmFactory_;
  // Options whose value Parse took from a SecureString parameter.
  std::set<std::string, std::less<>> secureValues_;
  WarningSink warningSink_;
  bool quiet_ = false;  // the dry run reads the sources once more: no warnings then
  // Configuration files as the dry run read them, for the real pass: a FIFO
  // (process substitution) can be read only once.
  std::map<std::string, std::string> fileCache_;
};

}  // namespace tw::config
