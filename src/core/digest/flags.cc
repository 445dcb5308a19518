// The text form of the flag word, as configurations and logs show it.
#include "core/digest/digest.h"

namespace tw::digest {

std::string SqlDigestFlags::String() const {
  // Fixed order; bits not listed here have no name in the text form.
  static constexpr struct {
    std::uint32_t bit;
    const char* name;
  } kNames[] = {
      {kMssql, "mssql"},
      {kMysql, "mysql"},
      {kPgsql, "pgsql"},
      {kAnsiQuotes, "ansi_quotes"},
      {kStripSelectColumns, "strip_select_columns"},
      {kStripSelectColumnsOnTruncate, "strip_select_columns_ontruncate"},
      {kStripInsertColumns, "strip_insert_columns"},
      {kStripUpdateColumns, "strip_update_columns"},
      {kStripUpdateColumnsOnTruncate, "strip_update_columns_ontruncate"},
      {kStripSelectTablesAlways, "strip_select_tables_always"},
      {kStripSelectTablesOnTruncate, "strip_select_tables_ontruncate"},
      {kStripCaseAlways, "strip_case_always"},
      {kTruncateMultiStmt, "truncate_multi_stmt"},
      {kSpareHex, "spare_hex"},
  };
  std::string text;
  for (const auto& n : kNames) {
    if (!Has(n.bit)) continue;
    if (!text.empty()) text += " | ";
    text += n.name;
  }
  return text;
}

}  // namespace tw::digest
