/*
 * Edits the limits of every channel in a fixed table whose editable cells depend on whether the
 * channel is a status byte. `Fill` records the limits and file text as `base_`/`text_` and stores
 * each cell's shown text under `kFilledRole`, which `HasUnsavedEdits` compares against. `Save`
 * reads the table with `TableLimits`, reads the file again, merges the edits with what the file
 * holds now against `base_`, writes the result and refills. `Reload` and `FileChanged` refill from
 * the file. Notices and questions go through replaceable callbacks, which default to message
 * boxes.
 */
#include "ui/limits_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "limits/limits_file.h"
#include "ui/toolkit.h"

namespace tz4 {
namespace {

// Table columns kRedLow..kRedHigh (1 to 4) map, in order, to these kinds, indexed by column minus
// one.
constexpr std::array<LimitKind, kNumericLimitKinds> kNumberColumns{
    LimitKind::kRedLow, LimitKind::kYellowLow, LimitKind::kYellowHigh, LimitKind::kRedHigh};

void ShowProblemBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, parent->windowTitle(), text);
}

QMessageBox::StandardButton AskBox(QWidget* parent, const QString& text,
                                   QMessageBox::StandardButtons buttons) {
  // The box takes its title from the dialog it belongs to.
  QMessageBox box(QMessageBox::Question, parent->windowTitle(), text, buttons, parent);
  // The one yes this dialog asks is whether to reload the file.
  if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText("Reload");
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Each editable cell keeps the text it was filled with under this role, so
// that an edit is told from what the file holds.
constexpr int kFilledRole = Qt::UserRole;

// Valid only for columns kRedLow..kBits. For example, column kYellowLow (2) gives
// kNumberColumns[1], which is kYellowLow.
LimitKind KindOf(int column) {
  return column == LimitsDialog::kBits ? LimitKind::kBits
                                       : kNumberColumns[static_cast<std::size_t>(column - 1)];
}

// A cell counts as editable unless the constructor cut its flags down to ItemIsEnabled, since new
// items are editable by default.
bool Editable(const QTableWidgetItem* cell) { return (cell->flags() & Qt::ItemIsEditable) != 0; }

}  // namespace

LimitsDialog::LimitsDialog(const ChannelCatalogue& catalogue, const LimitSet& limits,
                           std::string path, std::string text, QWidget* parent)
    : QDialog(parent),
      catalogue_(catalogue),
      names_(ChannelLimitNames(catalogue)),
      path_(std::move(path)),
      problem_notice_(ShowProblemBox),
      question_(AskBox) {
  setObjectName("LimitsDialog");
  setWindowTitle(QStringLiteral("Limits"));
  setFont(DialogFont());

  table_ = new QTableWidget(kChannelCount, kColumns, this);
  table_->setObjectName("LimitsTable");
  table_->setHorizontalHeaderLabels(
      {"Channel", "red_low", "yellow_low", "yellow_high", "red_high", "bits"});
  table_->verticalHeader()->hide();
  const QColor unused = palette().color(QPalette::Window);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    auto* name = new QTableWidgetItem(QString::fromStdString(names_[std::size_t(channel)]));
    name->setFlags(Qt::ItemIsEnabled);
    table_->setItem(channel, kChannel, name);
    const bool status = IsStatusByte(catalogue_, channel);
    for (int column = kRedLow; column <= kBits; ++column) {
      auto* cell = new QTableWidgetItem;
      // A status byte takes a pattern, any other channel numbers.
      if (status != (column == kBits)) {
        cell->setFlags(Qt::ItemIsEnabled);
        cell->setBackground(unused);
      }
      table_->setItem(channel, column, cell);
    }
  }
  // This runs only once every cell exists, since `Fill` writes into each editable one.
  Fill(limits, text);
  // Rows as tall as the text, room for a limit such as -1234.5 or a pattern.
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
  table_->resizeColumnToContents(kChannel);
  // Each limit column is 84 pixels wide; the window width below adds up the channel column, five
  // of these and a 60-pixel margin.
  for (int column = kRedLow; column <= kBits; ++column) table_->setColumnWidth(column, 84);

  status_ = new QLabel(this);
  // Without a path there is nowhere to write, so Save is disabled below.
  status_->setText(path_.empty() ? QStringLiteral("No place to save the limits: HOME is not set.")
                                 : "Save merges your edits into " + QString::fromStdString(path_) +
                                       " as it is then; its comments stay.");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Save)->setEnabled(!path_.empty());
  connect(buttons, &QDialogButtonBox::accepted, this, &LimitsDialog::Save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addWidget(status_);
  layout->addWidget(buttons);
  resize(table_->columnWidth(kChannel) + 5 * 84 + 60, 640);
}

