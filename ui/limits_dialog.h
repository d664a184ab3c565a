// Settings, "Limits…": the 93 channels with their limits in a table the
// operator edits, saved to the limits file through the program's file
// writer. The file is made from the text it was read from, so that the
// operator's comments stay where they were written; a mistake in the table
// (a limit that is not a number, yellow_low below red_low, a pattern that is
// not eight bits) is told with its channel and nothing is saved.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "decoder/channel_catalogue.h"
#include "limits/limits.h"

class QLabel;
class QTableWidget;

namespace tz4 {

class LimitsDialog : public QDialog {
  Q_OBJECT

 public:
  // Columns of the table: the channel, then its limits.
  enum Column { kChannel, kRedLow, kYellowLow, kYellowHigh, kRedHigh, kBits, kColumns };

  using Saved = std::function<void(const LimitSet& limits, const std::string& text)>;
  using ProblemNotice = std::function<void(QWidget* parent, const QString& text)>;

  // `text` is the file as it was read (empty when there is none yet).
  LimitsDialog(const ChannelCatalogue& catalogue, const LimitSet& limits, std::string path,
               std::string text, QWidget* parent = nullptr);

  void SetOnSaved(Saved saved) { saved_ = std::move(saved); }
  void SetProblemNotice(ProblemNotice notice) { problem_notice_ = std::move(notice); }

  QTableWidget* table() const { return table_; }
  // What the table says; empty with a sentence in `problem` on a mistake.
  std::optional<LimitSet> TableLimits(QString& problem) const;
  // Saves the table to the file. False, after telling why, when it could
  // not be saved.
  bool Save();

 private:
  const ChannelCatalogue& catalogue_;
  std::array<std::string, kChannelCount> names_;
  std::string path_;
  std::string text_;
  Saved saved_;
  ProblemNotice problem_notice_;
  QTableWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace tz4
