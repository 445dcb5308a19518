// The options of tw-log-records.
#include "tools/tw-log-records/options.h"

namespace tw::logrecords {

// Parses nothing itself; main calls it before setup, so the record is already filled in when setup
// calls Parse.
void describe(config::Config& cfg, std::string_view buildVersion) {
  cfg.Name = "tw-log-records";
  cfg.Version = TW_VERSION;
  cfg.Synopsis =
      "Tarnwell's command line tool to turn PostgreSQL, MariaDB/MySQL and Redis logs into the records "
      "tw-query-id reads.\nUsage: tw-log-records [options] [FILE ...]   (no FILE, or -: standard input)\n";
  cfg.ConfigFile = "/etc/tarnwell/tw-log-records.conf";
  cfg.EnvPrefix = "TW";
  cfg.ParameterStorePrefix = "";
  cfg.BuildVersion = buildVersion;
}

config::Error setup(config::Config& cfg, OptionValues& v, RunOptions& run, bool stderrIsTerminal) {
  cfg.AddMultiple({
      {"format",
       {"Log format: auto, pg-stderr, pg-csv, pg-json, mysql-general, mysql-slow, redis-monitor", &v.format}},
      {"pg-prefix", {"log_line_prefix of pg-stderr logs", &v.pgPrefix}},
      {"fields",
       {"Comma-separated fields to write before each query, TAB-separated: time, user, db, client, pid, "
        "session, app, duration_ms, rows_sent, rows_examined, lock_ms, redis_db",
        &v.fields}},
      {"record-sep",
       {"Record separator written after each query; as char or base 2, 8, 10 or 16 integer", &v.recordSep}},
      {"redis-lua", {"Also the Redis commands run by scripts ([N lua])", &v.redisLua}},
      {"strict", {"Stop at the first line that is not an entry of the format", &v.strict}},
      {"progress", {"Show progress on standard error (default: when it is a terminal)", &v.progress}},
  });
  // Reads of v belong below this call: the options point at its members, which hold just their
  // defaults until then.
  if (config::Error e = cfg.Parse()) return e;
  if (cfg.Finished()) return std::nullopt;

  // Dereferenced without a check, so each name the format option accepts, auto included, must be
  // known to ParseFormat.
  run.reader.format = *logs::ParseFormat(v.format.String());
  if (auto e = logs::CheckPgPrefix(v.pgPrefix)) return "invalid -pg-prefix " + config::Quote(v.pgPrefix) + ": " + *e;
  run.reader.pgPrefix = v.pgPrefix;
  run.reader.redisLua = v.redisLua;
  run.reader.strict = v.strict;
  run.fields.clear();
  std::string_view rest = v.fields;
  // Blanks around a name are trimmed and empty names skipped: "time, user,,db" gives time, user,
  // db. Order and repeats are kept, as Run writes one column per entry.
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
      run.fields.push_back(*field);
    }
    // Without a comma the name was all of `rest`, and the empty view ends the loop; npos + 1 would
    // wrap to 0 and repeat the same name forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  run.reader.fields = 0;
  // One bit per field, so a repeated name sets its bit once though its column is written twice.
  for (logs::Field f : run.fields) run.reader.fields |= 1u << static_cast<int>(f);
  run.recordSep = v.recordSep.Get();
  // WasSet tells an explicit false, which wins even on a terminal, from the default false.
  run.progress = cfg.WasSet("progress") ? v.progress : stderrIsTerminal;
  run.inputs = cfg.Args();
  if (run.inputs.empty()) run.inputs.push_back("-");
  return std::nullopt;
}

}  // namespace tw::logrecords
