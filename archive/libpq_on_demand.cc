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
  std::string missing;
#define TZ4_LIBPQ_FIND(name) Find(handle, #name, loading.library.name, missing);
  TZ4_LIBPQ_FUNCTIONS(TZ4_LIBPQ_FIND)
#undef TZ4_LIBPQ_FIND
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
