// Archive, Open Server Archive / Trends…: which archive on a PostgreSQL
// server to open, by its libpq connection name. The name last opened is
// kept between runs in the program's settings file, never with its
// password: libpq's password file holds that.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace tz4 {

// Asks for a connection name (a postgresql:// URI, service=NAME, or
// keyword=value pairs), offering `offered`. Empty when the user cancelled.
QString AskServerArchive(QWidget* parent, const QString& offered);

// The server archive last opened, its password hidden; empty at first.
QString RememberedServerArchive();
// Keeps `name` for the next run, its password hidden.
void RememberServerArchive(const std::string& name);

}  // namespace tz4
