// The PostgreSQL client library, loaded the first time an archive on a
// server is named rather than when the program starts.
//
// libpq brings some twenty libraries with it (TLS, Kerberos, LDAP, SASL),
// and mapping and relocating them, with their constructors, costs every
// start of tz4-decode about 20 ms: a sixth of a whole 256 MB decode, paid
// by every run that never goes near a server. Loaded on demand, only an
// archive on a server pays for it.
//
// The calls keep libpq's names in namespace `pq` (`pq::PQexec(...)`), so
// that the code reads as libpq's documentation does. Each forwards to the
// function found in the loaded library; `pq::Load` must have succeeded
// before the first of them.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace tz4::pq {

// The functions the archive uses, as the loaded library gives them.
struct Library {
  decltype(&::PQconnectdb) connectdb = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQerrorMessage) errorMessage = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
  decltype(&::PQsocket) socket = nullptr;
  decltype(&::PQexec) exec = nullptr;
  decltype(&::PQexecParams) execParams = nullptr;
  decltype(&::PQresultStatus) resultStatus = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQgetlength) getlength = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetResult) getResult = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQputCopyData) putCopyData = nullptr;
  decltype(&::PQputCopyEnd) putCopyEnd = nullptr;
  decltype(&::PQconsumeInput) consumeInput = nullptr;
  decltype(&::PQnotifies) notifies = nullptr;
  decltype(&::PQfreemem) freemem = nullptr;
  decltype(&::PQconninfoParse) conninfoParse = nullptr;
  decltype(&::PQconninfoFree) conninfoFree = nullptr;
};

// Loads the library if it is not yet loaded; false, with the reason in
// `problem` (a sentence), when it cannot be.
bool Load(std::string& problem);

// The loaded library; only after `Load` succeeded.
const Library& Loaded();

// libpq's calls by their own names.
inline auto PQconnectdb(auto... a) { return Loaded().connectdb(a...); }
inline auto PQstatus(auto... a) { return Loaded().status(a...); }
inline auto PQerrorMessage(auto... a) { return Loaded().errorMessage(a...); }
inline auto PQfinish(auto... a) { return Loaded().finish(a...); }
inline auto PQsetNoticeProcessor(auto... a) { return Loaded().setNoticeProcessor(a...); }
inline auto PQsocket(auto... a) { return Loaded().socket(a...); }
inline auto PQexec(auto... a) { return Loaded().exec(a...); }
inline auto PQexecParams(auto... a) { return Loaded().execParams(a...); }
inline auto PQresultStatus(auto... a) { return Loaded().resultStatus(a...); }
inline auto PQntuples(auto... a) { return Loaded().ntuples(a...); }
inline auto PQgetvalue(auto... a) { return Loaded().getvalue(a...); }
inline auto PQgetlength(auto... a) { return Loaded().getlength(a...); }
inline auto PQgetisnull(auto... a) { return Loaded().getisnull(a...); }
inline auto PQgetResult(auto... a) { return Loaded().getResult(a...); }
inline auto PQclear(auto... a) { return Loaded().clear(a...); }
inline auto PQputCopyData(auto... a) { return Loaded().putCopyData(a...); }
inline auto PQputCopyEnd(auto... a) { return Loaded().putCopyEnd(a...); }
inline auto PQconsumeInput(auto... a) { return Loaded().consumeInput(a...); }
inline auto PQnotifies(auto... a) { return Loaded().notifies(a...); }
inline auto PQfreemem(auto... a) { return Loaded().freemem(a...); }
inline auto PQconninfoParse(auto... a) { return Loaded().conninfoParse(a...); }
inline auto PQconninfoFree(auto... a) { return Loaded().conninfoFree(a...); }

}  // namespace tz4::pq
