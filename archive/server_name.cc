#include "archive/server_name.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "archive/libpq_on_demand.h"

namespace tz4 {
namespace {

constexpr const char* kUnreadable = "a server archive name that libpq cannot read";

// What libpq found in a connection name; `read` false when it found
// nothing it accepts.
struct Parsed {
  bool read = false;
  std::vector<std::pair<std::string, std::string>> shown;  // in libpq's order
  std::vector<std::string> secrets;
};

Parsed Parse(const std::string& conninfo) {
  Parsed parsed;
  std::string no_library;
  if (!pq::Load(no_library)) return parsed;
  char* error = nullptr;
  PQconninfoOption* options = pq::PQconninfoParse(conninfo.c_str(), &error);
  // The error text quotes the name: it is never shown.
  pq::PQfreemem(error);
  if (options == nullptr) return parsed;
  parsed.read = true;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    // libpq marks a password "*"; every option so marked is a secret,
    // whatever it is called in this or a later libpq.
    const bool secret = o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr;
    if (secret) {
      if (*o->val != '\0') parsed.secrets.emplace_back(o->val);
    } else {
      parsed.shown.emplace_back(o->keyword, o->val);
    }
  }
  pq::PQconninfoFree(options);
  return parsed;
}

// A value as a connection string spells it: quoted when it must be.
std::string Quoted(const std::string& value) {
  const bool plain = !value.empty() && value.find_first_of(" \t\n\r\f\v'\\") == std::string::npos;
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

bool IsUri(const std::string& conninfo) {
  return conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
}

}  // namespace

std::string WithServerPassword(const std::string& conninfo, const std::string& password) {
  if (password.empty()) return conninfo;
  if (!IsUri(conninfo)) return conninfo + " password=" + Quoted(password);
  std::string escaped;
  for (unsigned char c : password) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  const std::size_t fragment = conninfo.find('#');
  const std::string base = conninfo.substr(0, fragment);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "password=" + escaped;
}

std::string ServerNameForDisplay(const std::string& conninfo) {
  const Parsed parsed = Parse(conninfo);
  if (!parsed.read) return kUnreadable;
  std::string shown;
  for (const auto& [keyword, value] : parsed.shown) {
    if (!shown.empty()) shown += ' ';
    shown += keyword + "=" + Quoted(value);
  }
  return shown.empty() ? std::string("the default server archive") : shown;
}

std::string WithoutServerSecrets(const std::string& text, const std::string& conninfo) {
  const Parsed parsed = Parse(conninfo);
  if (!parsed.read)
    return std::string("libpq cannot read the connection name (") + kUnreadable + ")";
  std::string clean = text;
  // The name quoted whole, as given.
  if (!conninfo.empty()) {
    const std::string shown = ServerNameForDisplay(conninfo);
    for (std::size_t at = clean.find(conninfo); at != std::string::npos;
         at = clean.find(conninfo, at + shown.size())) {
      clean.replace(at, conninfo.size(), shown);
    }
  }
  for (const std::string& secret : parsed.secrets) {
    for (std::size_t at = clean.find(secret); at != std::string::npos;
         at = clean.find(secret, at)) {
      clean.replace(at, secret.size(), "(password)");
      at += std::strlen("(password)");
    }
  }
  return clean;
}

}  // namespace tz4
