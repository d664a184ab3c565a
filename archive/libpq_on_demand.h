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

// Every libpq function the archive uses, once: the list below makes the
// table of loaded functions, the look-up of each, and the forwarding call.
#define TZ4_LIBPQ_FUNCTIONS(X) \
  X(PQconnectdbParams)         \
  X(PQstatus)                  \
  X(PQerrorMessage)            \
  X(PQfinish)                  \
  X(PQsetNoticeProcessor)      \
  X(PQsocket)                  \
  X(PQexec)                    \
  X(PQexecParams)              \
  X(PQsendQueryParams)         \
  X(PQsetSingleRowMode)        \
  X(PQresultStatus)            \
  X(PQntuples)                 \
  X(PQnfields)                 \
  X(PQgetvalue)                \
  X(PQgetlength)               \
  X(PQgetisnull)               \
  X(PQgetResult)               \
  X(PQclear)                   \
  X(PQputCopyData)             \
  X(PQputCopyEnd)              \
  X(PQconsumeInput)            \
  X(PQnotifies)                \
  X(PQfreemem)                 \
  X(PQconninfoParse)           \
  X(PQconninfoFree)

namespace tz4::pq {

// The functions the archive uses, as the loaded library gives them.
struct Library {
#define TZ4_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  TZ4_LIBPQ_FUNCTIONS(TZ4_LIBPQ_MEMBER)
#undef TZ4_LIBPQ_MEMBER
};

// Loads the library if it is not yet loaded; false, with the reason in
// `problem` (a sentence), when it cannot be.
bool Load(std::string& problem);

// The loaded library; only after `Load` succeeded.
const Library& Loaded();

// libpq's calls by their own names.
#define TZ4_LIBPQ_CALL(name) \
  inline auto name(auto... a) { return Loaded().name(a...); }
TZ4_LIBPQ_FUNCTIONS(TZ4_LIBPQ_CALL)
#undef TZ4_LIBPQ_CALL

}  // namespace tz4::pq
