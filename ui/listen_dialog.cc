/*
 * Asks the operator where to listen for KISS frames and which log to record into, in a modal form.
 * The log path is proposed in `folder` under a name made by `DatedLogName` from the current UTC
 * time. The request comes back only when the operator accepted with a host and a log path, else
 * nothing.
 */
#include "ui/listen_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace tz4 {

QString DatedLogName(const QDateTime& utc) {
  // Converted to UTC first, so a local time gives the same name as its UTC equivalent. The name
  // has minute precision in the form tz4-yyyy-MM-ddTHHmmZ.kss.
  return "tz4-" + utc.toUTC().toString("yyyy-MM-dd'T'HHmm") + "Z.kss";
}

std::optional<ListenRequest> AskWhereToListen(QWidget* parent, const QString& folder) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Listen to TNC");
  auto* host = new QLineEdit("localhost");
  host->setObjectName("ListenHost");
  auto* port = new QSpinBox;
  port->setObjectName("ListenPort");
  port->setRange(1, 65535);
  port->setValue(8001);
  auto* log = new QLineEdit(QDir(folder).filePath(DatedLogName(QDateTime::currentDateTimeUtc())));
  log->setObjectName("ListenLog");
  log->setMinimumWidth(360);
  auto* browse = new QPushButton("Browse…");
  // The lambda captures `log` and `dialog` by reference. Its connection has `dialog` as context,
  // so it ends when the dialog is destroyed at the end of this function.
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
    const QString chosen = QFileDialog::getSaveFileName(
        &dialog, "Record into", log->text(), "Log Files (*.kss)", nullptr,
        QFileDialog::DontConfirmOverwrite);  // an existing log is appended to
    // A cancelled file dialog keeps the path already typed.
    if (!chosen.isEmpty()) log->setText(chosen);
  });
  auto* log_row = new QHBoxLayout;
  log_row->addWidget(log);
  log_row->addWidget(browse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText("Listen");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The layout sets the dialog as parent of all the widgets it takes, so the dialog owns and
  // deletes them.
  auto* form = new QFormLayout(&dialog);
  form->addRow("TNC host:", host);
  form->addRow("KISS TCP port:", port);
  form->addRow("Record into log:", log_row);
  form->addRow(buttons);
  // A host of only blanks, or an empty log path, counts as a cancel.
  if (dialog.exec() != QDialog::Accepted || host->text().trimmed().isEmpty() ||
      log->text().isEmpty()) {
    return std::nullopt;
  }
  return ListenRequest{host->text().trimmed(), port->value(), log->text()};
}

}  // namespace tz4
