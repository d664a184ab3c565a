#include "archive/libpq_on_demand.h"

#include <dlfcn.h>

namespace tz4::pq {
namespace {

// The library as Debian's libpq5 installs it: the soname the headers of
// libpq-dev were written for.
constexpr const char* kSoname = "libpq.so.5";

struct Loading {
  Library library;
  std::string problem;  // empty when every function was found
};

template <typename Function>
void Find(void* handle, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (function == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

Loading LoadOnce() {
  Loading loading;
  // Kept loaded until the program ends: libpq and the TLS library under it
  // register handlers at exit, which must find their code still there.
  void* const handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loading.problem = std::string("The PostgreSQL client library (") + kSoname +
                      ") could not be loaded: " + (why != nullptr ? why : "not found") +
                      ". Install Debian's libpq5 package.";
    return loading;
  }
  Library& l = loading.library;
  std::string missing;
  Find(handle, "PQconnectdb", l.connectdb, missing);
  Find(handle, "PQstatus", l.status, missing);
  Find(handle, "PQerrorMessage", l.errorMessage, missing);
  Find(handle, "PQfinish", l.finish, missing);
  Find(handle, "PQsetNoticeProcessor", l.setNoticeProcessor, missing);
  Find(handle, "PQsocket", l.socket, missing);
  Find(handle, "PQexec", l.exec, missing);
  Find(handle, "PQexecParams", l.execParams, missing);
  Find(handle, "PQresultStatus", l.resultStatus, missing);
  Find(handle, "PQntuples", l.ntuples, missing);
  Find(handle, "PQgetvalue", l.getvalue, missing);
  Find(handle, "PQgetlength", l.getlength, missing);
  Find(handle, "PQgetisnull", l.getisnull, missing);
  Find(handle, "PQgetResult", l.getResult, missing);
  Find(handle, "PQclear", l.clear, missing);
  Find(handle, "PQputCopyData", l.putCopyData, missing);
  Find(handle, "PQputCopyEnd", l.putCopyEnd, missing);
  Find(handle, "PQconsumeInput", l.consumeInput, missing);
  Find(handle, "PQnotifies", l.notifies, missing);
  Find(handle, "PQfreemem", l.freemem, missing);
  Find(handle, "PQconninfoParse", l.conninfoParse, missing);
  Find(handle, "PQconninfoFree", l.conninfoFree, missing);
  if (!missing.empty()) {
    loading.problem = std::string("The PostgreSQL client library (") + kSoname +
                      ") lacks functions this program needs: " + missing + ".";
  }
  return loading;
}

// Loaded once per process, the first time it is asked for, and never
// changed after: the process has one dynamic linker and one copy of it.
const Loading& TheLoading() {
  static const Loading loading = LoadOnce();
  return loading;
}

}  // namespace

bool Load(std::string& problem) {
  const Loading& loading = TheLoading();
  if (loading.problem.empty()) return true;
  problem = loading.problem;
  return false;
}

const Library& Loaded() { return TheLoading().library; }

}  // namespace tz4::pq
