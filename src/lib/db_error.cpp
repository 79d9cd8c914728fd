/*
 * Turns database failures into short message text: a DbError is first reduced to a DbFailure, then
 * each kind gets its own phrase, with SQLite failures named by their primary code.
 */
#include "lib/db_error.hpp"

#include "lib/io_error.hpp"

namespace va {

DbFailure DbFailure::from(const DbError& e) {
  // The extended code is preferred, with the primary one as fallback; for example {code 14,
  // extended 0} becomes Sqlite with 14, and {0, 0} becomes Other.
  int ext = e.extended_code != 0 ? e.extended_code : e.code;
  if (ext == 0) return other();
  return sqlite(ext);
}

std::string sqlite_code_name(int extended_code) {
  // Masking keeps the primary code, so an extended code such as 266 (256 plus 10) still maps to
  // SystemIoFailure; unlisted codes, 0 among them, give Unknown.
  switch (extended_code & 0xff) {
    case 2: return "InternalMalfunction";
    case 3: return "PermissionDenied";
    case 4: return "OperationAborted";
    case 5: return "DatabaseBusy";
    case 6: return "DatabaseLocked";
    case 7: return "OutOfMemory";
    case 8: return "ReadOnly";
    case 9: return "OperationInterrupted";
    case 10: return "SystemIoFailure";
    case 11: return "DatabaseCorrupt";
    case 12: return "NotFound";
    case 13: return "DiskFull";
    case 14: return "CannotOpen";
    case 15: return "FileLockingProtocolFailed";
    case 17: return "SchemaChanged";
    case 18: return "TooBig";
    case 19: return "ConstraintViolation";
    case 20: return "TypeMismatch";
    case 21: return "ApiMisuse";
    case 22: return "NoLargeFileSupport";
    case 23: return "AuthorizationForStatementDenied";
    case 25: return "ParameterOutOfRange";
    case 26: return "NotADatabase";
    default: return "Unknown";
  }
}

std::string db_error_message(const DbFailure& f) {
  switch (f.kind) {
    case DbFailure::Kind::Sqlite:
      return "SQLite " + sqlite_code_name(f.extended_code) + " (kod " + std::to_string(f.extended_code) + ")";
    case DbFailure::Kind::InvalidPath:
      return "geçersiz veritabanı yolu";
    case DbFailure::Kind::CreateFolder:
      return "klasör oluşturulamadı (" + io_error_kind_name(f.io) + ")";
    case DbFailure::Kind::Conversion:
      return "değer dönüştürülemedi";
    case DbFailure::Kind::Other:
      break;
  }
  return "SQLite hatası (ayrıntı yazılmadı)";
}

}  // namespace va
