/*
 * Asks in a modal dialog for a PostgreSQL archive's connection name and a password, and keeps the
 * last name in the program settings. AskServerArchive returns the trimmed name with the typed
 * password joined in by WithServerPassword, for the connection only. RememberServerArchive stores
 * the name in the form ArchiveNameForDisplay gives it, and RememberedServerArchive reads that
 * back, empty when nothing was stored.
 */
#include "ui/server_archive_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "archive/archive.h"
#include "archive/server_name.h"
#include "ui/program_settings.h"

namespace tz4 {
namespace {

// One key shared by reading and writing, in the file ProgramSettings opens.
constexpr const char* kSettingsKey = "archive/server";

}  // namespace

QString AskServerArchive(QWidget* parent, const QString& offered) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Open Server Archive");
  auto* explanation = new QLabel(
      "Connection to the archive's PostgreSQL server: a URI "
      "(postgresql://host/tz4), service=NAME from the service file, or "
      "keyword=value pairs (host=db dbname=tz4 sslmode=verify-full).\n"
      "A password is never kept or shown: type it below for this time, or put it "
      "in libpq's password file (~/.pgpass, or the file PGPASSFILE names).");
  explanation->setWordWrap(true);
  auto* name = new QLineEdit(offered);
  name->setObjectName("ServerArchiveName");
  name->setMinimumWidth(420);
  name->setPlaceholderText("service=tz4");
  // Asked apart from the name, shown as dots while it is typed, and added
  // to the name only for the connection: the name kept afterwards has none.
  auto* password = new QLineEdit;
  password->setObjectName("ServerArchivePassword");
  password->setEchoMode(QLineEdit::Password);
  password->setPlaceholderText("password (empty: from ~/.pgpass)");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText("Open");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The layout on the dialog makes the widgets its children, so they are deleted with the dialog
  // on the stack.
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(explanation);
  layout->addWidget(name);
  layout->addWidget(password);
  layout->addWidget(buttons);
  // Cancel or closing the dialog gives an empty string, which callers take as cancelled.
  if (dialog.exec() != QDialog::Accepted) return {};
  // The name is trimmed; the password is passed exactly as typed.
  return QString::fromStdString(
      WithServerPassword(name->text().trimmed().toStdString(), password->text().toStdString()));
}

QString RememberedServerArchive() { return ProgramSettings().value(kSettingsKey).toString(); }

void RememberServerArchive(const std::string& name) {
  ProgramSettings().setValue(kSettingsKey, QString::fromStdString(ArchiveNameForDisplay(name)));
}

}  // namespace tz4
