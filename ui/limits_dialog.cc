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

constexpr std::array<LimitKind, kNumericLimitKinds> kNumberColumns{
    LimitKind::kRedLow, LimitKind::kYellowLow, LimitKind::kYellowHigh, LimitKind::kRedHigh};

void ShowProblemBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, parent->windowTitle(), text);
}

}  // namespace

LimitsDialog::LimitsDialog(const ChannelCatalogue& catalogue, const LimitSet& limits,
                           std::string path, std::string text, QWidget* parent)
    : QDialog(parent),
      catalogue_(catalogue),
      names_(ChannelLimitNames(catalogue)),
      path_(std::move(path)),
      text_(std::move(text)),
      problem_notice_(ShowProblemBox) {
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
      const LimitKind kind = column == kBits ? LimitKind::kBits : kNumberColumns[column - 1];
      auto* cell = new QTableWidgetItem(QString::fromStdString(limits.LimitText(channel, kind)));
      // A status byte takes a pattern, any other channel numbers.
      if (status != (column == kBits)) {
        cell->setFlags(Qt::ItemIsEnabled);
        cell->setBackground(unused);
      }
      table_->setItem(channel, column, cell);
    }
  }
  // Rows as tall as the text, room for a limit such as -1234.5 or a pattern.
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
  table_->resizeColumnToContents(kChannel);
  for (int column = kRedLow; column <= kBits; ++column) table_->setColumnWidth(column, 84);

  status_ = new QLabel(this);
  status_->setText(path_.empty() ? QStringLiteral("No place to save the limits: HOME is not set.")
                                 : "Save writes " + QString::fromStdString(path_) +
                                       "; its comments are kept.");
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
      const double value = QLocale::c().toDouble(text, &ok);
      if (!ok || !std::isfinite(value)) {
        problem = name + ": " + table_->horizontalHeaderItem(column)->text() + " \"" + text +
                  "\" is not a number.";
        return std::nullopt;
      }
      of[kNumberColumns[std::size_t(column - 1)]] = value;
    }
    if (const std::string order = LimitsOrderProblem(of); !order.empty()) {
      problem = name + ": " + QString::fromStdString(order) + ".";
      return std::nullopt;
    }
    limits.Set(channel, of);
  }
  return limits;
}

bool LimitsDialog::Save() {
  QString problem;
  const std::optional<LimitSet> limits = TableLimits(problem);
  if (!limits) {
    problem_notice_(this, problem + "\nNothing was saved.");
    return false;
  }
  const std::string text = LimitsFileText(text_, *limits, catalogue_);
  // The folder of the usual file may not exist yet.
  QDir().mkpath(QFileInfo(QString::fromStdString(path_)).absolutePath());
  if (const std::string refused = SaveLimitsFile(path_, text); !refused.empty()) {
    problem_notice_(this, QString::fromStdString(refused));
    return false;
  }
  text_ = text;
  status_->setText("Saved to " + QString::fromStdString(path_) + ".");
  if (saved_) saved_(*limits, text_);
  return true;
}

}  // namespace tz4
