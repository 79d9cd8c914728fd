#pragma once
// The short Turkish text of a database failure, as log lines and replies carry it, for example
// "SQLite CannotOpen (kod 14)" or "klasör oluşturulamadı (PermissionDenied)".
#include <string>
#include <system_error>

#include "lib/db.hpp"

namespace va {

struct DbFailure {
  enum class Kind {
    Sqlite,        // an SQLite call failed; extended_code holds its extended result code
    InvalidPath,   // the path cannot be handed to SQLite
    CreateFolder,  // the database file's folder could not be created; io holds the reason
    Conversion,    // a value could not be converted for a statement
    Other,         // a missing row, an unexpected column type and the like
  };
  Kind kind = Kind::Other;
  int extended_code = 0;
  std::error_code io;

  static DbFailure sqlite(int extended) { return {Kind::Sqlite, extended, {}}; }
  static DbFailure invalid_path() { return {Kind::InvalidPath, 0, {}}; }
  static DbFailure create_folder(std::error_code ec) { return {Kind::CreateFolder, 0, ec}; }
  static DbFailure conversion() { return {Kind::Conversion, 0, {}}; }
  static DbFailure other() { return {Kind::Other, 0, {}}; }
  // A DbError from the connection layer; one without any result code counts as Other.
  static DbFailure from(const DbError& e);
};

std::string db_error_message(const DbFailure& f);
inline std::string db_error_message(const DbError& e) { return db_error_message(DbFailure::from(e)); }

// The name of SQLite's primary result code (the low eight bits of an extended code).
std::string sqlite_code_name(int extended_code);

}  // namespace va