std::optional<LimitSet> LimitsDialog::TableLimits(QString& problem) const {
  LimitSet limits;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const QString name = QString::fromStdString(names_[std::size_t(channel)]);
    ChannelLimits of;
    for (int column = kRedLow; column <= kBits; ++column) {
      if ((table_->item(channel, column)->flags() & Qt::ItemIsEditable) == 0) continue;
      const QString text = table_->item(channel, column)->text().trimmed();
      // An empty cell means no limit of that kind.
      if (text.isEmpty()) continue;
      if (column == kBits) {
        of.bits = BitPattern::FromText(text.toStdString());
        if (!of.bits) {
          problem = name + ": bits \"" + text +
                    "\" is not eight characters of 0, 1 and x, most significant bit first.";
          return std::nullopt;
        }
        continue;
      }
      bool ok = false;
      // The C locale makes "." the decimal mark whatever the system locale, so "4,1" is refused.
      const double value = QLocale::c().toDouble(text, &ok);
      // Infinity and NaN parse but are refused as limits.
      if (!ok || !std::isfinite(value)) {
        problem = name + ": " + table_->horizontalHeaderItem(column)->text() + " \"" + text +
                  "\" is not a number.";
        return std::nullopt;
      }
      of[kNumberColumns[std::size_t(column - 1)]] = value;
    }
    // The order of a channel's limits is checked once all its cells are read. The first channel
    // with any mistake ends the read with no limits returned.
    if (const std::string order = LimitsOrderProblem(of); !order.empty()) {
      problem = name + ": " + QString::fromStdString(order) + ".";
      return std::nullopt;
    }
    limits.Set(channel, of);
  }
  return limits;
}

void LimitsDialog::Fill(const LimitSet& limits, const std::string& text) {
  // These are what the next edits are measured against and what the saved text starts from.
  base_ = limits;
  text_ = text;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int column = kRedLow; column <= kBits; ++column) {
      QTableWidgetItem* cell = table_->item(channel, column);
      if (!Editable(cell)) continue;
      const QString shown = QString::fromStdString(limits.LimitText(channel, KindOf(column)));
      cell->setText(shown);
      // The filled text is kept beside the cell's text, so an edit is any difference from it.
      cell->setData(kFilledRole, shown);
    }
  }
}

bool LimitsDialog::HasUnsavedEdits() const {
  for (int channel = 0; channel < kChannelCount; ++channel) {
    for (int column = kRedLow; column <= kBits; ++column) {
      const QTableWidgetItem* cell = table_->item(channel, column);
      // The text is trimmed before comparing, so added spaces alone are not an edit.
      if (Editable(cell) && cell->text().trimmed() != cell->data(kFilledRole).toString()) {
        return true;
      }
    }
  }
  return false;
}

QString LimitsDialog::StatusText() const { return status_->text(); }

