// A server archive's name as anything outside libpq may show it. A libpq
// connection name can carry a password in many spellings (a URI's user
// information, `password=` quoted or escaped, a percent-escaped keyword in
// a URI's query), so it is never cleaned by looking for one: libpq itself
// takes the name apart (PQconninfoParse) and the name is rebuilt from what
// it found, without any option libpq marks as secret. A name libpq cannot
// read is shown as a sentence that holds no part of it.
#pragma once

#include <string>

namespace tz4 {

// `conninfo` rebuilt as `keyword=value` pairs without its password; a name
// libpq rejects, or no libpq at all, gives a description holding none of
// its characters.
std::string ServerNameForDisplay(const std::string& conninfo);

// `text` (a message of libpq or the server about `conninfo`) with every
// secret of `conninfo` taken out. When libpq cannot read `conninfo` there is
// no telling what of it the text quotes: a fixed sentence is given instead.
std::string WithoutServerSecrets(const std::string& text, const std::string& conninfo);

// `conninfo` with `password` added, spelt as its form wants it (a URI's
// query parameter, percent-escaped, or a quoted `password=` pair), for a
// password asked for apart from the name and never kept.
std::string WithServerPassword(const std::string& conninfo, const std::string& password);

}  // namespace tz4
