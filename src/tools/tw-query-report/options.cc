// The options of tw-query-report.
#include "tools/tw-query-report/options.h"

namespace tw::queryreport {
namespace {

// Fields the report reads from a log; the reader may leave the others.
constexpr logs::Field kRead[] = {logs::Field::kTime,     logs::Field::kUser,      logs::Field::kDb,
                                 logs::Field::kRedisDb,  logs::Field::kDurationMs, logs::Field::kLockMs,
                                 logs::Field::kRowsSent, logs::Field::kRowsExamined};

// Splits at commas, trims spaces and skips empty items, so "time, ,user," gives time and user. On
// an unknown name `out` keeps the fields found before it.
config::Error parseFields(std::string_view rest, std::vector<logs::Field>& out) {
  out.clear();
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) {
      const auto field = logs::ParseField(name);
      if (!field) {
        return "unknown field " + config::Quote(name) +
               " in -fields; known: time, user, db, client, pid, session, app, duration_ms, rows_sent, "
               "rows_examined, lock_ms, redis_db";
      }
      // Order matters: ParseIdLine matches these fields to the passed-through columns by position.
      out.push_back(*field);
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return std::nullopt;
}

}  // namespace

void describe(config::Config& cfg, std::string_view buildVersion) {
  cfg.Name = "tw-query-report";
  cfg.Version = TW_VERSION;
  cfg.Synopsis =
      "Tarnwell's command line tool to rank query shapes by what they cost, from PostgreSQL, MariaDB/MySQL and "
      "Redis logs or tw-query-id output.\nUsage: tw-query-report [options] [FILE ...]   (no FILE, or -: standard "
      "input)\n";
  cfg.ConfigFile = "/etc/tarnwell/tw-query-report.conf,/etc/tarnwell/tw-query-id.conf";
  cfg.EnvPrefix = "TW";
  cfg.ParameterStorePrefix = "";
  cfg.BuildVersion = buildVersion;
}

config::Error setup(config::Config& cfg, OptionValues& v, RunOptions& run, bool stderrIsTerminal) {
  cfg.AddMultiple({
      {"format",
       {"Input format: auto, pg-stderr, pg-csv, pg-json, mysql-general, mysql-slow, redis-monitor (logs), or "
        "tw-query-id (its output)",
        &v.format}},
      {"pg-prefix", {"log_line_prefix of pg-stderr logs", &v.pgPrefix}},
      {"redis-lua", {"Also the Redis commands run by scripts ([N lua])", &v.redisLua}},
      {"strict", {"Stop at the first line that is not an entry of the format", &v.strict}},
      {"progress", {"Show progress on standard error (default: when it is a terminal)", &v.progress}},
      {"fields",
       {"-format tw-query-id: the comma-separated fields passed through in front of each ID (as given to "
        "tw-log-records)",
        &v.fields}},
      {"sort", {"Rank by duration total, count, mean, p95 or max", &v.sort}},
      {"top", {"Number of IDs shown; the rest are summed in one \"other\" row (0: all)", &v.top}},
      {"max-ids", {"Distinct IDs tracked, at most 100000; records of later IDs count under \"other\"", &v.maxIds}},
      {"json", {"Write JSON Lines instead of the text table", &v.json}},
      {"html", {"Also write the report as one self-contained HTML page to this file", &v.html}},
  });
  DigestOptions digest;
  // The options above have to be declared before this call parses the sources; until then `v`
  // holds only its defaults.
  if (config::Error e = ParseWithDigestOptions(cfg, v.digest, digest)) return e;

  run.idLines = v.format.Is("tw-query-id");
  if (!run.idLines) {
    // The dereference relies on every choice of -format except tw-query-id, which this branch
    // excludes, being a name ParseFormat knows. A choice added to OptionValues must be added there
    // too.
    run.reader.format = *logs::ParseFormat(v.format.String());
    if (auto e = logs::CheckPgPrefix(v.pgPrefix)) return "invalid -pg-prefix " + config::Quote(v.pgPrefix) + ": " + *e;
    run.reader.pgPrefix = v.pgPrefix;
    run.reader.redisLua = v.redisLua;
    run.reader.strict = v.strict;
    run.reader.fields = 0;
    // One bit per field, at the position of its enum value: value 3 sets 1u << 3 = 8. A field
    // missing from kRead is not requested from the reader.
    for (logs::Field f : kRead) run.reader.fields |= 1u << static_cast<int>(f);
  }
  // Runs for log formats too, so a wrong -fields stops the start whatever the input is.
  if (config::Error e = parseFields(v.fields, run.layout.fields)) return e;
  // More columns than names is fine: with 5 columns and 3 names, ParseIdLine steps over the last
  // two. Fewer would break the rule that passThrough is at least fields.size().
  if (digest.extraFields && *digest.extraFields < run.layout.fields.size()) {
    return "-fields names " + std::to_string(run.layout.fields.size()) + " fields, but -extra-fields is " +
           std::to_string(*digest.extraFields);
  }
  // Without -extra-fields the number of names given is taken as the number of columns.
  run.layout.passThrough = digest.extraFields.value_or(run.layout.fields.size());
  run.layout.fieldSep = digest.fieldSep;
  run.layout.decimal = digest.decimal;
  run.layout.showVerb = digest.showVerb;
  run.layout.showDigest = digest.showDigest;
  // The log reader has its own copy in run.reader; this one is what readIdLines uses.
  run.strict = v.strict;
  // When no mode is set, readLogs picks the engine from each record's format.
  run.mode = digest.mode;
  run.settings = digest.settings;

  run.sort = *ParseSortKey(v.sort.String());
  run.top = static_cast<std::size_t>(v.top);
  // Checked before the value is narrowed to size_t. Zero is refused here, whereas a -top of 0 is
  // valid and means all IDs.
  if (v.maxIds < 1 || v.maxIds > kMaxIds) {
    return "-max-ids must be from 1 to " + std::to_string(kMaxIds) + ", not " + std::to_string(v.maxIds);
  }
  run.maxIds = static_cast<std::size_t>(v.maxIds);
  run.json = v.json;
  run.html = v.html;
  // v.progress is false both by default and when switched off, so only WasSet can tell an explicit
  // choice from none.
  run.progress = cfg.WasSet("progress") ? v.progress : stderrIsTerminal;
  run.inputs = cfg.Args();
  // An empty list would end the reading at once; "-" is the name that stands for standard input.
  if (run.inputs.empty()) run.inputs.push_back("-");
  return std::nullopt;
}

}  // namespace tw::queryreport