bool LimitsDialog::Save() {
  QString problem;
  const std::optional<LimitSet> edited = TableLimits(problem);
  if (!edited) {
    problem_notice_(this, problem + "\nNothing was saved.");
    return false;
  }
  const QString shown_path = QString::fromStdString(path_);
  // The file as it is now: an editor or another station may have changed
  // it, or put one where there was none, since the table was filled.
  const LimitsFileContent now = ReadLimitsFile(path_, catalogue_);
  // When the file is gone these stay as they are: the table's limits, written over the text last
  // filled.
  std::optional<LimitSet> merged = edited;
  std::string original = text_;
  // A file that is present but no longer reads cannot be merged into; the operator is offered a
  // reload instead.
  if (now.found && !now.problems.empty()) {
    QString why = "The limits file " + shown_path +
                  " changed on disk and no longer reads, so your edits cannot be merged into it:";
    for (const LimitsProblem& p : now.problems) {
      why += "\n" + QString::fromStdString(DescribeLimitsProblem(path_, p));
    }
    OfferReload(why);
    return false;
  }
  // A file that went away is written anew from the table as it stands.
  if (now.found) {
    std::vector<std::string> clashes;
    // A three-way merge of what the operator saw (`base_`), the table, and the file now. On a
    // clash it gives nothing and lists the clashes.
    merged = MergeLimitEdits(base_, *edited, now.limits, names_, clashes);
    if (!merged) {
      QString why = "The limits file " + shown_path +
                    " changed on disk where you changed it too, so your edits cannot be merged "
                    "into it:";
      for (const std::string& clash : clashes) why += "\n" + QString::fromStdString(clash) + ".";
      OfferReload(why);
      return false;
    }
    // The file's current text becomes the base of the written text, so what others wrote since the
    // table was filled is kept.
    original = now.text;
  }
  const std::string text = LimitsFileText(original, *merged, catalogue_);
  // The folder of the usual file may not exist yet.
  QDir().mkpath(QFileInfo(shown_path).absolutePath());
  if (const std::string refused = SaveLimitsFile(path_, text); !refused.empty()) {
    problem_notice_(this, QString::fromStdString(refused));
    return false;
  }
  // The table shows the file as saved, with what others wrote meanwhile.
  Fill(*merged, text);
  status_->setText("Saved to " + shown_path + ".");
  // `text_` is the text just written, as `Fill` set it.
  if (saved_) saved_(*merged, text_);
  return true;
}

void LimitsDialog::OfferReload(const QString& why) {
  const QMessageBox::StandardButton choice =
      question_(this,
                why +
                    "\n\nReload the file? Your edits in the table are then lost; Cancel "
                    "keeps them, and nothing was saved.",
                QMessageBox::Yes | QMessageBox::Cancel);
  // Cancel leaves the table and its edits as they are.
  if (choice == QMessageBox::Yes) Reload();
}

bool LimitsDialog::Reload() {
  const LimitsFileContent content = ReadLimitsFile(path_, catalogue_);
  // A missing file is not a problem here; only a file that is present but does not read stops the
  // reload.
  if (!content.problems.empty() && content.found) {
    QString text = "The limits file " + QString::fromStdString(path_) + " was not reloaded:";
    for (const LimitsProblem& p : content.problems) {
      text += "\n" + QString::fromStdString(DescribeLimitsProblem(path_, p));
    }
    problem_notice_(this, text);
    return false;
  }
  // No file (any more) is no limits.
  Fill(content.found ? content.limits : LimitSet(), content.found ? content.text : std::string());
  status_->setText("Reloaded from " + QString::fromStdString(path_) + ".");
  // The same callback as on save, so the window also takes up the reloaded limits.
  if (saved_) saved_(base_, text_);
  return true;
}

void LimitsDialog::FileChanged(const LimitSet& limits, const std::string& text) {
  const QString shown_path = QString::fromStdString(path_);
  // With edits, `base_` is left as the operator saw it, so the next Save still merges against it.
  if (HasUnsavedEdits()) {
    // The edits stay measured against what the operator saw; Save merges
    // them into the file as it is then.
    status_->setText(shown_path + " changed on disk; Save merges your edits into it.");
    return;
  }
  Fill(limits, text);
  status_->setText(shown_path + " changed on disk; the table shows it.");
}

void LimitsDialog::reject() {
  if (HasUnsavedEdits()) {
    const QMessageBox::StandardButton choice =
        question_(this, "Save the changed limits to " + QString::fromStdString(path_) + "?",
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // Cancel, or a Save that fails, keeps the dialog open; Discard closes it without saving.
    if (choice == QMessageBox::Cancel) return;
    if (choice == QMessageBox::Save && !Save()) return;
  }
  QDialog::reject();
}

}  // namespace tz4
